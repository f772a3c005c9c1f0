#include "core/base/sha256.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace talvix {
namespace {

TEST(Sha256Test, MatchesKnownDigestsPieceByPieceAndForFiles) {
  Sha256 hasher;
  EXPECT_EQ(hasher.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  hasher.update("a");
  hasher.update("bc");
  EXPECT_EQ(hasher.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  testing::TempDir dir;
  testing::write_text(dir.path() / "abc", "abc");
  hasher.update_file(dir.path() / "abc");
  EXPECT_EQ(hasher.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(hasher.update_file(dir.path() / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace talvix
