#pragma once
// What Whisper may say next, as CTranslate2 constrains it for faster-whisper: suppressed
// tokens, no blank or end at the very start, and the timestamp grammar (a transcript opens
// with a timestamp no later than the initial limit; timestamps come in pairs, except directly
// before the end, and never go back; a segment ends later than it began; a timestamp is
// forced when timestamps together are more likely than any single text token).

#include <cstdint>
#include <span>
#include <vector>

#include "core/speech/decoding/vocabulary.h"

namespace talvix::whisper {

class LogitRules {
 public:
  // `suppressed`: tokens never generated. `suppress_blank`: neither the blank nor the end may
  // be the first token. `timestamps`: whether the prompt asked for them; the first timestamp
  // is at most `max_initial_timestamp_index` steps of 20 ms.
  LogitRules(const Vocabulary& vocabulary, std::vector<int> suppressed, bool suppress_blank, bool timestamps,
             int max_initial_timestamp_index);

  // Sets the logits of the tokens that may not follow `generated` (this pass's tokens so far,
  // without the prompt) to minus infinity.
  void apply(std::span<float> logits, std::span<const std::int32_t> generated) const;

 private:
  void apply_timestamp_rules(std::span<float> logits, std::span<const std::int32_t> generated) const;

  const Vocabulary& vocabulary_;
  std::vector<int> suppressed_;
  std::vector<int> suppressed_first_;
  bool timestamps_;
  int max_initial_timestamp_;
};

}  // namespace talvix::whisper
