/*
 * Exercises HistoryStore, which keeps transcripts newest first in memory and in history.json, and
 * the timestamp and entry parsing its loading relies on. A store reads its file on another thread
 * and calls back when done; open() waits for that call, so tests see the loaded entries at once.
 * Adding or removing changes the list immediately and leaves a save pending, which is written
 * after a delay, by flush() or when the store is destroyed. The default delay here is an hour, so
 * the file changes at moments the test chooses.
 */
#include "core/records/history.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/log.h"
#include "test_support.h"

namespace talvix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::LogCapture;
using testing::TempDir;
using json_io::Json;

constexpr const char* LOGGER = "talvix.ui.components.transcript_panel";
constexpr auto NEVER = std::chrono::hours(1);  // the debounce never fires by itself

std::vector<std::string> texts(const std::vector<TranscriptEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) result.push_back(entry.text);
  return result;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  // The lines about loaded and saved entries are logged at debug level and would be missing at
  // info. The logger is shared by the whole process, so TearDown sets the level back.
  void SetUp() override { log::get(LOGGER)->set_level(spdlog::level::debug); }
  void TearDown() override { log::get(LOGGER)->set_level(spdlog::level::info); }

  std::filesystem::path file() const { return dir_.path() / "history.json"; }

  void write_entries(int count) {
    Json array = Json::array();
    // The file runs from newest to oldest, so t0 is the newest entry and the highest number the
    // first to go when a limit applies.
    for (int i = 0; i < count; ++i) {
      array.push_back({{"text", "t" + std::to_string(i)}, {"timestamp", "2024-01-01T10:00:00"}, {"word_count", 1},
                       {"duration_secs", 1.5}});
    }
    json_io::write_file(file(), array);
  }

  // A store whose file has been read.
  std::unique_ptr<HistoryStore> open(int max_entries = DEFAULT_HISTORY_MAX_ENTRIES,
                                     std::chrono::milliseconds save_delay = NEVER) {
    return open_in(dir_.path(), max_entries, save_delay);
  }

  static std::unique_ptr<HistoryStore> open_in(const std::filesystem::path& dir, int max_entries,
                                               std::chrono::milliseconds save_delay) {
    std::promise<void> loaded;
    auto store = std::make_unique<HistoryStore>(dir, max_entries, [&loaded] { loaded.set_value(); }, save_delay);
    // The constructor returns before the file has been read. Without this wait a test could look
    // at an empty list, or add an entry before the old ones are in.
    EXPECT_EQ(loaded.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return store;
  }

  TempDir dir_;
};

TEST(LocalTimestampTest, ReadsIsoDatesAndWritesThemBack) {
  // Fractions are filled up or cut to six digits and not rounded: .5 becomes .500000 and .1234567
  // becomes .123456. Z is written as +00:00, an offset without a colon gains one, and a date alone
  // means midnight.
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"2024-03-05", "2024-03-05T00:00:00"},
      {"2024-03-05T09:07", "2024-03-05T09:07:00"},
      {"2024-03-05T09:07:03", "2024-03-05T09:07:03"},
      {"2024-03-05 09:07:03.5", "2024-03-05T09:07:03.500000"},
      {"2024-03-05T09:07:03.1234567", "2024-03-05T09:07:03.123456"},
      {"2024-03-05T09:07:03.000120+05:30", "2024-03-05T09:07:03.000120+05:30"},
      {"2024-03-05T09:07:03Z", "2024-03-05T09:07:03+00:00"},
      {"2024-03-05T09:07:03-0130", "2024-03-05T09:07:03-01:30"},
      {"2024-02-29T23:59:59", "2024-02-29T23:59:59"},
  };
  for (const auto& c : cases) {
    const auto parsed = LocalTimestamp::parse_iso(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->iso(), c.written) << c.text;
  }
  // Among these are a 29 February outside a leap year, hour 24, and an offset behind a bare date,
  // which needs a time before it.
  for (const char* bad : {"", "yesterday", "2024-3-05", "2023-02-29", "2024-13-01", "2024-03-05T24:00",
                          "2024-03-05T09:60", "2024-03-05T09:07:03.", "2024-03-05T09:07:03+", "2024-03-05X10:00",
                          "2024-03-05+01:00", "2024-03-05T09:07:03 trailing"}) {
    EXPECT_FALSE(LocalTimestamp::parse_iso(bad).has_value()) << bad;
  }
  // The time of day is cut as well: 21:07:59.999 stays 21:07 and does not become 21:08.
  EXPECT_EQ(LocalTimestamp::parse_iso("2024-03-05T21:07:59.999")->time_of_day(), "21:07");
}

