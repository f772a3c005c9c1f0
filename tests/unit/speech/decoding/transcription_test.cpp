/*
 * Runs the whole transcription against scripted networks: building the prompt, detecting the
 * language, retrying at higher temperatures, moving from window to window and suppressing tokens.
 * The audio is silence because the network looks only at the size of its input; the length of the
 * audio decides how many windows there are. What the decoding did is read both from the result and
 * from the network's records.
 */
#include "core/speech/decoding/transcription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "scripted_network.h"

namespace talvix::whisper {
namespace {

using testing::Pass;
using testing::ScriptedNetwork;
using testing::Window;

// Shared by the tests at file scope, since each network keeps a reference to it. Tests of other
// vocabulary sizes make their own.
const Vocabulary VOCABULARY = testing::fixture_vocabulary();
std::int32_t timestamp_token(int i) { return VOCABULARY.timestamp_begin() + i; }
std::vector<float> seconds_of_silence(double seconds) { return std::vector<float>(static_cast<size_t>(seconds * 16000), 0.0F); }

// " t100" from 0 to 1 s.
Pass likely() { return Pass().path({timestamp_token(0), 100, timestamp_token(50)}); }
// Three words of n equally likely ones: an average log-probability of -ln(n) / 2.
Pass unlikely(int n) {
  // The script goes by step because the three words have n * n * n possible prefixes. Three
  // choices at 1/n are averaged over six tokens: two timestamps, three words and the end. That
  // gives -3 ln(n) / 6, or about -1.50 for n = 20.
  Pass pass;
  pass.at_step[0] = {{timestamp_token(0), 0.0F}};
  for (size_t step = 1; step <= 3; ++step) {
    for (int i = 0; i < n; ++i) pass.at_step[step].push_back({200 + i, 0.0F});
  }
  pass.at_step[4] = {{timestamp_token(50), 0.0F}};
  return pass;
}
// Each token is certain, so the average log-probability is perfect and only the compression ratio
// can reject this text.
Pass repetitive() {
  std::vector<std::int32_t> tokens = {timestamp_token(0)};
  tokens.insert(tokens.end(), 40, 100);
  tokens.push_back(timestamp_token(50));
  return Pass().path(tokens);
}

TEST(Transcription, PromptsWithStartOfTranscriptLanguageTaskAndTimestampChoice) {
  struct Case {
    int n_vocab;
    const char* language;
    bool translate;
    bool without_timestamps;
    std::vector<std::int32_t> prompt;
  };
  // The ids show how the special tokens shift: a hundredth language moves the task tokens up by
  // one, so transcribe is 50359 with 51865 tokens and 50360 with 51866. In the English-only model
  // start-of-transcript is 50257.
  const Case cases[] = {
      {51865, "en", false, false, {50258, 50259, 50359}},
      {51865, "de", true, false, {50258, 50261, 50358}},
      {51865, "en", false, true, {50258, 50259, 50359, 50363}},
      {51866, "yue", false, false, {50258, 50358, 50360}},  // large-v3's hundredth language
      {51864, "de", true, false, {50257}},  // English-only: no language, no task
  };
  for (const auto& c : cases) {
    const Vocabulary vocabulary = testing::fixture_vocabulary(c.n_vocab);
    Pass pass;
    // Offers both a timestamp and text, so there is a possible first token with and without the
    // timestamp rules.
    pass.next[{}] = {{vocabulary.timestamp_begin(), 0.0F}, {100, 0.0F}};
    ScriptedNetwork network(vocabulary, {Window{{pass}}});
    Options options;
    options.without_timestamps = c.without_timestamps;
    transcribe(network, vocabulary, seconds_of_silence(1.0), std::string(c.language), c.translate, options);
    ASSERT_FALSE(network.prompts.empty());
    EXPECT_EQ(network.prompts.front(), c.prompt) << c.n_vocab << " " << c.language;
  }
}

TEST(Transcription, RefusesLanguagesTheModelLacks) {
  // "yue" is a real code, but it needs the 51866-token vocabulary, and this one has 51865.
  for (const char* code : {"xx", "yue", ""}) {
    ScriptedNetwork network(VOCABULARY, {Window{{likely()}}});
    EXPECT_THROW(transcribe(network, VOCABULARY, seconds_of_silence(1.0), std::string(code), false), std::invalid_argument)
        << code;
  }
}

TEST(Transcription, DetectsTheLikeliestLanguageAndTranscribesInIt) {
  Window window{{likely()}};
  // The weights are 3 for "de", 1 for "en", which the network sets at logit 0, and e^0.5, about
  // 1.65, for "fr". "de" therefore gets 3 / 5.65, about 0.53.
  window.languages = {{VOCABULARY.language_token("de"), std::log(3.0F)}, {VOCABULARY.language_token("fr"), 0.5F}};
  ScriptedNetwork network(VOCABULARY, {window});
  const Transcription result = transcribe(network, VOCABULARY, seconds_of_silence(1.0), std::nullopt, false);
  EXPECT_EQ(result.language, "de");
  EXPECT_NEAR(result.language_probability, 3.0 / (3.0 + 1.0 + std::exp(0.5)), 1e-5);
  // The language follows start-of-transcript, at index 1 of the prompt.
  EXPECT_EQ(network.prompts.back()[1], VOCABULARY.language_token("de"));
}

TEST(Transcription, RaisesTheTemperatureUntilTheTextPassesAndKeepsTheRightResult) {
  struct Case {
    const char* name;
    std::vector<Pass> passes;
    float no_speech_logit;
    int passes_run;
    size_t segments;
    float temperature;
    double avg_logprob;
  };
  const double likely_avg = 0.0;
  // Temperatures rise from 0 in steps of 0.2, so a full round is six passes. When all fail, the
  // averages are -1.50, -1.04 and then -1.15 for the repeated last script. The second is kept, but
  // it is reported with temperature 1.0. A silence logit of ln(4) against "en" at 0 means a
  // probability of 0.8.
  const Case cases[] = {
      {"repetitive text", {repetitive(), likely()}, -1e9F, 2, 1, 0.2F, likely_avg},
      {"unlikely text", {unlikely(20), likely()}, -1e9F, 2, 1, 0.2F, likely_avg},
      {"every temperature fails: the likeliest, at the last temperature",
       {unlikely(20), unlikely(8), unlikely(10)}, -1e9F, 6, 1, 1.0F, -std::log(8.0) / 2},
      {"likely silence and unlikely text: skipped without trying hotter", {unlikely(20)}, std::log(4.0F), 1, 0, 0.0F, 0.0},
      {"likely silence but likely text: kept", {likely()}, std::log(4.0F), 1, 1, 0.0F, likely_avg},
  };
  for (const auto& c : cases) {
    Window window{c.passes, c.no_speech_logit};
    ScriptedNetwork network(VOCABULARY, {window});
    const Transcription result = transcribe(network, VOCABULARY, seconds_of_silence(1.0), std::string("en"), false);
    EXPECT_EQ(network.passes_per_window.at(0), c.passes_run) << c.name;
    ASSERT_EQ(result.segments.size(), c.segments) << c.name;
    // A skipped window leaves no segment to look at below.
    if (c.segments == 0) continue;
    EXPECT_FLOAT_EQ(result.segments[0].temperature, c.temperature) << c.name;
    EXPECT_NEAR(result.segments[0].avg_logprob, c.avg_logprob, 1e-5) << c.name;
    EXPECT_LE(result.segments[0].compression_ratio, 2.4) << c.name;
  }
}

TEST(Transcription, SeeksFromTheLastCompleteSegmentAndPromptsWithThePreviousText) {
  // Timestamps 500 and 1000 stand for 10 s and 20 s. Token 102 follows the last pair without a
  // closing timestamp, so it is dropped and the next window starts at 20 s. There, timestamp 250
  // adds 5 s and gives the end at 25 s.
  Window first{{Pass().path({timestamp_token(0), 100, timestamp_token(500), timestamp_token(500), 101, timestamp_token(1000), timestamp_token(1000), 102})}};
  Window second{{Pass().path({timestamp_token(0), 103, timestamp_token(250)})}};
  ScriptedNetwork network(VOCABULARY, {first, second});
  const Transcription result = transcribe(network, VOCABULARY, seconds_of_silence(45.0), std::string("en"), false);

  struct Expected {
    double start, end;
    const char* text;
  };
  const Expected expected[] = {{0.0, 10.0, "t100"}, {10.0, 20.0, "t101"}, {20.0, 25.0, "t103"}};
  ASSERT_EQ(result.segments.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_DOUBLE_EQ(result.segments[i].start, expected[i].start) << i;
    EXPECT_DOUBLE_EQ(result.segments[i].end, expected[i].end) << i;
    EXPECT_EQ(result.segments[i].text, expected[i].text) << i;
  }
  EXPECT_EQ(network.encodes, 2) << "the second window starts at 20 s and reaches the end";
  // The earlier text is carried over with its timestamps, but only from complete segments: the
  // second 1000 and token 102 are missing.
  const std::vector<std::int32_t> second_prompt = {VOCABULARY.sot_prev(), timestamp_token(0), 100, timestamp_token(500), timestamp_token(500), 101, timestamp_token(1000),
                                                   VOCABULARY.sot(), VOCABULARY.language_token("en"), VOCABULARY.transcribe()};
  EXPECT_EQ(network.prompts.back(), second_prompt);
}

TEST(Transcription, NeverGeneratesSuppressedTokens) {
  const std::vector<int> non_speech = VOCABULARY.non_speech_tokens();
  for (const std::int32_t token : {7, 1002, VOCABULARY.translate(), VOCABULARY.no_speech()}) {
    // Makes sure the token belongs to a suppressed group: special tokens from the end token up, or
    // the sorted list of non-speech tokens, which holds the fixture's "(" and " [".
    EXPECT_TRUE(token >= VOCABULARY.eot() || std::binary_search(non_speech.begin(), non_speech.end(), token)) << token;
    Pass pass = likely();
    // At logit 10 against 0 the token would win by about 22,000 to 1 if it were allowed. The
    // segment's text then wouldn't be just "t100".
    pass.next[{timestamp_token(0)}].push_back({token, 10.0F});
    ScriptedNetwork network(VOCABULARY, {Window{{pass}}});
    const Transcription result = transcribe(network, VOCABULARY, seconds_of_silence(1.0), std::string("en"), false);
    ASSERT_EQ(result.segments.size(), 1U) << token;
    EXPECT_EQ(result.segments[0].text, "t100") << token;
  }
}

}  // namespace
}  // namespace talvix::whisper
