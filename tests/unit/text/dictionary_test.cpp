/*
 * Follows corrections from the map to the disk. dictionary::apply() runs a CorrectionMap over a
 * text, SharedCorrections lets the map be exchanged while other threads apply it, load() and
 * save() keep it in dictionary.json, and DictionaryKeeper queues that file work. The order of
 * entries matters throughout, because each correction works on the text the earlier ones left. The
 * file tests share a fixture that points XDG_DATA_HOME at a temporary directory, so the user's own
 * dictionary is not touched.
 */
#include "core/text/dictionary.h"
#include "core/text/dictionary_keeper.h"

#include <atomic>
#include <future>
#include <random>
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

// The order of the list is the order in which the corrections run. A wrong form given twice keeps
// its first place and takes the last right form.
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

// A match must begin and end at a change between word and non-word characters, like \b in a
// regular expression. So "a.m." does not match in "8 a.m. today", where a blank follows the full
// stop, but it does in "8 a.m.x", where a letter follows.
TEST(DictionaryApplyTest, MatchesWholeWordsIgnoringCaseAndCarriesTheMatchCaseOver) {
  // The case of the match shapes the right form: "TEH" gives "THE", "Teh" gives "The", and a mixed
  // "tEH" gives the right form as written. In the chained case "a b" first becomes "b b" and then
  // "c c"; with the two entries in the other order it ends as "b c".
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
      {"a later correction matches what an earlier one wrote", map_of({{"nu", "new york"}, {"new york", "NYC"}}),
       "nu is big", "NYC is big"},
      {"an earlier correction never sees what a later one wrote", map_of({{"b", "c"}, {"a", "b"}}), "a b", "b c"},
      {"map order decides between a phrase and its word", map_of({{"new", "old"}, {"new york", "NYC"}}),
       "new york", "old york"},
      {"the phrase first", map_of({{"new york", "NYC"}, {"new", "old"}}), "new york, new", "NYC, old"},
      {"wrong forms equal but for case run in map order", map_of({{"Teh", "the"}, {"teh", "tea"}}), "teh TEH",
       "the THE"},
      {"phrase across punctuation and blanks", map_of({{"e. g", "for example"}}), "as e. g here", "as for example here"},
  };
  for (const auto& c : cases) EXPECT_EQ(dictionary::apply(c.text, c.map), c.expected) << c.what;
  EXPECT_EQ(dictionary::apply("", map_of({{"a", "b"}})), "");
  EXPECT_EQ(dictionary::apply("a", CorrectionMap{}), "a");
}

// The corrections applied one at a time, each to the text the earlier ones left: what applying
// the whole map must come to, however it finds the corrections that occur.
std::string one_by_one(std::string text, const CorrectionMap& map) {
  // With a map of one entry, no correction can influence how another is found. Matching itself is
  // still done by apply(), so this checks order and selection, while the table above checks the
  // matching rules.
  for (const auto& [wrong, right] : map) text = dictionary::apply(text, map_of({{wrong, right}}));
  return text;
}

TEST(DictionaryApplyTest, TheWholeMapDoesWhatItsCorrectionsDoOneByOne) {
  // Few short pieces, so that wrong forms overlap, chain and nest in every way.
  const std::vector<std::string> pieces{"a", "b", "ab", "a b", "B", "b.", ".a", "ä", "", "A B"};
  const std::vector<std::string> glue{" ", "", ". ", "-", "b"};
  // The fixed seed repeats the same rounds in each run, so the round number in a failure message
  // is enough to find it again.
  std::mt19937 random(7);
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 2000; ++round) {
    CorrectionMap map;
    // Between 1 and 6 entries are set, but the map may end up smaller, since a wrong form drawn
    // twice replaces its first entry. The empty piece can be drawn as a wrong form too.
    for (int i = 0, n = 1 + static_cast<int>(random() % 6); i < n; ++i) map.set(pick(pieces), pick(pieces));
    std::string text;
    // Between 0 and 7 pieces, so the empty text also occurs. The glue "b" joins pieces without a
    // word boundary.
    for (int i = 0, n = static_cast<int>(random() % 8); i < n; ++i) text += pick(pieces) + pick(glue);
    ASSERT_EQ(dictionary::apply(text, map), one_by_one(text, map)) << "text '" << text << "', round " << round;
  }
}