TEST(LocalTimestampTest, AWholeSecondIsWrittenWithNineteenCharacters) {
  LocalTimestamp stamp = LocalTimestamp::now();
  stamp.microsecond = 0;
  // Nineteen characters are the date, the T and the time to the second; a dot and six digits make
  // 26. Both also show that now() carries no offset, which would add to the length.
  EXPECT_EQ(stamp.iso().size(), 19u);
  stamp.microsecond = 1;
  EXPECT_EQ(stamp.iso().size(), 26u);
}

TEST(TranscriptEntryTest, ValuesThatAreNotNumbersFailTheConversion) {
  // 1e30 is a number but fits no integer, and "nan" is refused although number parsers commonly
  // accept the word. Digits in quotes are not among these: a duration of "12" loads as 12.0.
  for (const char* text : {R"({"word_count": "three"})", R"({"word_count": null})", R"({"word_count": [1]})",
                           R"({"word_count": 1e30})", R"({"duration_secs": "slow"})", R"({"duration_secs": "nan"})",
                           R"({"duration_secs": {}})", R"({"text": 5})"}) {
    EXPECT_THROW(TranscriptEntry::from_dict(Json::parse(text)), std::invalid_argument) << text;
  }
}

TEST(TranscriptEntryTest, AMissingOrUnreadableTimestampBecomesTheTimeOfLoading) {
  for (const char* text : {R"({})", R"({"timestamp": ""})", R"({"timestamp": 42})", R"({"timestamp": "noon"})"}) {
    const std::string before = LocalTimestamp::now().iso();
    const TranscriptEntry entry = TranscriptEntry::from_dict(Json::parse(text));
    const std::string after = LocalTimestamp::now().iso();
    // ISO text with fields of fixed width sorts in the order of the times, so comparing strings is
    // enough to place the entry between the two moments.
    EXPECT_GE(entry.timestamp.iso(), before) << text;
    EXPECT_LE(entry.timestamp.iso(), after) << text;
    EXPECT_EQ(entry.text, "");
    EXPECT_EQ(entry.word_count, 0);
    EXPECT_EQ(entry.duration_secs, 0.0);
  }
}

TEST_F(HistoryStoreTest, WritesTheFileFormatExactly) {
  // The third entry shows what loading forgives: a space for the T, a comma before the fraction,
  // 7.9 words cut to 7, a duration in quotes, and an unknown member that is not written back.
  testing::write_text(file(), R"([
    {"text": "caf\u00e9 \ud83d\ude00 \"hi\"\nline", "timestamp": "2024-03-05T09:07:03", "word_count": 3,
     "duration_secs": 2.304},
    {"text": "second", "timestamp": "2024-03-05T09:07:03.000120+05:30", "duration_secs": 0},
    {"timestamp": "2023-12-31 23:59:59,5", "word_count": 7.9, "duration_secs": "12", "extra": true},
    {"text": "drop me", "timestamp": "2024-01-01T00:00:00"}
  ])");
  auto store = open();
  ASSERT_EQ(store->size(), 4u);
  // Removing the oldest entry leaves a save pending, so that the flush has something to write;
  // loading alone changes nothing.
  ASSERT_TRUE(store->remove(store->newest(4)[3]));
  store->flush();
  EXPECT_EQ(testing::read_text(file()), R"([
  {
    "text": "caf\u00e9 \ud83d\ude00 \"hi\"\nline",
    "timestamp": "2024-03-05T09:07:03",
    "word_count": 3,
    "duration_secs": 2.304
  },
  {
    "text": "second",
    "timestamp": "2024-03-05T09:07:03.000120+05:30",
    "word_count": 0,
    "duration_secs": 0.0
  },
  {
    "text": "",
    "timestamp": "2023-12-31T23:59:59.500000",
    "word_count": 7,
    "duration_secs": 12.0
  }
])");
  EXPECT_EQ(store->newest(1)[0].time_str(), "09:07");
}

TEST_F(HistoryStoreTest, AnEmptyHistoryIsWrittenAsAnEmptyArray) {
  write_entries(1);
  auto store = open();
  ASSERT_TRUE(store->remove(store->newest(1)[0]));
  store->flush();
  EXPECT_EQ(testing::read_text(file()), "[]");
}

