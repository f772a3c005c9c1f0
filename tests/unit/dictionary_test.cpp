/*
 * Checks how a transcript is corrected from a map of wrong and right forms, how that map is shared
 * between threads, and how it is kept on disk as JSON. The correction tests build a map, apply it
 * to a text and compare the exact result. The sharing test replaces the live map from one thread
 * while another corrects text with it. The file tests point the data directory at a temporary one,
 * so saving and loading go through real files there.
 */
#include "core/dictionary.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace talvix {
namespace {

using ::testing::HasSubstr;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Entries are set in list order, which matters because corrections are applied in map order.
CorrectionMap map_of(std::initializer_list<CorrectionMap::Entry> entries) {
  CorrectionMap map;
  for (const auto& [wrong, right] : entries) map.set(wrong, right);
  return map;
}

struct ApplyCase {
  const char* what;
  CorrectionMap map;
  std::string text;
  std::string expected;
};

// Boundaries depend on the characters at the edge of the wrong form. "a.m." ends in a non-word
// character, so it matches only where a word character follows: "a.m.x" becomes "AMx" while "a.m.
// " stays. Casing follows the match: "TEH" gives "THE" and "Teh" gives "The", but the mixed "tEH"
// gets the right form as written. Entries run one after another, so with a→b and b→c the text "a
// b" becomes "b b" and then "c c".
TEST(DictionaryApplyTest, MatchesWholeWordsIgnoringCaseAndCarriesTheMatchCaseOver) {
  const ApplyCase cases[] = {
      {"three cases", map_of({{"teh", "the"}}), "Teh cat saw teh dog. TEH END. tEH", "The cat saw the dog. THE END. the"},
      {"phrase", map_of({{"open ai", "OpenAI"}}), "open ai is here, Open AI too", "OpenAI is here, OpenAI too"},
      {"no boundary inside a word", map_of({{"gpt", "GPT"}}), "gpt in chatgpt", "GPT in chatgpt"},
      {"single letter", map_of({{"i", "I"}}), "i think I can", "I think I can"},
      {"empty right form", map_of({{"um", ""}}), "so um yes Um", "so  yes "},
      {"trailing non-word character", map_of({{"a.m.", "AM"}}), "8 a.m. today, 8 a.m.x", "8 a.m. today, 8 AMx"},
      {"leading non-word character", map_of({{".net", "NET"}}), ".net and asp.net", ".net and aspNET"},
      {"chained in map order", map_of({{"a", "b"}, {"b", "c"}}), "a b", "c c"},
      {"literal, not a pattern", map_of({{"x.y", "XY"}}), "xzy x.y", "xzy XY"},
      {"empty wrong form skipped", map_of({{"", "x"}}), "abc", "abc"},
      {"replacement not searched again", map_of({{"ab", "ab ab"}}), "ab", "ab ab"},
      {"Cyrillic", map_of({{"привет", "здравствуйте"}}), "ПРИВЕТ, Привет, приветствие",
       "ЗДРАВСТВУЙТЕ, Здравствуйте, приветствие"},
      {"Greek final sigma folds", map_of({{"λογος", "λόγος"}}), "ΛΟΓΟΣ λογοσ", "ΛΌΓΟΣ λόγος"},
      {"accented Latin", map_of({{"zurich", "Zürich"}}), "zurich Zurich ZURICH", "Zürich Zürich ZÜRICH"},
      {"accented letter is a word character", map_of({{"caf", "X"}}), "café caf", "café X"},
      {"CJK letters are word characters", map_of({{"ai", "AI"}}), "我用ai工具 我用 ai 工具", "我用ai工具 我用 AI 工具"},
      {"full upper-casing of sharp s", map_of({{"fusball", "Fußball"}}), "FUSBALL Fusball", "FUSSBALL Fußball"},
      {"digits and underscore are word characters", map_of({{"x", "Y"}}), "x1 _x x-x", "x1 _x Y-Y"},
  };
  for (const auto& c : cases) EXPECT_EQ(dictionary::apply(c.text, c.map), c.expected) << c.what;
  EXPECT_EQ(dictionary::apply("", map_of({{"a", "b"}})), "");
  EXPECT_EQ(dictionary::apply("a", CorrectionMap{}), "a");
}

TEST(DictionaryApplyTest, HostileEntriesNeitherCrashNorBlowUp) {
  std::string transcript;
  // Yields word0 to word49, twenty times over, so only the first 50 of the 10000 numbered entries
  // below have anything to match.
  for (int i = 0; i < 1000; ++i) transcript += "word" + std::to_string(i % 50) + " ";
  CorrectionMap map;
  map.set(std::string(10000, 'w'), "x");
  for (int i = 0; i < 10000; ++i) map.set("word" + std::to_string(i), "w" + std::to_string(i));
  const std::string corrected = dictionary::apply(transcript, map);
  EXPECT_THAT(corrected, ::testing::StartsWith("w0 w1 w2 "));
}

TEST(CorrectionMapTest, KeepsInsertionOrderAndReplacesInPlace) {
  CorrectionMap map = map_of({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // Setting an existing key keeps its place, whereas "b", erased and set again below, moves to the
  // end.
  map.set("a", "4");
  EXPECT_EQ(map.entries(), (std::vector<CorrectionMap::Entry>{{"a", "4"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_TRUE(map.erase("b"));
  EXPECT_FALSE(map.erase("b"));
  map.set("b", "5");
  EXPECT_EQ(map.entries(), (std::vector<CorrectionMap::Entry>{{"a", "4"}, {"c", "3"}, {"b", "5"}}));
  ASSERT_NE(map.find("c"), nullptr);
  EXPECT_EQ(*map.find("c"), "3");
  EXPECT_EQ(map.find("z"), nullptr);
}

TEST(SharedCorrectionsTest, ATranscriptSeesTheWholeOldOrTheWholeNewMap) {
  const CorrectionMap first = map_of({{"a", "x"}, {"b", "x"}, {"c", "x"}});
  const CorrectionMap second = map_of({{"a", "y"}, {"b", "y"}, {"c", "y"}});
  SharedCorrections live(first);
  // Taken before "d" is added, so it must still equal the first map while the live one already
  // corrects "d".
  const auto held = live.snapshot();
  live.set("d", "z");
  EXPECT_EQ(*held, first) << "a snapshot never changes under its holder";
  EXPECT_EQ(dictionary::apply("a d", live), "x z");

  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even rounds install the second map and odd rounds the first; the first round also drops the
    // "d" added above.
    for (int i = 0; i < 2000; ++i) live.replace(i % 2 ? first : second);
    done = true;
  });
  int mixed = 0;
  while (!done) {
    const std::string result = dictionary::apply("a b c", live);
    // Each map turns all three words into the same letter, so a result such as "x y y" would show
    // that one call read from both maps.
    if (result != "x x x" && result != "y y y") ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
}

class DictionaryFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "Talvix" / "dictionary.json"; }
  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    testing::write_text(file(), text);
  }

  TempDir dir_;
  // Must stay declared after dir_, whose path its initializer reads.
  ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
};

TEST_F(DictionaryFileTest, RoundTripKeepsOrderAndWritesNonAsciiAsIs) {
  LogCapture log("talvix.core.dictionary");
  const CorrectionMap map = map_of({{"zurich", "Zürich"}, {"teh", "the"}, {"привет", "Привет"}});
  dictionary::save(map);
  // The order is that of insertion; sorted keys would put "teh" first.
  EXPECT_EQ(testing::read_text(file()), "{\n  \"zurich\": \"Zürich\",\n  \"teh\": \"the\",\n  \"привет\": \"Привет\"\n}");
  EXPECT_EQ(dictionary::load(), map);

  dictionary::save(CorrectionMap{});
  EXPECT_EQ(testing::read_text(file()), "{}");
  EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr("[warning]")));
}

TEST_F(DictionaryFileTest, UnusableFilesLoadAsAnEmptyMap) {
  {
    LogCapture log("talvix.core.dictionary");
    EXPECT_TRUE(dictionary::load().empty()) << "missing file";
    // Valid JSON of the wrong kind gives an empty map silently, unlike the broken JSON further
    // down, which is logged.
    write_file("[\"teh\", \"the\"]");
    EXPECT_TRUE(dictionary::load().empty());
    EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr("[warning]"))) << "an array is not worth a warning";
  }
  LogCapture log("talvix.core.dictionary");
  write_file("{\"teh\": \"the\",");
  EXPECT_TRUE(dictionary::load().empty());
  EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to load dictionary: "));
  EXPECT_EQ(testing::read_text(file()), "{\"teh\": \"the\",") << "only the next save overwrites it";
}

TEST_F(DictionaryFileTest, HandEditedValuesBecomeText) {
  // Values that are not strings are kept as their JSON text, so null becomes the word "null"
  // rather than a dropped entry.
  write_file(R"({"one": 1, "yes": true, "none": null, "word": "Word"})");
  EXPECT_EQ(dictionary::load(), map_of({{"one", "1"}, {"yes", "true"}, {"none", "null"}, {"word", "Word"}}));
}

TEST_F(DictionaryFileTest, FailedSaveIsLoggedNotThrown) {
  // A regular file takes the directory's name, so the save cannot create its path, whatever
  // permissions the test runs with.
  testing::write_text(dir_.path() / "Talvix", "a file where the directory should be");
  LogCapture log("talvix.core.dictionary");
  dictionary::save(map_of({{"a", "b"}}));
  EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to save dictionary: "));
}

}  // namespace
}  // namespace talvix