TEST(DictionaryApplyTest, HostileEntriesNeitherCrashNorBlowUp) {
  std::string transcript;
  for (int i = 0; i < 1000; ++i) transcript += "word" + std::to_string(i % 50) + " ";
  CorrectionMap map;
  // Longer than the whole transcript, which has 6800 characters.
  map.set(std::string(10000, 'w'), "x");
  // Only 50 of these 10,000 corrections occur in the text. Many wrong forms begin with another
  // one, as "word10" does with "word1", and must still match as whole words only.
  for (int i = 0; i < 10000; ++i) map.set("word" + std::to_string(i), "w" + std::to_string(i));
  const std::string corrected = dictionary::apply(transcript, map);
  EXPECT_THAT(corrected, ::testing::StartsWith("w0 w1 w2 "));
}

TEST(CorrectionMapTest, KeepsInsertionOrderAndReplacesInPlace) {
  CorrectionMap map = map_of({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // Setting a known wrong form changes its value in place. An erased one has lost its place: "b"
  // was second and, when set again below, comes last.
  map.set("a", "4");
  EXPECT_EQ(map.entries(), (std::vector<CorrectionMap::Entry>{{"a", "4"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_TRUE(map.erase("b"));
  EXPECT_FALSE(map.erase("b"));
  map.set("b", "5");
  EXPECT_EQ(map.entries(), (std::vector<CorrectionMap::Entry>{{"a", "4"}, {"c", "3"}, {"b", "5"}}));
  // ASSERT, because the next check reads through the pointer.
  ASSERT_NE(map.find("c"), nullptr);
  EXPECT_EQ(*map.find("c"), "3");
  EXPECT_EQ(map.find("z"), nullptr);
}

TEST(SharedCorrectionsTest, ATranscriptSeesTheWholeOldOrTheWholeNewMap) {
  const CorrectionMap first = map_of({{"a", "x"}, {"b", "x"}, {"c", "x"}});
  const CorrectionMap second = map_of({{"a", "y"}, {"b", "y"}, {"c", "y"}});
  SharedCorrections live(first);
  const auto held = live.snapshot();
  // The change must go into a new map, as the snapshot taken above still has to show the old one.
  live.set("d", "z");
  EXPECT_EQ(*held, first) << "a snapshot never changes under its holder";
  EXPECT_EQ(dictionary::apply("a d", live), "x z");

  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The two maps differ in all three right forms, so a result such as "x y x" would show that
    // the map changed in the middle of one apply(). The reader goes on until the writer sets done,
    // which keeps the two overlapping.
    for (int i = 0; i < 2000; ++i) live.replace(i % 2 ? first : second);
    done = true;
  });
  int mixed = 0;
  while (!done) {
    const std::string result = dictionary::apply("a b c", live);
    if (result != "x x x" && result != "y y y") ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
}

TEST(SharedCorrectionsTest, EveryChangeIsAppliedFromTheNextTranscriptOn) {
  SharedCorrections live(map_of({{"teh", "the"}}));
  EXPECT_EQ(dictionary::apply("teh", live), "the");
  live.replace(map_of({{"teh", "tea"}}));
  EXPECT_EQ(dictionary::apply("teh", live), "tea");
  live.set("cat", "dog");
  EXPECT_EQ(dictionary::apply("teh cat", live), "tea dog");
  const auto before = live.snapshot();
  live.replace(map_of({{"teh", "tea"}, {"cat", "dog"}}));
  // Compares the snapshots themselves and not the maps they point to, so replacing a map with an
  // equal one must keep the current snapshot.
  EXPECT_EQ(live.snapshot(), before) << "an equal map is no change";
}

class DictionaryFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "Talvix" / "dictionary.json"; }
  // The directory must exist, or the iterator throws. Only the start of the name is compared;
  // whatever follows the hyphen is left open.
  std::vector<std::filesystem::path> set_aside_files() const {
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(file().parent_path())) {
      if (item.path().filename().string().starts_with("dictionary.json.unreadable-")) found.push_back(item.path());
    }
    return found;
  }
  void write_file(const std::string& text) {
    // The Talvix directory does not exist in a fresh temporary directory.
    std::filesystem::create_directories(file().parent_path());
    testing::write_text(file(), text);
  }

  TempDir dir_;
  // Built from dir_, which must therefore be declared before it.
  ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
};

TEST_F(DictionaryFileTest, RoundTripKeepsOrderAndWritesNonAsciiAsIs) {
  LogCapture log("talvix.core.dictionary");
  const CorrectionMap map = map_of({{"zurich", "Zürich"}, {"teh", "the"}, {"привет", "Привет"}});
  dictionary::save(map);
  EXPECT_EQ(testing::read_text(file()), "{\n  \"zurich\": \"Zürich\",\n  \"teh\": \"the\",\n  \"привет\": \"Привет\"\n}");
  EXPECT_EQ(dictionary::load(), map);

  dictionary::save(CorrectionMap{});
  EXPECT_EQ(testing::read_text(file()), "{}");
  EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr("[warning]")));
}

