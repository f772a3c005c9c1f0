#include "app.h"

#include <gtest/gtest.h>

namespace talvix {
namespace {

TEST(AppTextsTest, TitleCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"accepted", "Accepted"},   {"QUEUED", "Queued"},   {"in_progress", "In_Progress"},
      {"run-now ok", "Run-Now Ok"}, {"2nd try", "2Nd Try"}, {"ünïcode", "Ünïcode"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(title_case(in), out) << in;
}

TEST(AppTextsTest, TerminalAcknowledgement) {
  struct Case {
    const char* mode;
    const char* status;
    const char* run_id;
    bool quorin;
    const char* shown;
  };
  const Case cases[] = {
      {"delegate_task", "accepted", "r1", false, "Accepted r1"},
      {"delegate_task", "", "r1", false, "Queued r1"},
      {"delegate_task", "queued", "", false, "Queued"},
      {"delegate_task", "", "", false, "Delegated"},
      {"delegate_task", "accepted", "r-17", true, "Accepted r-17 · Quorin"},
      {"delegate_task", "", "", true, "Delegated · Quorin"},
      {"ingest_only", "ingested", "", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_ack_text(c.mode, c.status, c.run_id, c.quorin), c.shown) << c.status << "/" << c.run_id;
  }
}

TEST(AppTextsTest, TranscriptLogLineIsCutAtEightyCharacters) {
  const std::string eighty(80, 'a');
  EXPECT_EQ(transcript_for_log(eighty), eighty);
  EXPECT_EQ(transcript_for_log(eighty + "b"), eighty + "…");
  // Characters, not bytes: 81 two-byte letters keep 80 whole letters.
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "é";
  EXPECT_EQ(transcript_for_log(wide), wide.substr(0, 160) + "…");
}

}  // namespace
}  // namespace talvix
