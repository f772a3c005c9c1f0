/*
 * Runs search against scripted networks whose best answer can be worked out by hand. Temperature 0
 * exercises the beam search, a higher one the sampling. Besides the chosen tokens and scores, the
 * tests read the network's records to see that the prompt is decoded once and then fanned out.
 */
#include "core/speech/decoding/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "scripted_network.h"

namespace talvix::whisper {
namespace {

using testing::Choice;
using testing::Pass;
using testing::ScriptedNetwork;
using testing::Window;

constexpr std::int32_t A = 100, B = 101, C = 102, D = 103, Y = 104;

// Member order matters: rules and prompt are initialised from vocabulary. A network made from the
// fixture refers to its vocabulary, so it must not outlive the fixture. The rules suppress
// nothing, which leaves the script alone to decide.
struct Fixture {
  Vocabulary vocabulary = testing::fixture_vocabulary();
  LogitRules rules{vocabulary, {}, false, false, 50};
  std::vector<std::int32_t> prompt = {vocabulary.sot(), vocabulary.language_token("en"), vocabulary.transcribe(),
                                      vocabulary.no_timestamps()};
  std::mt19937 random{7};

  SearchResult run(ScriptedNetwork& network, float temperature) {
    return search(network, vocabulary, prompt, rules, temperature, {}, random, {});
  }
};

// A starts likelier, but the path through B is likelier per token: only length normalisation
// prefers it, and it finishes after A's hypotheses did.
Pass branching(int eot) {
  Pass pass;
  pass.path({B, C, D});
  // Replaces the entry path made for the empty prefix, so it has to come after that call. By total
  // probability A, Y leads with 0.48 against 0.4. Per token, B, C, D wins with ln(0.4) / 3 =
  // -0.305 against ln(0.48) / 2 = -0.367.
  pass.next[{}] = {{A, std::log(0.6F)}, {B, std::log(0.4F)}};
  pass.next[{A}] = {{Y, std::log(0.8F)}, {eot, std::log(0.2F)}};
  return pass;
}

TEST(Search, BeamSearchKeepsTheBestLengthNormalisedHypothesis) {
  Fixture f;
  ScriptedNetwork network(f.vocabulary, {Window{{branching(f.vocabulary.eot())}}});
  const SearchResult result = f.run(network, 0.0F);

  EXPECT_EQ(result.tokens, (std::vector<std::int32_t>{B, C, D}));
  // The score divides by the three text tokens, while the average below also counts the end.
  EXPECT_NEAR(result.score, std::log(0.4) / 3, 1e-5);
  EXPECT_NEAR(result.avg_logprob, std::log(0.4) / 4, 1e-5) << "the end token counts in the average";
  ASSERT_EQ(network.prompts.size(), 1U) << "the prompt runs once";
  EXPECT_EQ(network.prompts[0], f.prompt);
  ASSERT_FALSE(network.reorders.empty());
  EXPECT_EQ(network.reorders[0], (std::vector<int>{0, 0})) << "the beams fan out of the prompt's sequence";
}

// The beam search looks at the few likeliest tokens of a row of 52,000, found without
// sorting it: they may lie anywhere in it, the last token included.
TEST(Search, BeamSearchFindsTheLikeliestTokenAnywhereInTheRow) {
  // 51864 is the last id of the 51865-token vocabulary. It is a timestamp, which can win here
  // because the timestamp rules are off.
  const std::vector<std::int32_t> spread = {7, 300, 20000, 51864};
  for (const std::int32_t likeliest : spread) {
    Fixture f;
    Pass pass;
    for (const std::int32_t token : spread) pass.next[{}].push_back({token, token == likeliest ? 2.0F : 0.0F});
    ScriptedNetwork network(f.vocabulary, {Window{{pass}}});
    const SearchResult result = f.run(network, 0.0F);
    EXPECT_EQ(result.tokens, std::vector<std::int32_t>{likeliest});
    // The log-probability among four possible tokens: 2 - ln(e^2 + 3), about -0.341. With one
    // token, normalising by length changes nothing.
    EXPECT_NEAR(result.score, 2.0 - std::log(std::exp(2.0) + 3), 1e-5) << likeliest;
  }
}

TEST(Search, TakesTheNoSpeechProbabilityAfterStartOfTranscript) {
  Fixture f;
  Window window{{Pass().path({A})}, std::log(3.0F)};  // 3 : 1 against "en"
  ScriptedNetwork network(f.vocabulary, {window});
  EXPECT_NEAR(f.run(network, 0.0F).no_speech_prob, 0.75, 1e-5);
}

TEST(Search, SamplesBestOfAtATemperature) {
  Fixture f;
  Pass pass;
  pass.next[{}] = {{A, 0.0F}, {B, 0.0F}};
  ScriptedNetwork fan_out(f.vocabulary, {Window{{pass}}});
  // The run advances f.random, which is why the loops below seed it anew for each network.
  f.run(fan_out, 1.0F);
  EXPECT_EQ(fan_out.reorders.at(0), (std::vector<int>(5, 0))) << "best_of samples of the prompt";

  std::set<std::int32_t> first_tokens;
  for (unsigned seed = 0; seed < 8; ++seed) {
    ScriptedNetwork network(f.vocabulary, {Window{{pass}}});
    f.random.seed(seed);
    const SearchResult result = f.run(network, 1.0F);
    ASSERT_EQ(result.tokens.size(), 1U);
    first_tokens.insert(result.tokens[0]);
    // One token at probability 0.5 and a certain end: ln(0.5) / 2, about -0.347, whichever token
    // was drawn.
    EXPECT_NEAR(result.avg_logprob, std::log(0.5) / 2, 1e-5) << "scores use the untempered probabilities";
  }
  EXPECT_EQ(first_tokens, (std::set<std::int32_t>{A, B})) << "equally likely tokens are both drawn";

  // Of five samples, some go through B, whose longer path is likelier per token.
  Pass longer;
  longer.next[{}] = {{A, 0.0F}, {B, 0.0F}};
  // This lists B a second time after the empty prefix, with the same logit. The network writes
  // logits by token, so A and B stay equally likely. B, C, D scores ln(0.5) / 3 = -0.231 and A
  // alone -0.693; the chance that none of five samples takes B is 1 in 32.
  longer.path({B, C, D});
  for (unsigned seed = 0; seed < 4; ++seed) {
    ScriptedNetwork network(f.vocabulary, {Window{{longer}}});
    f.random.seed(seed);
    EXPECT_EQ(f.run(network, 1.0F).tokens, (std::vector<std::int32_t>{B, C, D})) << "seed " << seed;
  }
}

}  // namespace
}  // namespace talvix::whisper
