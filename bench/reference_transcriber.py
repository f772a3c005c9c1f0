#!/usr/bin/env python3
"""faster-whisper as the reference for bench_transcriber: the same weights (a CTranslate2 model
directory), int8 on the CPU, beam 5, no voice-activity filter, English.

  reference_transcriber.py MODEL_DIR THREADS          reads WAV paths from standard input, one a
                                                      line, and answers each with the milliseconds
                                                      the transcription took; a line "encode WAV"
                                                      times the encoder alone on WAV's first 30 s
                                                      window; a line "text WAV" answers with the
                                                      transcript of WAV as a JSON string
  reference_transcriber.py MODEL_DIR THREADS WAV      prints the transcript of WAV once
"""

import json
import sys
import time
import wave

import numpy as np
from faster_whisper import WhisperModel


def samples(path):
    with wave.open(path) as recording:
        return np.frombuffer(recording.readframes(recording.getnframes()), dtype=np.int16).astype(np.float32) / 32768


def transcribe(model, audio):
    segments, _ = model.transcribe(audio, language="en", beam_size=5, vad_filter=False)
    return " ".join(segment.text for segment in segments).strip()


def encode_ms(model, audio):
    window = model.feature_extractor.n_samples
    features = model.feature_extractor(np.pad(audio[:window], (0, max(0, window - len(audio)))))
    features = features[:, : model.feature_extractor.nb_max_frames]
    start = time.perf_counter()
    model.encode(features)
    return (time.perf_counter() - start) * 1000


def main():
    model = WhisperModel(sys.argv[1], device="cpu", compute_type="int8", cpu_threads=int(sys.argv[2]), num_workers=1)
    if len(sys.argv) > 3:
        print(transcribe(model, samples(sys.argv[3])))
        return
    for line in sys.stdin:
        request = line.strip()
        if request.startswith("text "):
            print(json.dumps(transcribe(model, samples(request[len("text "):]))), flush=True)
            continue
        if request.startswith("encode "):
            print(f"{encode_ms(model, samples(request[len('encode '):])):.3f}", flush=True)
            continue
        audio = samples(request)
        start = time.perf_counter()
        transcribe(model, audio)
        print(f"{(time.perf_counter() - start) * 1000:.3f}", flush=True)


if __name__ == "__main__":
    main()
