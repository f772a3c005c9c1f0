#pragma once
// The neural network of a Whisper model as the decoding drives it: the encoder runs once per
// 30 s window; the decoder runs a few tokens at a time over several sequences at once (the
// beams of a beam search, or the samples at a temperature) and keeps each sequence's attention
// keys and values, so that a step costs one token whatever came before it. The decoding
// (decoding/) is written against this; onnx/ runs it on ONNX Runtime, tests put fakes in its place.

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

namespace talvix::whisper {

struct Dimensions {
  int n_mels = 80;
  int n_audio_ctx = 1500;  // encoder frames of a window; each stands for two mel frames
  int n_vocab = 51865;
  int n_text_ctx = 448;    // the most tokens a sequence may hold
};

class Network {
 public:
  virtual ~Network() = default;

  virtual const Dimensions& dimensions() const = 0;

  // Encodes one window of log-mel features: n_mels rows of 2 × n_audio_ctx frames, row after
  // row. Every later decode() attends to this window until the next encode(). A stop request
  // ends the run early with TranscriptionStopped (speech_model.h).
  virtual void encode(std::span<const float> mel, std::stop_token stop) = 0;

  // Forgets every sequence and starts `batch` empty ones.
  virtual void reset(int batch) = 0;

  // Appends `count` tokens to every sequence (sequence b's are tokens[b * count, (b + 1) * count))
  // and returns the logits that follow the new tokens at `positions` (indices into the new
  // tokens): result[(b * positions.size() + k) * n_vocab + v]. Stops as encode() does.
  virtual std::vector<float> decode(std::span<const std::int32_t> tokens, int count, std::span<const int> positions,
                                    std::stop_token stop) = 0;

  // Sequence i becomes a copy of the sequence that was at sources[i]; a source may be named
  // more than once (a beam that splits) or not at all. The batch becomes sources.size().
  virtual void reorder(std::span<const int> sources) = 0;
};

}  // namespace talvix::whisper
