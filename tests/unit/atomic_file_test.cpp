/*
 * Tests atomic file writes on real files, giving each test a temporary directory of its own. Every
 * test writes through write() or write_streamed(), then counts the directory's entries: exactly
 * one means that no temporary file was left beside the target. Failures are provoked by a missing
 * parent, a directory in the target's place and a producer that throws.
 */
#include "core/atomic_file.h"

#include <sys/stat.h>

#include <system_error>

#include <gtest/gtest.h>

#include "test_support.h"

namespace talvix::atomic_file {
namespace {

TEST(AtomicFileTest, ReplacesWholeFileWithRequestedMode) {
  testing::TempDir dir;
  const auto path = dir.path() / "data.json";
  testing::write_text(path, std::string(1000, 'x'));
  // The new text is far shorter than the old 1000 bytes, so any remainder of them would show.
  write(path, "short", 0600);
  EXPECT_EQ(testing::read_text(path), "short");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFileTest, FailureLeavesTargetAndNoTemporaryBehind) {
  testing::TempDir dir;
  EXPECT_THROW(write(dir.path() / "missing-dir" / "data.json", "x"), std::system_error);

  // Renaming over a directory fails after the temporary file was written.
  const auto blocked = dir.path() / "blocked";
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
      // Six pieces of 1,500,000 bytes and 294 of 100 make 9,029,400 bytes; the changing letter
      // exposes lost or reordered pieces.
      const std::string piece(i % 50 == 0 ? 1'500'000 : 100, static_cast<char>('a' + i % 26));
      expected += piece;
      append(piece);
    }
  });
  EXPECT_EQ(testing::read_text(path), expected);

  // The 3,000,000 bytes already appended must not reach the target, which keeps the first write's
  // contents.
  EXPECT_THROW(write_streamed(path,
                              [](const Append& append) {
                                append(std::string(3'000'000, 'z'));
                                throw std::runtime_error("source damaged");
                              }),
               std::runtime_error);
  EXPECT_EQ(testing::read_text(path), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace talvix::atomic_file
