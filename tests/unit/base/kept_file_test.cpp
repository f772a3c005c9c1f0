/*
 * Puts things that are unusable as data files where the program keeps its config, dictionary,
 * stats and history, and checks how the real loaders cope. Each loader must return in time with
 * empty or default contents, log one warning and move the unusable thing aside unharmed. The
 * fixture points the XDG directories into a temporary home, so the loaders find the planted files
 * by their usual paths. Further tests take the two building blocks alone: the bounded reader,
 * which refuses such files, and the set-aside step, which renames them.
 */
#include "core/base/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/bounded_read.h"
#include "core/records/config.h"
#include "core/records/history.h"
#include "core/records/stats.h"
#include "core/text/dictionary.h"
#include "test_support.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// What a loader must never do with these is read them whole or wait on them.
struct Hostile {
  const char* name;
  // Puts it at the path; `cap` is the loader's.
  std::function<void(const fs::path& path, std::uintmax_t cap)> make;
  // Whether what was set aside is still what was put there.
  std::function<bool(const fs::path& set_aside, std::uintmax_t cap)> intact;
};

const std::vector<Hostile>& hostiles() {
  static const std::vector<Hostile> all = {
      {"a link to /dev/zero", [](const fs::path& path, std::uintmax_t) { fs::create_symlink("/dev/zero", path); },
       [](const fs::path& aside, std::uintmax_t) { return fs::is_symlink(aside) && fs::read_symlink(aside) == "/dev/zero"; }},
      {"a directory",
       [](const fs::path& path, std::uintmax_t) {
         fs::create_directory(path);
         testing::write_text(path / "inside", "kept");
       },
       [](const fs::path& aside, std::uintmax_t) { return testing::read_text(aside / "inside") == "kept"; }},
      {"a FIFO", [](const fs::path& path, std::uintmax_t) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       [](const fs::path& aside, std::uintmax_t) { return fs::is_fifo(aside); }},
      // Sparse: its size is refused before a byte of it is read.
      {"a file over the cap",
       [](const fs::path& path, std::uintmax_t cap) {
         // One byte over the cap is the smallest size that must be refused. The size is compared
         // again after the move, so a copy that was cut short would be noticed.
         testing::write_text(path, "[");
         fs::resize_file(path, cap + 1);
       },
       [](const fs::path& aside, std::uintmax_t cap) { return fs::is_regular_file(aside) && fs::file_size(aside) == cap + 1; }},
  };
  return all;
}

// Runs `load` on a thread of its own and waits a generous while; a load that waits on a FIFO is
// released by a writer that opens and closes it, so that a failing test still ends.
bool finishes(const std::function<void()>& load, const fs::path& file) {
  // The future becomes ready when the load returns or throws. An exception stays in the future, so
  // a load that throws counts as finished, and the caller has to judge the result separately.
  std::packaged_task<void()> task(load);
  auto done = task.get_future();
  std::thread thread(std::move(task));
  const bool in_time = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!in_time) {
    // Opening without blocking fails at once if nobody is reading, so the rescue cannot hang
    // itself. If a reader is waiting, the open lets it go on and the close gives it end of file,
    // after which the join can return.
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  thread.join();
  return in_time;
}

// One row per data file: where it lies under the temporary home, the size its loader allows, and
// the logger on which its warning must appear.
struct KeptFile {
  const char* name;
  fs::path (*path)(const fs::path& home);
  std::uintmax_t cap;
  const char* logger;
  // Loads through the program's own code; true when what it gave is empty or the defaults.
  std::function<bool(const fs::path& home)> loads_empty;
};

class UnusableKeptFileTest : public ::testing::Test {
 protected:
  // Must stay the first member: the environment settings below use its path when they are
  // initialised, and members are initialised in the order of declaration.
  TempDir home_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  // Gives the variable no value during the test, so that the surrounding environment has no say in
  // the comparison with a default Config.
  ScopedEnv no_env_key_{"GROQ_API_KEY", std::nullopt};
};

