/*
 * Exercises the usage counters in memory, where a transcription or an error adds to a session
 * figure and a lifetime figure, and on disk, where stats::load and stats::save carry the lifetime
 * across a restart. The in-memory tests build a Stats from a StatsRecord, change it through the
 * free functions and read it back with snapshot(). The file tests point XDG_DATA_HOME at a
 * temporary directory, so that load and save work on a stats.json of the test's own, and they
 * expect a damaged file or a failed write to end in a logged warning, not an exception.
 */
#include "core/records/stats.h"

#include <chrono>
#include <regex>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/json_io.h"
#include "test_support.h"

namespace talvix {
namespace {

using ::testing::HasSubstr;
using json_io::Json;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// Gives the key under which a transcription made now is counted. The day is the UTC one, which can
// differ from the local date around midnight.
std::string today_utc() {
  return fmt::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

TEST(StatsRecordTest, TranscriptionsAndErrorsAddUpForTheSessionAndTheLifetime) {
  // The lifetime figures start above zero and the session figures at zero, so a mix-up of the two
  // shows: 50 + 7 + 3 = 60 words in total against 10 in the session, and 1.5 + 2.5 + 1.0 = 5.0
  // seconds against 3.5.
  Stats stats(StatsRecord{.total_transcriptions = 5, .total_words = 50, .total_audio_secs = 1.5, .total_errors = 1});
  stats::record_transcription(stats, 7, 2.5);
  stats::record_transcription(stats, 3, 1.0);
  stats::record_error(stats);

  const StatsRecord record = stats.snapshot();
  EXPECT_EQ(record.session_transcriptions, 2);
  EXPECT_EQ(record.session_words, 10);
  EXPECT_DOUBLE_EQ(record.session_audio_secs, 3.5);
  EXPECT_EQ(record.session_errors, 1);
  EXPECT_EQ(record.total_transcriptions, 7);
  EXPECT_EQ(record.total_words, 60);
  EXPECT_DOUBLE_EQ(record.total_audio_secs, 5.0);
  EXPECT_EQ(record.total_errors, 2);
  EXPECT_EQ(record.daily_counts, (std::map<std::string, std::int64_t>{{today_utc(), 2}}));

  stats::reset_lifetime(stats);
  const StatsRecord reset = stats.snapshot();
  EXPECT_EQ(reset.total_transcriptions + reset.total_words + reset.total_errors, 0);
  EXPECT_EQ(reset.total_audio_secs, 0.0);
  EXPECT_TRUE(reset.daily_counts.empty());
  EXPECT_EQ(reset.session_transcriptions, 2) << "the session figures stay";
}

TEST(StatsRecordTest, KeepsAtMostAYearOfDaysDroppingTheOldest) {
  StatsRecord record;
  auto day = std::chrono::sys_days{std::chrono::year{2000} / 1 / 1};
  // Fills the record up to the limit, so that today's entry is one day too many and 2000-01-01 has
  // to go. The keys are ISO dates, whose text order is their date order, so the map's first entry
  // is the oldest day.
  for (std::size_t i = 0; i < stats::MAX_DAYS; ++i, day += std::chrono::days{1}) {
    record.daily_counts[fmt::format("{:%Y-%m-%d}", std::chrono::sys_seconds{day})] = 1;
  }
  Stats stats(record);
  stats::record_transcription(stats, 1, 1.0);
  const auto days = stats.snapshot().daily_counts;
  EXPECT_EQ(days.size(), stats::MAX_DAYS);
  EXPECT_EQ(days.count("2000-01-01"), 0u);
  EXPECT_EQ(days.begin()->first, "2000-01-02");
  EXPECT_EQ(days.at(today_utc()), 1);
}

class StatsFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "Talvix" / "stats.json"; }
  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    testing::write_text(file(), text);
  }

  // Declared before data_home_, which takes its path from it. Members are destroyed in reverse
  // order, so the directory outlives the variable that points to it.
  TempDir dir_;
  ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
};