TEST_F(DictionaryFileTest, AMissingFileOrOneWithoutAnObjectLoadsAsAnEmptyMapWithoutAWarning) {
  LogCapture log("talvix.core.dictionary");
  EXPECT_TRUE(dictionary::load().empty()) << "missing file";
  // Valid JSON, but not an object, so it holds no corrections. The file is moved out of the way
  // with its content intact, and a later save cannot overwrite it.
  write_file("[\"teh\", \"the\"]");
  EXPECT_TRUE(dictionary::load().empty());
  EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr("[warning]"))) << "an array is not worth a warning";
  ASSERT_EQ(set_aside_files().size(), 1u) << "but not ours to overwrite either";
  EXPECT_EQ(testing::read_text(set_aside_files()[0]), "[\"teh\", \"the\"]");
}

struct DamagedCase {
  const char* what;
  std::string bytes;
  CorrectionMap readable;
};

// The user's file is never lost: it is set aside byte for byte, what can be read from it is
// kept and written in its place, and the user's next change starts from that.
TEST_F(DictionaryFileTest, ADamagedFileIsSetAsideAndWhatCanBeReadIsKept) {
  // The object is not closed here; the cases below continue it in their own ways after six
  // complete members.
  const std::string six = R"({"a": "1", "b": "2", "c": "3", "d": "4", "e": "5", "f": "6")";
  const CorrectionMap six_read = map_of({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}});
  // Broken syntax ends the reading, so in the garbage case "h" is lost although it is well formed.
  // A list or an object as a value costs only its own member, and reading goes on to "d". Text
  // after the closing brace is ignored but still makes the file a damaged one.
  const DamagedCase cases[] = {
      {"cut off inside a member", six + R"(, "g": "se)", six_read},
      {"cut off after a comma", six + ",", six_read},
      {"garbage after six members", six + R"(, "g" "7", "h": "8"})", six_read},
      {"lists and objects as right forms", R"({"a": "1", "b": [2], "c": {"x": "3"}, "d": "4"})",
       map_of({{"a", "1"}, {"d", "4"}})},
      {"trailing text after the object", R"({"a": "1"} {"b": "2"})", map_of({{"a", "1"}})},
      {"invalid UTF-8 in a string", "{\"a\": \"1\", \"b\": \"\xff\"}", map_of({{"a", "1"}})},
      {"empty file", "", {}},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the file the previous case set aside, which would otherwise be counted again below.
    std::filesystem::remove_all(file().parent_path());
    write_file(c.bytes);
    LogCapture log("talvix.core.dictionary");
    EXPECT_EQ(dictionary::load(), c.readable);
    EXPECT_EQ(log.count("[warning]"), 1) << log.text();
    const auto aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::read_text(aside[0]), c.bytes);

    // The next start finds the readable part, and the user's next word is added to it.
    CorrectionMap next = dictionary::load();
    // The first load wrote the readable part in place of the damaged file, so this one reads a
    // sound file and gets the same map.
    EXPECT_EQ(next, c.readable);
    next.set("new", "word");
    dictionary::save(next);
    EXPECT_EQ(dictionary::load().size(), c.readable.size() + 1);
    // Neither the second load nor the save may touch the copy that was set aside.
    EXPECT_EQ(testing::read_text(aside[0]), c.bytes);
  }
}

