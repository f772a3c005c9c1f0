// The start-up offer to run as administrator, against a stand-in for the system.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/elevation.h"
#include "test_desktop.h"

namespace talvix::platform::win32 {
namespace {

using ::testing::ElementsAre;

// Thrown in place of ending the process, so that the test survives and can look at what happened
// before.
struct ProcessEnded {};

// Plays both the system and the user: admin and answer_yes set the replies, while calls keeps the
// order of the requests. is_admin() is not recorded, so an empty list means that nothing was asked
// or started.
class FakePrompt final : public ElevationPrompt {
 public:
  bool admin = false;
  bool answer_yes = false;
  std::vector<std::string> calls;
  std::wstring title;
  std::wstring message;

  bool is_admin() override { return admin; }
  bool ask(const std::wstring& asked_title, const std::wstring& asked_message) override {
    calls.push_back("ask");
    title = asked_title;
    message = asked_message;
    return answer_yes;
  }
  void elevate() override { calls.push_back("elevate"); }
  // A [[noreturn]] function must not return, so the throw is what hands control back to the test.
  [[noreturn]] void exit_now() override {
    calls.push_back("exit");
    throw ProcessEnded{};
  }
};

TEST(ElevationOfferTest, AdministratorIsNotAsked) {
  testing::LogLines log;
  FakePrompt prompt;
  prompt.admin = true;
  _check_elevation(prompt);
  EXPECT_TRUE(prompt.calls.empty());
  EXPECT_TRUE(log.contains("Running as Administrator"));
}

TEST(ElevationOfferTest, NoGoesOnAndYesElevatesThenEnds) {
  FakePrompt refused;
  _check_elevation(refused);
  EXPECT_THAT(refused.calls, ElementsAre("ask"));
  EXPECT_EQ(refused.title, L"Talvix — Run as Administrator?");
  EXPECT_EQ(refused.message,
            L"Elevate to Administrator?\n\nRequired to inject text into elevated terminals\n"
            L"(admin PowerShell, cmd, git bash, etc.).\n\nClick Yes for a UAC prompt, No to run without admin rights.");

  FakePrompt accepted;
  accepted.answer_yes = true;
  // The exception proves that exit_now() was reached, and the list below that elevate() came
  // before it.
  EXPECT_THROW(_check_elevation(accepted), ProcessEnded);
  EXPECT_THAT(accepted.calls, ElementsAre("ask", "elevate", "exit"));
}

TEST(ElevationOfferTest, TheElevatedCopyKeepsVerboseLogging) {
  // Only the exact arguments -v and --verbose count, and both come out as --verbose. Lookalikes
  // such as -vv or --verbose=1 give empty parameters.
  const std::pair<std::vector<std::wstring>, std::wstring> cases[] = {
      {{}, L""},
      {{L"-v"}, L"--verbose"},
      {{L"--verbose"}, L"--verbose"},
      {{L"--version", L"-vv", L"--verbose=1"}, L""},
  };
  for (const auto& [arguments, parameters] : cases) EXPECT_EQ(elevation_parameters(arguments), parameters);
}

}  // namespace
}  // namespace talvix::platform::win32
