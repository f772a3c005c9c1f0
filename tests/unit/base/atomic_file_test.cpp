/*
 * Exercises the three promises of the atomic writers: the target ends up with the whole new
 * contents, a failure leaves the old state alone, and no temporary file stays behind. Each test
 * works in a fresh temporary directory and counts or walks its entries afterwards, which is how
 * leftovers are noticed. Contents come either as one string or piece by piece from a producer
 * callback, and the last test sends writes through symbolic links.
 */
#include "core/base/atomic_file.h"

#include <sys/stat.h>

#include <functional>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace talvix::atomic_file {
namespace {

TEST(AtomicFileTest, ReplacesWholeFileWithRequestedMode) {
  testing::TempDir dir;
  const auto path = dir.path() / "data.json";
  // The old contents are much longer than the new, so overwriting in place without truncating
  // would leave a tail of x behind.
  testing::write_text(path, std::string(1000, 'x'));
  write(path, "short", 0600);
  EXPECT_EQ(testing::read_text(path), "short");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFileTest, FailureLeavesTargetAndNoTemporaryBehind) {
  testing::TempDir dir;
  // There is no directory to hold the file, and the entry count at the end also shows that none
  // was created.
  EXPECT_THROW(write(dir.path() / "missing-dir" / "data.json", "x"), std::system_error);

  // Renaming over a directory fails after the temporary file was written.
  const auto blocked = dir.path() / "blocked";
  // The directory is not empty, so a rename cannot replace it.
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_THROW(write(blocked, "x"), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFileTest, StreamedContentsArriveWholeAndAFailingProducerChangesNothing) {
  testing::TempDir dir;
  const auto path = dir.path() / "model.bin";
  std::string expected;
  write_streamed(path, [&](const Append& append) {
    for (int i = 0; i < 300; ++i) {
      // Six pieces of 1.5 MB (i = 0, 50, ... 250) fall among 294 of 100 bytes. Lost or reordered
      // pieces of either size would show in the comparison, as the letter changes with each piece.
      const std::string piece(i % 50 == 0 ? 1'500'000 : 100, static_cast<char>('a' + i % 26));
      expected += piece;
      append(piece);
    }
  });
  EXPECT_EQ(testing::read_text(path), expected);

  EXPECT_THROW(write_streamed(path,
                              [](const Append& append) {
                                // The producer fails after handing over 3 MB, so the write is
                                // broken off midway. Its own exception must reach the caller, and
                                // the file must still hold the earlier contents.
                                append(std::string(3'000'000, 'z'));
                                throw std::runtime_error("source damaged");
                              }),
               std::runtime_error);
  EXPECT_EQ(testing::read_text(path), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Dotfile managers keep config.json as a link into the user's own repository: a save goes
// through the link, chains of links included, and the link stays.
TEST(AtomicFileTest, WritesThroughSymbolicLinks) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;  // makes dir/home/data.json
    const char* written;  // the file that ends with the contents, under dir; "" when the write fails
    std::vector<const char*> links;  // still links afterwards, under dir
  };
  // The first three cases end with the contents in the link's final target, which need not exist
  // as long as its directory does. In the last one the link itself gives way to a regular file, so
  // no link is listed as surviving.
  const std::vector<Case> cases = {
      {"a link beside its target",
       [](const fs::path& dir) {
         testing::write_text(dir / "home" / "target.json", "old");
         fs::create_symlink("target.json", dir / "home" / "data.json");
       },
       "home/target.json", {"home/data.json"}},
      {"a chain of relative and absolute links into another directory",
       [](const fs::path& dir) {
         testing::write_text(dir / "dotfiles" / "real.json", "old");
         fs::create_symlink(dir / "dotfiles" / "real.json", dir / "dotfiles" / "second");
         // A relative target is resolved from the directory that holds the link, here home, and
         // not from the working directory.
         fs::create_symlink("../dotfiles/second", dir / "home" / "data.json");
       },
       "dotfiles/real.json", {"home/data.json", "dotfiles/second"}},
      {"a dangling link whose directory exists",
       [](const fs::path& dir) { fs::create_symlink("../dotfiles/new.json", dir / "home" / "data.json"); },
       "dotfiles/new.json", {"home/data.json"}},
      {"a dangling link whose directory is missing",
       [](const fs::path& dir) { fs::create_symlink("../nowhere/new.json", dir / "home" / "data.json"); }, "",
       {"home/data.json"}},
      {"a link to a directory, which is no file to replace",
       [](const fs::path& dir) { fs::create_symlink(dir / "dotfiles", dir / "home" / "data.json"); },
       "home/data.json", {}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "dotfiles");
    c.arrange(dir.path());
    const fs::path link = dir.path() / "home" / "data.json";
    if (*c.written) {
      write(link, "new", 0600);
      EXPECT_EQ(testing::read_text(dir.path() / c.written), "new") << c.name;
      // symlink_status does not follow links, so this fails if the place where the contents belong
      // has become a link itself.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / c.written))) << c.name;
      EXPECT_EQ(fs::status(dir.path() / c.written).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << c.name;
    } else {
      EXPECT_THROW(write(link, "new"), std::system_error) << c.name;
    }
    for (const char* still : c.links) EXPECT_TRUE(fs::is_symlink(dir.path() / still)) << c.name << ": " << still;
    // No temporary file is left anywhere.
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
      // The walk covers home and dotfiles alike, since a temporary file could be left beside the
      // link or beside its target.
      EXPECT_FALSE(item.path().extension() == ".tmp") << c.name << ": " << item.path();
    }
  }
}

}  // namespace
}  // namespace talvix::atomic_file
