/*
 * Masks a row of logits in place, so that tokens the rules exclude hold minus infinity. The
 * constructor prepares the token lists and the limit for the first timestamp; apply writes the
 * fixed suppressions first and then, if timestamps are on, runs the timestamp grammar. That order
 * matters, because the last rule compares the logits that are still allowed.
 */
#include "core/speech/decoding/logit_rules.h"

#include <algorithm>
#include <limits>

#include "core/speech/decoding/log_sum_exp.h"

namespace talvix::whisper {
namespace {

constexpr float FORBIDDEN = -std::numeric_limits<float>::infinity();

void forbid(std::span<float> logits, int from, int to) {
  std::fill(logits.begin() + from, logits.begin() + std::max(from, to), FORBIDDEN);
}

}  // namespace

// Only a reference to the vocabulary is kept, so it must outlive this object.
LogitRules::LogitRules(const Vocabulary& vocabulary, std::vector<int> suppressed, bool suppress_blank, bool timestamps,
                       int max_initial_timestamp_index)
    : vocabulary_(vocabulary),
      suppressed_(std::move(suppressed)),
      timestamps_(timestamps),
      max_initial_timestamp_(vocabulary.timestamp_begin() + max_initial_timestamp_index) {
  if (suppress_blank) {
    // A negative blank id is left out, since apply uses the ids as indexes into the row.
    if (vocabulary.blank() >= 0) suppressed_first_.push_back(vocabulary.blank());
    suppressed_first_.push_back(vocabulary.eot());
  }
}

void LogitRules::apply(std::span<float> logits, std::span<const std::int32_t> generated) const {
  for (const int token : suppressed_) logits[static_cast<size_t>(token)] = FORBIDDEN;
  if (generated.empty()) {
    for (const int token : suppressed_first_) logits[static_cast<size_t>(token)] = FORBIDDEN;
  }
  if (timestamps_) apply_timestamp_rules(logits, generated);
}

void LogitRules::apply_timestamp_rules(std::span<float> logits, std::span<const std::int32_t> generated) const {
  const int begin = vocabulary_.timestamp_begin();
  const int end = vocabulary_.timestamp_end() + 1;
  const auto is_timestamp = [&](std::int32_t token) { return token >= begin; };
  logits[static_cast<size_t>(vocabulary_.no_timestamps())] = FORBIDDEN;

  if (generated.empty()) {
    forbid(logits, 0, begin);
    // The limit itself stays allowed: an index of 50 leaves begin to begin + 50, the latter being
    // 1 s.
    forbid(logits, max_initial_timestamp_ + 1, end);
    return;
  }

  bool may_force_timestamp = true;
  if (is_timestamp(generated.back())) {
    const bool pair_closed = generated.size() >= 2 && is_timestamp(generated[generated.size() - 2]);
    // A lone first timestamp counts as a closed pair: text must follow it.
    if (pair_closed || generated.size() == 1) {
      forbid(logits, begin, end);
      may_force_timestamp = false;
    } else {
      // This timestamp closes a segment, so text is barred, while the end token and another
      // timestamp remain possible.
      forbid(logits, 0, vocabulary_.eot());
    }
  }
  // Timestamps never go back. After text, the closing timestamp must also be later than the
  // opening one: a segment of no length would lose its text. The next segment may open where
  // the last one closed.
  const auto last_timestamp = std::find_if(generated.rbegin(), generated.rend(), is_timestamp);
  if (last_timestamp != generated.rend()) {
    // After an opening stamp of begin + 10 and some text, begin + 11 is the earliest allowed;
    // right after a closing begin + 20, begin + 20 is allowed again.
    forbid(logits, begin, *last_timestamp + (is_timestamp(generated.back()) ? 0 : 1));
  }

  if (may_force_timestamp) {
    const auto text = logits.subspan(0, static_cast<size_t>(begin));
    const auto stamps = logits.subspan(static_cast<size_t>(begin));
    const float best_text = largest(text);
    // Both sides would share the same softmax normaliser, so raw logits can be compared. Two
    // timestamps at 1.0 sum to about 1.69 and beat a text token at 1.5, though neither does alone.
    if (log_sum_exp(stamps) > best_text) forbid(logits, 0, begin);
  }
}

}  // namespace talvix::whisper
