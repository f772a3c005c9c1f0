#pragma once
// One decoding pass over the encoded window, as CTranslate2's Whisper generate() makes it for
// faster-whisper: a beam search at temperature 0, else `best_of` independent samples; the
// finished hypothesis with the best length-normalised score wins.

#include <cstdint>
#include <random>
#include <span>
#include <stop_token>
#include <vector>

#include "core/speech/decoding/logit_rules.h"
#include "core/speech/decoding/network.h"
#include "core/speech/decoding/vocabulary.h"

namespace talvix::whisper {

struct SearchOptions {
  int beam_size = 5;
  float patience = 1.0F;  // a beam search ends once beam_size × patience hypotheses finished
  float length_penalty = 1.0F;
  int best_of = 5;  // samples at a temperature above 0
  int max_length = 448;  // the most tokens a sequence may hold, prompt included
};

struct SearchResult {
  std::vector<std::int32_t> tokens;  // generated, without the end token
  double score = 0.0;  // summed log-probability (the end token's included) / length^penalty
  double avg_logprob = 0.0;  // summed log-probability / (length + 1), as faster-whisper reports it
  double no_speech_prob = 0.0;  // of <|nospeech|> right after <|startoftranscript|>
};

// `prompt` holds the previous text (if any), the start-of-transcript sequence and, when
// timestamps are not wanted, <|notimestamps|>; `rules` must agree with it. Random draws come
// from `random`.
SearchResult search(Network& network, const Vocabulary& vocabulary, std::span<const std::int32_t> prompt,
                    const LogitRules& rules, float temperature, const SearchOptions& options, std::mt19937& random,
                    std::stop_token stop);

}  // namespace talvix::whisper