TEST_F(DictionaryFileTest, HandWrittenJsonReadsAsItsParserReadsIt) {
  const struct {
    const char* what;
    std::string bytes;
    CorrectionMap expected;
  } cases[] = {
      {"escapes", R"({"a\"b\\c\/d": "\b\f\n\r\t", "\u00e9t\u00C9": "\ud83d\ude00"})",
       map_of({{"a\"b\\c/d", "\b\f\n\r\t"}, {"\u00e9t\u00c9", "\U0001F600"}})},
      {"one line, tabs, no blanks", "{\t\"a\":\"1\",\"b\" :\"2\"\r\n}\n", map_of({{"a", "1"}, {"b", "2"}})},
      {"a repeated key keeps its place and takes the last value", R"({"a": "1", "b": "2", "a": "3"})",
       map_of({{"a", "3"}, {"b", "2"}})},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\": \"1\"}", map_of({{"a", "1"}})},
      {"empty object", " { } ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.bytes);
    LogCapture log("talvix.core.dictionary");
    EXPECT_EQ(dictionary::load(), c.expected);
    EXPECT_EQ(log.count("[warning]"), 0) << log.text();
  }
}

TEST_F(DictionaryFileTest, HandEditedValuesBecomeText) {
  // Numbers, booleans and null become the text that stands in the file. Lists and objects are
  // dropped instead, as the damaged cases show.
  write_file(R"({"one": 1, "yes": true, "none": null, "word": "Word"})");
  EXPECT_EQ(dictionary::load(), map_of({{"one", "1"}, {"yes", "true"}, {"none", "null"}, {"word", "Word"}}));
}

TEST_F(DictionaryFileTest, FailedSaveIsLoggedNotThrown) {
  // A regular file under the directory's name makes the save fail whatever rights the test runs
  // with, which a write-protected directory would not do for root.
  testing::write_text(dir_.path() / "Talvix", "a file where the directory should be");
  LogCapture log("talvix.core.dictionary");
  dictionary::save(map_of({{"a", "b"}}));
  EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to save dictionary: "));
}

// The keeper's queue is the whole promise: a change asked for before the file has been read is
// made on what was read, and everything asked for is on disk once the keeper is gone.
TEST_F(DictionaryFileTest, TheKeeperMakesEarlyChangesOnTheLoadedMapAndWritesAllBeforeItEnds) {
  write_file(R"({"a": "1", "b": "2"})");
  SharedCorrections live;
  // Returns only after the keeper has called back from its load, so what a test asks for next is
  // certain to come after the file has been read.
  const auto loaded_keeper = [&](DictionaryKeeper& keeper) {
    std::promise<void> loaded;
    keeper.load([&] { loaded.set_value(); });
    loaded.get_future().wait();
    EXPECT_TRUE(keeper.loaded());
  };
  {
    DictionaryKeeper keeper(live);
    keeper.load({});
    // May come before the file has been read. Were it made on the still empty map, "a" and "b"
    // would be missing from the file afterwards. The end of the block destroys the keeper, which
    // has to finish its queue first, so the load() below needs no waiting.
    keeper.set("c", "3");
  }
  EXPECT_EQ(dictionary::load(), map_of({{"a", "1"}, {"b", "2"}, {"c", "3"}}));

  const CorrectionMap last = map_of({{"a", "1"}, {"d", "4"}});
  {
    DictionaryKeeper keeper(live);
    loaded_keeper(keeper);
    keeper.save(map_of({{"a", "1"}}));
    // Two saves in a row: the later map must win, both in the live corrections and on disk.
    keeper.save(last);
  }
  EXPECT_EQ(*live.snapshot(), last);
  EXPECT_EQ(dictionary::load(), last);

  {
    DictionaryKeeper keeper(live);
    loaded_keeper(keeper);
    // Every settings change hands the map back unchanged: the file is not written again.
    write_file(R"({"written": "elsewhere"})");
    // The live map already equals this one. If the keeper wrote it all the same, the text put into
    // the file above would be gone.
    keeper.save(last);
  }
  EXPECT_EQ(testing::read_text(file()), R"({"written": "elsewhere"})");
}

}  // namespace
}  // namespace talvix