TEST_F(HistoryStoreTest, LoadKeepsTheObjectsOfAnArrayAndSetsAsideWhatItCannotRead) {
  // A parser that calls itself for each bracket could run out of stack at 200000 levels. The load
  // has to end in an ordinary failure instead.
  const std::string deeply_nested = R"([{"text": )" + std::string(200000, '[') + std::string(200000, ']') + "}]";
  const struct {
    const char* name;
    std::string contents;
    std::vector<std::string> loaded;
    bool warns;
    bool set_aside;
  } cases[] = {
      {"array", R"([1, "two", null, {"text": "a"}, [], {"text": "b"}])", {"a", "b"}, false, false},
      {"object", R"({"text": "a"})", {}, false, true},
      {"string", R"("history")", {}, false, true},
      {"word count that is a word", R"([{"text": "a"}, {"text": "b", "word_count": "many"}])", {}, true, true},
      {"invalid json", R"([{"text": "a"})", {}, true, true},
      {"invalid utf-8", "[{\"text\": \"\xff\xfe\"}]", {}, true, true},
      {"deeply nested", deeply_nested, {}, true, true},
  };
  for (const auto& c : cases) {
    // A directory for each case, so that the copies set aside do not add up from one to the next.
    TempDir dir;
    testing::write_text(dir.path() / "history.json", c.contents);
    LogCapture log(LOGGER);
    auto store = open_in(dir.path(), DEFAULT_HISTORY_MAX_ENTRIES, NEVER);
    EXPECT_EQ(texts(store->newest(100)), c.loaded) << c.name;
    if (c.warns) EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to load history: ")) << c.name;
    else EXPECT_THAT(log.text(), Not(HasSubstr("Failed to load history"))) << c.name;
    const auto aside = testing::set_aside_copies(dir.path() / "history.json");
    if (c.set_aside) {
      ASSERT_EQ(aside.size(), 1u) << c.name;
      EXPECT_EQ(testing::read_text(aside[0]), c.contents) << c.name;
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "history.json")) << c.name;
    } else {
      EXPECT_TRUE(aside.empty()) << c.name;
    }
  }
}

TEST_F(HistoryStoreTest, AMissingFileGivesAnEmptyHistoryQuietly) {
  LogCapture log(LOGGER);
  auto store = open();
  EXPECT_TRUE(store->is_loaded());
  EXPECT_EQ(store->size(), 0u);
  // The level is debug in these tests, so the empty text rules out debug lines too.
  EXPECT_EQ(log.text(), "");
}

TEST_F(HistoryStoreTest, AFileThatFailedToLoadIsNotReplacedByTheNextSave) {
  testing::write_text(file(), "[{\"text\": \"precious\", \"word_count\": \"x\"}]");
  auto store = open();
  ASSERT_TRUE(store->add("new"));
  store->flush();
  // Nothing of the failed file enters the list, not even the text that could be read. The save
  // therefore writes "new" alone, which is why the old file has to be moved away first.
  EXPECT_EQ(texts(store->newest(10)), std::vector<std::string>{"new"});
  EXPECT_THAT(testing::read_text(file()), HasSubstr("\"new\""));
  const auto aside = testing::set_aside_copies(file());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(testing::read_text(aside[0]), HasSubstr("precious"));
}

TEST_F(HistoryStoreTest, AHundredMegabyteFileThatIsNotAHistoryIsSetAside) {
  // Opens an array and a string and closes neither, so the damage shows only at the end, after
  // about a hundred million characters of one token that an error message might quote.
  std::string contents = "[\"";
  contents.append(100u << 20, 'a');
  testing::write_text(file(), contents);
  LogCapture log(LOGGER);
  auto store = open();
  EXPECT_EQ(store->size(), 0u);
  EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to load history: "));
  // The message does not quote the damaged file at length.
  EXPECT_LT(log.text().size(), 2000u);
  EXPECT_EQ(testing::set_aside_copies(file()).size(), 1u);
}