TEST_F(UnusableKeptFileTest, IsSetAsideWithOneWarningAndTheLoaderGoesOnEmpty) {
  const std::vector<KeptFile> files = {
      {"config", [](const fs::path& home) { return home / "config" / "Talvix" / "config.json"; },
       kept_file::CONFIG_MAX_BYTES, "talvix.config",
       [](const fs::path&) {
         Config loaded = config::load();
         Config expected;
         // The loaded config equals the defaults except for this flag, which records that a file
         // was set aside.
         expected._set_aside = true;
         return loaded == expected;
       }},
      {"dictionary", [](const fs::path& home) { return home / "data" / "Talvix" / "dictionary.json"; },
       kept_file::DICTIONARY_MAX_BYTES, "talvix.core.dictionary", [](const fs::path&) { return dictionary::load().empty(); }},
      {"stats", [](const fs::path& home) { return home / "data" / "Talvix" / "stats.json"; }, kept_file::STATS_MAX_BYTES,
       "talvix.core.stats",
       [](const fs::path&) {
         StatsRecord loaded = stats::load();
         // The session start is left out of the comparison with a default record.
         loaded.session_start.clear();
         return loaded == StatsRecord{};
       }},
      {"history", [](const fs::path& home) { return home / "data" / "Talvix" / "history.json"; },
       kept_file::HISTORY_MAX_BYTES, "talvix.ui.components.transcript_panel",
       [](const fs::path& home) {
         // The store reports through a callback when loading is done, so its size means something
         // only after the wait. The promise is declared before the store and so outlives it.
         std::promise<void> loaded;
         HistoryStore store(home / "data" / "Talvix", DEFAULT_HISTORY_MAX_ENTRIES, [&loaded] { loaded.set_value(); });
         loaded.get_future().wait();
         return store.size() == 0;
       }},
  };
  // Every file meets every kind of obstacle, 4 times 4 combinations, and the label tells which one
  // failed.
  for (const auto& file : files) {
    for (const auto& hostile : hostiles()) {
      const std::string label = std::string(file.name) + " as " + hostile.name;
      const fs::path path = file.path(home_.path());
      // Clears what the previous combination left, above all its set-aside copy, since exactly one
      // copy is expected below.
      fs::remove_all(home_.path() / "config");
      fs::remove_all(home_.path() / "data");
      fs::create_directories(path.parent_path());
      hostile.make(path, file.cap);

      // Listens before the load starts, so that the warning is caught.
      LogCapture log(file.logger);
      bool empty = false;
      ASSERT_TRUE(finishes([&] { empty = file.loads_empty(home_.path()); }, path)) << label;
      EXPECT_TRUE(empty) << label;
      EXPECT_EQ(log.count("[warning]"), 1) << label << "\n" << log.text();
      EXPECT_THAT(log.text(), HasSubstr("set aside as " + path.string() + ".unreadable-")) << label;
      // symlink_status looks at the path itself: a link left in place would count as existing
      // whatever it points to.
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << label;
      const auto aside = testing::set_aside_copies(path);
      ASSERT_EQ(aside.size(), 1u) << label;
      EXPECT_TRUE(hostile.intact(aside[0], file.cap)) << label;
    }
  }
}

TEST(BoundedReadTest, ReadsRegularFilesAndLinksToThemWithinTheCap) {
  TempDir dir;
  testing::write_text(dir.path() / "file", "twelve bytes");
  fs::create_symlink("file", dir.path() / "link");
  for (const char* name : {"file", "link"}) {
    // The cap is inclusive: 12 bytes pass a cap of 12 and are refused at 11. For the link, the
    // size that counts is that of the file behind it.
    EXPECT_EQ(bounded_read::read(dir.path() / name, 12), "twelve bytes") << name;
    EXPECT_THROW(bounded_read::read(dir.path() / name, 11), bounded_read::Refused) << name;
  }
  testing::write_text(dir.path() / "empty", "");
  EXPECT_EQ(bounded_read::read(dir.path() / "empty", 0), "");
}

TEST(BoundedReadTest, RefusesWhatIsNoRegularFileAndFailsOnWhatIsMissing) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "directory");
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  for (const char* name : {"fifo", "directory", "zero"}) {
    // The cap of 1 MiB is ample, so it is the kind of file that is refused, and the FIFO must be
    // refused without waiting for a writer.
    EXPECT_THROW(bounded_read::read(dir.path() / name, 1 << 20), bounded_read::Refused) << name;
  }
  try {
    bounded_read::read(dir.path() / "missing", 1 << 20);
    ADD_FAILURE() << "a missing file was read";
  } catch (const bounded_read::Refused&) {
    ADD_FAILURE() << "a missing file is no reason to set anything aside";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot open"));
  }
}

// procfs files say they are empty and are not: the cap must hold while reading, as it must
// for a file that grows after its size was looked at.
TEST(BoundedReadTest, TheCapHoldsWhileReading) {
  // Makes sure the premise holds: the size reads as 0, so a check made before reading would let
  // the file through even at a cap of 16.
  ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
  EXPECT_THROW(bounded_read::read("/proc/self/status", 16), bounded_read::Refused);
  EXPECT_THAT(bounded_read::read("/proc/self/status", 1 << 20), HasSubstr("Name:"));
}

TEST(SetAsideTest, NamesTheCopyByTimeAndNeverReplacesAnEarlierOne) {
  TempDir dir;
  const fs::path file = dir.path() / "stats.json";
  std::vector<fs::path> copies;
  // The rounds follow each other so quickly that they may well fall within the same second, where
  // the time alone would give the copies equal names. Only the first copy is held to the plain
  // pattern; for all three, the contents show that none was overwritten.
  for (const char* contents : {"first", "second", "third"}) {
    testing::write_text(file, contents);
    copies.push_back(kept_file::set_aside(file));
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(stats\.json\.unreadable-\d{8}-\d{6})")))
      << copies[0];
  EXPECT_EQ(testing::read_text(copies[0]), "first");
  EXPECT_EQ(testing::read_text(copies[1]), "second");
  EXPECT_EQ(testing::read_text(copies[2]), "third");
  // The third round has already moved the file away, so there is nothing to rename. The failure
  // comes back as text for the warning and is not thrown.
  EXPECT_THAT(kept_file::set_aside_for_warning(file), HasSubstr("could not be set aside: "));
}

}  // namespace
}  // namespace talvix