TEST_F(StatsFileTest, RestartKeepsTheLifetimeAndStartsANewSession) {
  Stats stats(stats::load());
  stats::record_transcription(stats, 4, 2.0);
  stats::save(stats);
  const Json saved = json_io::read_file(file());
  std::vector<std::string> keys;
  for (const auto& [key, value] : saved.items()) keys.push_back(key);
  // Compared as a list, so the order counts too: sorted members would put daily_counts first.
  EXPECT_EQ(keys, (std::vector<std::string>{"total_transcriptions", "total_words", "total_audio_secs", "total_errors",
                                            "session_transcriptions", "session_words", "session_audio_secs",
                                            "session_errors", "session_start", "daily_counts"}));
  // A whole number of seconds keeps its decimal point in the file.
  EXPECT_THAT(testing::read_text(file()), HasSubstr("\"total_audio_secs\": 2.0,"));

  const StatsRecord reloaded = stats::load();
  EXPECT_EQ(reloaded.total_transcriptions, 1);
  EXPECT_EQ(reloaded.total_words, 4);
  EXPECT_EQ(reloaded.daily_counts.at(today_utc()), 1);
  // The saved session had one transcription; a load has to start again from zero.
  EXPECT_EQ(reloaded.session_transcriptions, 0);
  EXPECT_EQ(reloaded.session_audio_secs, 0.0);
  EXPECT_TRUE(std::regex_match(reloaded.session_start,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")))
      << reloaded.session_start;
}

TEST_F(StatsFileTest, SessionFieldsAndUnknownMembersInTheFileAreNotCarriedOver) {
  write_file(R"({"total_words": 12, "session_words": 99, "session_start": "old", "extra": true,
                 "daily_counts": {"2025-03-05": 3}})");
  const StatsRecord record = stats::load();
  EXPECT_EQ(record.total_words, 12);
  EXPECT_EQ(record.session_words, 0);
  EXPECT_NE(record.session_start, "old");
  EXPECT_EQ(record.daily_counts, (std::map<std::string, std::int64_t>{{"2025-03-05", 3}}));
  stats::save(Stats(record));
  EXPECT_FALSE(json_io::read_file(file()).contains("extra"));
}

// Years of counts are not replaced by the save at exit: the damaged file is set aside first.
TEST_F(StatsFileTest, DamagedFileGivesDefaultsWithAWarningAndIsSetAside) {
  // The cases are cut-off JSON, a list at the top level, text in place of a count, a list in place
  // of the day map, and a number far too large for a 64-bit count.
  for (const std::string damaged : {"{\"total_words\": 3", "[1, 2]", "{\"total_words\": \"many\"}",
                                    "{\"daily_counts\": [\"2025-01-01\"]}", "{\"total_words\": 5.12e77}"}) {
    // Copies from the previous round would spoil the count of exactly one below.
    for (const auto& copy : testing::set_aside_copies(file())) std::filesystem::remove(copy);
    write_file(damaged);
    LogCapture log("talvix.core.stats");
    const StatsRecord record = stats::load();
    EXPECT_EQ(record.total_words, 0) << damaged;
    EXPECT_EQ(log.count("[warning]"), 1) << damaged;
    EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to load stats (")) << damaged;
    EXPECT_THAT(log.text(), HasSubstr(") — using defaults")) << damaged;
    // This save writes a new stats.json; the copy set aside must still hold the damaged text
    // unchanged.
    stats::save(Stats(record));
    const auto aside = testing::set_aside_copies(file());
    ASSERT_EQ(aside.size(), 1u) << damaged;
    EXPECT_EQ(testing::read_text(aside[0]), damaged);
  }
}

TEST_F(StatsFileTest, FailedSaveIsLoggedNotThrown) {
  // A plain file takes the directory's name, so the directory for stats.json cannot be created and
  // the save has to fail.
  testing::write_text(dir_.path() / "Talvix", "a file where the directory should be");
  LogCapture log("talvix.core.stats");
  stats::save(Stats());
  EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to save stats: "));
}

}  // namespace
}  // namespace talvix