TEST_F(HistoryStoreTest, TheFileIsReadOffTheCallersThread) {
  write_entries(3);
  std::promise<std::thread::id> reader;
  // The callback runs on the thread that read the file, and only after the entries are in place,
  // so the size can be checked without further waiting.
  HistoryStore store(dir_.path(), DEFAULT_HISTORY_MAX_ENTRIES, [&reader] { reader.set_value(std::this_thread::get_id()); });
  EXPECT_NE(reader.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(store.size(), 3u);
}

TEST_F(HistoryStoreTest, TheDefaultLimitKeepsTheNewestTenThousand) {
  write_entries(12000);
  LogCapture log(LOGGER);
  auto store = open();
  ASSERT_EQ(store->size(), 10000u);
  // Of t0 to t11999 the first 10000 stay. The added entry then pushes out t9999, which leaves
  // t9998 as the last one saved.
  EXPECT_EQ(store->newest(1)[0].text, "t0");
  EXPECT_THAT(log.text(), HasSubstr("[debug] Loaded 10000 history entries"));
  ASSERT_TRUE(store->add("newest"));
  store->flush();
  const Json saved = json_io::read_file(file());
  ASSERT_EQ(saved.size(), 10000u);
  EXPECT_EQ(saved.front()["text"], "newest");
  EXPECT_EQ(saved.back()["text"], "t9998");
}

TEST_F(HistoryStoreTest, TheLimitInForceDropsTheOldestOnAdd) {
  // With a limit of 3 the fourth entry pushes out t2. Zero and negative values mean no limit, not
  // an empty history.
  const struct {
    int limit;
    std::vector<std::string> after_add;
  } cases[] = {
      {3, {"new", "t0", "t1"}},
      {0, {"new", "t0", "t1", "t2"}},
      {-1, {"new", "t0", "t1", "t2"}},
  };
  for (const auto& c : cases) {
    // Has to be written anew each time, because the store of the round before saves its own
    // entries as it goes out of scope.
    write_entries(3);
    auto store = open(c.limit);
    ASSERT_TRUE(store->add("new"));
    EXPECT_EQ(texts(store->newest(10)), c.after_add) << c.limit;
  }
  // A limit lowered while running takes effect at the next change.
  write_entries(3);
  auto store = open(0);
  store->set_max_entries(2);
  ASSERT_TRUE(store->add("new"));
  EXPECT_EQ(texts(store->newest(10)), (std::vector<std::string>{"new", "t0"}));
}

TEST_F(HistoryStoreTest, ChangesCloseTogetherAreWrittenOnce) {
  LogCapture log(LOGGER);
  auto store = open();
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(store->add(text, 1, 0.5));
  EXPECT_TRUE(store->save_pending());
  EXPECT_FALSE(std::filesystem::exists(file()));
  store->flush();
  EXPECT_FALSE(store->save_pending());
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("[debug] History saved (3 entries)"));
  // Finding the same position from both ends means that the text occurs once; that it occurs at
  // all was checked just before.
  EXPECT_EQ(text.find("History saved"), text.rfind("History saved"));
  EXPECT_EQ(json_io::read_file(file()).size(), 3u);
}

