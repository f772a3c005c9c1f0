#pragma once
// Whisper's transcription of a whole recording, window after window, as faster-whisper's
// WhisperModel.transcribe() makes it with its defaults and a beam of 5: the language detected
// on the first window unless given, the previous text as the prompt, the temperature raised
// when a window's text is too repetitive or too unlikely, silent windows skipped, and the
// next window starting where the last complete segment ended.

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/speech/decoding/network.h"
#include "core/speech/decoding/search.h"
#include "core/speech/decoding/vocabulary.h"

namespace talvix::whisper {

struct Options {
  SearchOptions search;
  std::vector<float> temperatures = {0.0F, 0.2F, 0.4F, 0.6F, 0.8F, 1.0F};
  double compression_ratio_threshold = 2.4;  // more: the text repeats itself; try hotter
  double log_prob_threshold = -1.0;  // an average log-probability below: try hotter
  double no_speech_threshold = 0.6;  // a window this likely silent, and unlikely text: skipped
  bool condition_on_previous_text = true;
  float prompt_reset_on_temperature = 0.5F;  // text decoded hotter does not prompt the next window
  bool suppress_blank = true;
  bool without_timestamps = false;
  double max_initial_timestamp = 1.0;  // seconds
  unsigned seed = 0;  // of the sampling's random draws
};

struct Segment {
  double start = 0.0;  // seconds
  double end = 0.0;
  std::string text;  // trimmed
  std::vector<std::int32_t> tokens;
  float temperature = 0.0F;
  double avg_logprob = 0.0;
  double compression_ratio = 0.0;
  double no_speech_prob = 0.0;
};

struct Transcription {
  std::vector<Segment> segments;
  std::string language;
  double language_probability = 1.0;  // 1 when the language was given
};

// faster-whisper's measure of repetition: the UTF-8 length over its zlib-compressed length.
double compression_ratio(const std::string& text);

// The most likely language of the encoded window and its probability among the languages.
std::pair<std::string, double> detect_language(Network& network, const Vocabulary& vocabulary, std::stop_token stop);

// 16 kHz mono `audio`; `language` a code (std::invalid_argument for one the model lacks), no
// value to detect it; English-only models always transcribe English. A stop request ends the
// work with TranscriptionStopped (from the network).
Transcription transcribe(Network& network, const Vocabulary& vocabulary, std::span<const float> audio,
                         const std::optional<std::string>& language, bool translate, const Options& options = {},
                         std::stop_token stop = {});

}  // namespace talvix::whisper
