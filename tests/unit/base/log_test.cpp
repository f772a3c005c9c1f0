/*
 * Captures stderr while logging at several levels, then checks every line against the expected
 * format and counts them. Verbosity is switched on midway, and must take effect both for a logger
 * that already exists and for one created afterwards.
 */
#include "core/base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace talvix::log {
namespace {

TEST(LogTest, LineFormatLevelNamesAndVerbosity) {
  ::testing::internal::CaptureStderr();
  setup_logging(false);
  auto logger = get("talvix.test.format");
  logger->debug("hidden");
  logger->info("shown {}", 1);
  logger->warn("careful");
  logger->error("broken");
  setup_logging(true);
  logger->debug("now visible");
  get("talvix.test.created_later")->debug("also visible");
  // Turns debug output off again, so that the verbose setting does not carry over into later
  // tests.
  setup_logging(false);
  const std::string text = ::testing::internal::GetCapturedStderr();

  const std::regex line(R"(^\d\d:\d\d:\d\d \[(DEBUG|INFO|WARNING|ERROR)\] talvix\.test\.[a-z_]+: .+$)");
  std::istringstream lines(text);
  std::string each;
  int count = 0;
  while (std::getline(lines, each)) {
    EXPECT_TRUE(std::regex_match(each, line)) << each;
    ++count;
  }
  // Info, warning and error from the quiet phase plus two debug lines from the verbose one; the
  // hidden debug line would make six.
  EXPECT_EQ(count, 5);
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("hidden")));
  EXPECT_THAT(text, ::testing::HasSubstr("[INFO] talvix.test.format: shown 1"));
  EXPECT_THAT(text, ::testing::HasSubstr("[WARNING] talvix.test.format: careful"));
  EXPECT_THAT(text, ::testing::HasSubstr("[DEBUG] talvix.test.created_later: also visible"));
  EXPECT_EQ(get("talvix.test.format"), logger);
}

}  // namespace
}  // namespace talvix::log
