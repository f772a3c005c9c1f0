/*
 * Applies the decoding rules to rows of made-up logits and looks at which tokens come out as
 * infinite, the mark of a forbidden token. The rows start out finite, so an infinity can only come
 * from the rules. The tests cover the grammar of timestamps, the choice between text and
 * timestamps by weight, and the suppression of given tokens and of the blank.
 */
#include "core/speech/decoding/logit_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scripted_network.h"

namespace talvix::whisper {
namespace {

constexpr std::int32_t TEXT = 100;

TEST(LogitRules, KeepTimestampsInPairsMonotonicAndWithinTheInitialLimit) {
  const Vocabulary vocabulary = testing::fixture_vocabulary();
  const auto ts = [&](int i) { return vocabulary.timestamp_begin() + i; };
  // The last argument is the highest index the opening timestamp may have: 50 steps of 0.02 s make
  // 1 s.
  const LogitRules rules(vocabulary, {}, true, true, 50);
  struct Case {
    const char* name;
    std::vector<std::int32_t> generated;
    std::vector<std::int32_t> allowed;
    std::vector<std::int32_t> forbidden;
  };
  const int eot = vocabulary.eot();
  // The generated tokens exclude the prompt. In ts(3), TEXT, ts(7) the final timestamp closes a
  // segment, so a timestamp must come next, and it may repeat 7. Once 7 stands there twice the
  // pair is complete and text or the end must follow.
  const Case cases[] = {
      {"a transcript opens with a timestamp of at most 1 s", {}, {ts(0), ts(50)},
       {TEXT, eot, vocabulary.blank(), ts(51), vocabulary.no_timestamps()}},
      {"text or the end follows the opening timestamp", {ts(3)}, {TEXT, eot}, {ts(3), ts(4)}},
      {"after text: a timestamp later than the opening one, or more text", {ts(3), TEXT}, {TEXT, ts(4), ts(9), eot},
       {ts(2), ts(3)}},
      {"a timestamp after text: its pair", {ts(3), TEXT, ts(7)}, {ts(7), ts(8)}, {TEXT, ts(6)}},
      {"a closed pair: text must follow", {ts(3), TEXT, ts(7), ts(7)}, {TEXT, eot}, {ts(7), ts(8)}},
  };
  for (const auto& c : cases) {
    std::vector<float> logits(static_cast<size_t>(vocabulary.size()), 0.0F);
    // At 0 the text would lose to the timestamps' sum of about 7.3 and be masked for that reason,
    // hiding what the pairing rules do.
    logits[TEXT] = 20.0F;  // text beats the timestamps' summed mass
    rules.apply(logits, c.generated);
    for (const auto token : c.allowed) EXPECT_FALSE(std::isinf(logits[static_cast<size_t>(token)])) << c.name << ": " << token;
    for (const auto token : c.forbidden) EXPECT_TRUE(std::isinf(logits[static_cast<size_t>(token)])) << c.name << ": " << token;
  }
}

TEST(LogitRules, ForceATimestampWhenTimestampsTogetherOutweighTheBestText) {
  const Vocabulary vocabulary = testing::fixture_vocabulary();
  const LogitRules rules(vocabulary, {}, true, true, 50);
  // After a timestamp and text, both more text and a timestamp are open, so the weights alone
  // decide.
  const std::vector<std::int32_t> generated = {vocabulary.timestamp_begin(), TEXT};
  for (const float text_logit : {5.0F, 9.0F}) {  // the 1501 timestamps at 0 weigh log(1501) ≈ 7.3
    std::vector<float> logits(static_cast<size_t>(vocabulary.size()), 0.0F);
    logits[TEXT] = text_logit;
    // The timestamps' sum is compared with the best single text token, not with the sum of the
    // text. The roughly 50,000 other text tokens at 0 would together weigh about 10.8 and beat the
    // timestamps in both rounds, yet with a best of 5 the text is masked.
    rules.apply(logits, generated);
    EXPECT_EQ(std::isinf(logits[TEXT]), text_logit < 7.3F) << text_logit;
    EXPECT_EQ(std::isinf(logits[static_cast<size_t>(vocabulary.eot())]), text_logit < 7.3F) << text_logit;
  }
}

TEST(LogitRules, SuppressTokensAlwaysAndTheBlankAtTheStartOnly) {
  const Vocabulary vocabulary = testing::fixture_vocabulary();
  // The fourth argument turns the timestamp rules off, which leaves the suppressed tokens and the
  // start rule to be seen alone.
  const LogitRules rules(vocabulary, {7, 1001}, true, false, 50);
  for (const bool first : {true, false}) {
    std::vector<float> logits(static_cast<size_t>(vocabulary.size()), 0.0F);
    rules.apply(logits, first ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{TEXT});
    EXPECT_TRUE(std::isinf(logits[7]) && std::isinf(logits[1001]));
    EXPECT_EQ(std::isinf(logits[static_cast<size_t>(vocabulary.blank())]), first);
    // The end is forbidden along with the blank at the start, so the first choice can't be to
    // stop.
    EXPECT_EQ(std::isinf(logits[static_cast<size_t>(vocabulary.eot())]), first);
    EXPECT_FALSE(std::isinf(logits[static_cast<size_t>(vocabulary.no_timestamps())])) << "no timestamp rules asked for";
  }
}

}  // namespace
}  // namespace talvix::whisper
