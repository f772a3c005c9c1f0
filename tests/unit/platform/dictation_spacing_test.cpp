/*
 * Checks when a dictation gets a blank in front, so that it does not run into the sentence typed
 * before it. The table tests the decision alone, with the previous dictation passed in, and
 * ends_sentence has its own test. The last test drives DictationSpacing, which carries what was
 * typed from one call to the next. Times are offsets from one fixed T0, so no test has to wait.
 */
#include "platform/dictation_spacing.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace talvix::platform {
namespace {

using namespace std::chrono_literals;

constexpr FocusedWindow FIELD = 0x2a00007;
constexpr FocusedWindow OTHER = 0x3c00002;
const SpacingClock::time_point T0{};

struct SpacingCase {
  const char* name;
  // No value when nothing was typed before; otherwise its window, its time and whether it ended a
  // sentence.
  std::optional<TypedDictation> previous;
  FocusedWindow window;
  // Time since the previous dictation at T0: 300 s still gives a blank, 301 s no longer does.
  std::chrono::seconds later;
  const char* next;
  bool blank;
};

const SpacingCase SPACING_CASES[] = {
    {"AfterASentenceInTheSameWindow", TypedDictation{FIELD, T0, true}, FIELD, 5s, "Please send it.", true},
    {"NothingTypedBefore", std::nullopt, FIELD, 5s, "Please send it.", false},
    {"AnotherWindow", TypedDictation{FIELD, T0, true}, OTHER, 5s, "Please send it.", false},
    {"WindowUnknown", TypedDictation{0, T0, true}, 0, 5s, "Please send it.", false},
    {"PreviousEndedMidSentence", TypedDictation{FIELD, T0, false}, FIELD, 5s, "and then more", false},
    {"JustWithinTheTime", TypedDictation{FIELD, T0, true}, FIELD, 300s, "Next.", true},
    {"TooLongAfter", TypedDictation{FIELD, T0, true}, FIELD, 301s, "Next.", false},
    {"NextStartsWithPunctuation", TypedDictation{FIELD, T0, true}, FIELD, 5s, ", and more", false},
    {"NextStartsWithABlank", TypedDictation{FIELD, T0, true}, FIELD, 5s, " Next.", false},
    {"NextStartsWithAnOpeningQuote", TypedDictation{FIELD, T0, true}, FIELD, 5s, "\"Quoted.\"", true},
    {"NextStartsWithADigit", TypedDictation{FIELD, T0, true}, FIELD, 5s, "42 is the answer.", true},
    {"NextStartsWithAnIdeographicMark", TypedDictation{FIELD, T0, true}, FIELD, 5s, "\u3002", false},
    {"NothingToType", TypedDictation{FIELD, T0, true}, FIELD, 5s, "", false},
};

class SpacingDecisionTest : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(SpacingDecisionTest, BlankOnlyAfterASentenceInTheSameWindowSoonAfter) {
  const SpacingCase& c = GetParam();
  EXPECT_EQ(needs_leading_blank(c.previous, c.window, T0 + c.later, c.next), c.blank);
}

// The case names become part of the test names, so gtest needs them unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SpacingDecisionTest, ::testing::ValuesIn(SPACING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SentenceEndTest, MarksPossiblyFollowedByClosingQuotesOrBrackets) {
  for (const char* ended : {"Done.", "Really?", "Stop!", "And so\u2026", "He said \"go.\"", "(See above.)",
                            "\u00BBFertig.\u00AB.", "Yes.\u201D"}) {
    EXPECT_TRUE(ends_sentence(ended)) << ended;
  }
  // A mark counts only at the end, so the point inside 3.14 does not, and a closing quote needs a
  // mark before it.
  for (const char* open : {"", "and then", "a list:", "one, two,", "3.14 is pi", "\u7D42\u308F\u308A\u3002", "\"quoted\""}) {
    EXPECT_FALSE(ends_sentence(open)) << open;
  }
}

// Two dictations of one sentence each into one field, then one into another window, then the
// switch off.
TEST(DictationSpacingTest, SeparatesSentencesTypedIntoOneWindowAndFollowsTheSwitch) {
  DictationSpacing spacing;
  const std::string sentence = "Please send the quarterly report to Maria before Friday afternoon.";
  EXPECT_EQ(spacing.spaced(FIELD, sentence, T0), sentence);
  EXPECT_EQ(spacing.spaced(FIELD, sentence, T0 + 10s), " " + sentence);
  EXPECT_EQ(spacing.spaced(OTHER, sentence, T0 + 20s), sentence);
  spacing.set_enabled(false);
  EXPECT_EQ(spacing.spaced(OTHER, sentence, T0 + 30s), sentence);
  spacing.set_enabled(true);
  // Whichever earlier sentence in OTHER is the remembered one, 20 s or 10 s old, it is well within
  // the 300 s, so the blank is back.
  EXPECT_EQ(spacing.spaced(OTHER, sentence, T0 + 40s), " " + sentence);
}

}  // namespace
}  // namespace talvix::platform
