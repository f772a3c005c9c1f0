#include "core/records/key_placement.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvix {
namespace {

using Save = KeyPlacement::Save;

TEST(KeyPlacementTest, TheStoreChangesOnlyForTheUsersKeyOrAnOldFileKey) {
  struct Case {
    const char* name;
    std::string file_key;                 // config.json's key at the start
    std::string loaded_key;               // the loaded record's key: the file's or GROQ_API_KEY's
    std::optional<std::string> read;      // what the store answered; none: it failed or never did
    std::string saved_key;                // the record's key at the save
    Save expected;
  };
  const std::vector<Case> cases = {
      {"nothing stored, nothing changed", "", "", "", "", {"", std::nullopt}},
      {"a stored key, unchanged", "", "", "gsk_stored", "gsk_stored", {"", std::nullopt}},
      {"the read failed", "", "", std::nullopt, "", {"", std::nullopt}},
      {"the read failed, then the user typed a key", "", "", std::nullopt, "gsk_new", {"gsk_new", "gsk_new"}},
      {"the user replaced the stored key", "", "", "gsk_stored", "gsk_new", {"gsk_new", "gsk_new"}},
      {"the user cleared the stored key", "", "", "gsk_stored", "", {"", ""}},
      {"an old file key moves", "gsk_file", "gsk_file", "", "gsk_file", {"gsk_file", "gsk_file"}},
      {"an old file key the store already holds", "gsk_file", "gsk_file", "gsk_file", "gsk_file", {"", std::nullopt}},
      {"an old file key moves though the read failed", "gsk_file", "gsk_file", std::nullopt, "gsk_file",
       {"gsk_file", "gsk_file"}},
      {"the environment's key is never stored", "", "gsk_env", "gsk_stored", "gsk_env", {"", std::nullopt}},
      {"the environment's key beside an old file key", "gsk_file", "gsk_env", std::nullopt, "gsk_env",
       {"gsk_file", "gsk_file"}},
  };
  for (const auto& c : cases) {
    KeyPlacement key(c.file_key, c.loaded_key);
    if (c.read) key.read(*c.read, c.loaded_key);
    EXPECT_EQ(key.save(c.saved_key), c.expected) << c.name;
  }
}

TEST(KeyPlacementTest, OnlyARecordWithoutAKeyOfItsOwnTakesTheStoredOne) {
  struct Case {
    const char* name;
    std::string file_key;
    std::string loaded_key;
    std::string record_key;  // when the store answers
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no key anywhere else", "", "", "", "gsk_stored"},
      {"the file's key wins", "gsk_file", "gsk_file", "gsk_file", std::nullopt},
      {"the environment's key wins", "", "gsk_env", "gsk_env", std::nullopt},
      {"a key the user typed meanwhile wins", "", "", "gsk_typed", std::nullopt},
  };
  for (const auto& c : cases) {
    KeyPlacement key(c.file_key, c.loaded_key);
    EXPECT_EQ(key.read("gsk_stored", c.record_key), c.expected) << c.name;
  }
}

TEST(KeyPlacementTest, TheFileHoldsTheKeyUntilTheStoreHasIt) {
  KeyPlacement key("", "");
  key.read("gsk_old", "");
  EXPECT_EQ(key.save("gsk_new"), (Save{"gsk_new", "gsk_new"}));
  // Still on its way: not sent twice.
  EXPECT_EQ(key.save("gsk_new"), (Save{"gsk_new", std::nullopt}));

  // Refused: the file keeps the key, and the next save tries the store again.
  key.written("gsk_new", false);
  EXPECT_FALSE(key.file_outdated());
  EXPECT_EQ(key.save("gsk_new"), (Save{"gsk_new", "gsk_new"}));

  // Stored: the key leaves the file at the next save.
  key.written("gsk_new", true);
  EXPECT_TRUE(key.file_outdated());
  EXPECT_EQ(key.save("gsk_new"), (Save{"", std::nullopt}));
  EXPECT_FALSE(key.file_outdated());

  // An older write that fails after all leaves the store's value unknown: back into the file.
  key.written("gsk_old", false);
  EXPECT_TRUE(key.file_outdated());
  EXPECT_EQ(key.save("gsk_new"), (Save{"gsk_new", "gsk_new"}));
}

TEST(KeyPlacementTest, AnUnansweredRemovalIsReportedAtEverySave) {
  KeyPlacement key("", "");
  key.read("gsk_old", "");
  EXPECT_EQ(key.save(""), (Save{"", ""}));
  EXPECT_EQ(key.save(""), (Save{"", std::nullopt, true}));
  key.written("", true);
  EXPECT_EQ(key.save(""), (Save{"", std::nullopt}));
}

}  // namespace
}  // namespace talvix