TEST_F(HistoryStoreTest, TheDebouncedSaveRunsByItself) {
  auto store = open(DEFAULT_HISTORY_MAX_ENTRIES, std::chrono::milliseconds(10));
  ASSERT_TRUE(store->add("hello", 1, 0.5));
  // Polls for up to 10 s, a thousand times the delay, and goes on as soon as the file appears.
  for (int i = 0; i < 1000 && !std::filesystem::exists(file()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(json_io::read_file(file())[0]["text"], "hello");
}

TEST_F(HistoryStoreTest, APendingSaveIsWrittenWhenTheStoreGoes) {
  // The store is a temporary, destroyed at the end of this statement with its hour of delay still
  // to run, so only its destructor can have written the file.
  open()->add("last words");
  EXPECT_EQ(json_io::read_file(file())[0]["text"], "last words");
}

TEST_F(HistoryStoreTest, BlankTranscriptsAreNotAdded) {
  auto store = open();
  EXPECT_FALSE(store->add(""));
  // U+3000 is the ideographic space, so blankness is not limited to ASCII characters.
  EXPECT_FALSE(store->add(" \n\t \r\n\u3000"));
  EXPECT_EQ(store->size(), 0u);
  EXPECT_FALSE(store->save_pending());
}

TEST_F(HistoryStoreTest, AddPutsANewEntryInFront) {
  write_entries(1);
  auto store = open();
  const std::string before = LocalTimestamp::now().iso();
  ASSERT_TRUE(store->add("fresh", 2, 1.25));
  const TranscriptEntry added = store->newest(1)[0];
  EXPECT_EQ(added.text, "fresh");
  EXPECT_EQ(added.word_count, 2);
  EXPECT_EQ(added.duration_secs, 1.25);
  EXPECT_GE(added.timestamp.iso(), before);
  EXPECT_EQ(texts(store->newest(10)), (std::vector<std::string>{"fresh", "t0"}));
}

TEST_F(HistoryStoreTest, DeleteRemovesTheFirstEqualEntryOnly) {
  write_entries(2);
  auto store = open();
  const TranscriptEntry first = store->newest(1)[0];
  // Entries are matched by value and not by position, so a copy taken earlier is enough to name
  // the one to remove. The second attempt finds no equal entry and returns false.
  EXPECT_TRUE(store->remove(first));
  EXPECT_TRUE(store->save_pending());
  EXPECT_FALSE(store->remove(first));
  EXPECT_EQ(texts(store->newest(10)), std::vector<std::string>{"t1"});
}

TEST_F(HistoryStoreTest, ClearCancelsThePendingSave) {
  write_entries(2);
  auto store = open();
  ASSERT_TRUE(store->add("new"));
  store->clear();
  EXPECT_EQ(store->size(), 0u);
  EXPECT_FALSE(store->save_pending());
  // Destroying the store would write a pending save. As clear() cancelled it, the file keeps the
  // two entries from the start, without "new" and not emptied.
  store.reset();
  EXPECT_EQ(json_io::read_file(file()).size(), 2u);
}

TEST_F(HistoryStoreTest, ClearAndSaveWritesTheEmptyHistoryAtOnce) {
  write_entries(2);
  auto store = open();
  ASSERT_TRUE(store->add("new"));
  // Unlike clear(), which leaves the file alone, this has to bring the empty list to disk as well.
  store->clear_and_save();
  EXPECT_EQ(store->size(), 0u);
  store->flush();
  EXPECT_EQ(json_io::read_file(file()), Json::array());
}

TEST_F(HistoryStoreTest, ListenersHearEveryChangeUntilTheyUnsubscribe) {
  write_entries(1);
  auto store = open();
  int heard = 0;
  const int id = store->subscribe([&heard] { ++heard; });

  const TranscriptEntry older = store->newest(1)[0];
  ASSERT_TRUE(store->add("new"));
  EXPECT_FALSE(store->add("   "));
  ASSERT_TRUE(store->remove(older));
  EXPECT_FALSE(store->remove(older));
  store->clear();
  // The three are the add, the successful removal and the clear. The blank text and the second
  // removal changed nothing and are not announced.
  EXPECT_EQ(heard, 3);

  store->unsubscribe(id);
  ASSERT_TRUE(store->add("unheard"));
  EXPECT_EQ(heard, 3);
}

TEST_F(HistoryStoreTest, AnUnusableDataDirectoryIsReportedAndTheEntriesKept) {
  // A plain file in the directory's place makes both the reading and the writing fail, whatever
  // rights the test runs with.
  const auto blocked = dir_.path() / "not-a-directory";
  testing::write_text(blocked, "");
  LogCapture log(LOGGER);
  auto store = open_in(blocked, DEFAULT_HISTORY_MAX_ENTRIES, NEVER);
  ASSERT_TRUE(store->add("kept"));
  store->flush();
  EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to load history: "));
  EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to save history: "));
  EXPECT_EQ(texts(store->newest(10)), std::vector<std::string>{"kept"});
  // The next change schedules another attempt.
  ASSERT_TRUE(store->add("again"));
  EXPECT_TRUE(store->save_pending());
}

TEST(HistoryPolicyTest, KeepsTheFirstItemsUpToAPositiveLimit) {
  // Limits at or above the length change nothing, and neither do zero and negative ones; 2 keeps
  // the two in front, which in a history are the newest.
  const std::vector<int> items{1, 2, 3, 4};
  EXPECT_EQ(apply_history_policy(items, 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(apply_history_policy(items, 4), items);
  EXPECT_EQ(apply_history_policy(items, 10), items);
  EXPECT_EQ(apply_history_policy(items, 0), items);
  EXPECT_EQ(apply_history_policy(items, -5), items);
  // The policy only counts and does not look into the items, so it works on raw JSON as it does on
  // numbers, and two equal objects are not merged.
  EXPECT_EQ(apply_history_policy(std::vector<Json>{Json::object(), Json::object()}, 1).size(), 1u);
}

}  // namespace
}  // namespace talvix
