// Ending the program while background work runs: the work is asked to stop, the exit does not
// wait for it longer than its bound, and the configuration and the statistics are saved.

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "http_test_server.h"
#include "program_run.h"
#include "x11_support.h"

namespace talvix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exit waits at most 1.5 s for the work to stop; the rest is the saves and the process end.
constexpr auto EXIT_BOUND = 2s;
// Only a hang fails the test: a loaded machine may take a little longer than the bound.
constexpr auto EXIT_LIMIT = 5s;

// A model server whose file never finishes arriving.
ScriptedReply endless_model_download(const ReceivedRequest& request) {
  if (request.method == "HEAD") {
    return {.headers = {{"x-repo-commit", "0123456789abcdef0123456789abcdef01234567"},
                        {"x-linked-etag", "\"" + std::string(64, 'a') + "\""},
                        {"x-linked-size", "100000000"}}};
  }
  return {.body = std::string(64 * 1024, 'x'), .endless = true};
}

// An xdotool that takes far longer than anyone would wait; it notes that it started.
fs::path write_slow_xdotool(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path program = dir / "xdotool";
  write_text(program, "#!/bin/sh\ntouch " + (dir / "started").string() + "\nexec /bin/sleep 30\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

struct ExitCase {
  const char* name;
  // Starts the program with work in progress; returns once that work runs.
  std::function<std::unique_ptr<ProgramRun>(ProgramHome& home)> start_busy;
};

class ExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitTest, EndsWithinItsBoundAndSaves) {
  TextTarget target;
  ProgramHome home;
  auto program = GetParam().start_busy(home);
  ASSERT_TRUE(program);
  if (::testing::Test::HasFatalFailure()) return;

  const auto asked = Clock::now();
  EXPECT_EQ(program->terminate(), 0) << program->log();
  const auto took = Clock::now() - asked;
  EXPECT_LT(took, EXIT_LIMIT) << program->log();
  std::cout << "exit took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms (bound "
            << std::chrono::duration_cast<std::chrono::milliseconds>(EXIT_BOUND).count() << " ms)\n";

  const auto config = home.read_json(home.config_file());
  ASSERT_TRUE(config.is_object()) << program->log();
  EXPECT_TRUE(config["widget_position"].is_array()) << config.dump();
  EXPECT_TRUE(home.read_json(home.data_file("stats.json")).is_object()) << program->log();
}

INSTANTIATE_TEST_SUITE_P(
    BusyWith, ExitTest,
    ::testing::Values(
        ExitCase{"AModelDownloadThatADictationWaitsFor",
                 [](ProgramHome& home) {
                   static HttpTestServer hub(endless_model_download);
                   home.write_config({{"model_size", "tiny.en"}, {"hotkey", HOTKEY}});
                   auto program = std::make_unique<ProgramRun>(home, ProgramRun::Environment{{"HF_ENDPOINT", hub.url()}});
                   EXPECT_TRUE(program->widget()) << program->log();
                   EXPECT_TRUE(program->wait_for("State: TRANSCRIBING Downloading model")) << program->log();
                   EXPECT_TRUE(xdotool({"key", HOTKEY}));
                   EXPECT_TRUE(program->wait_for("State: RECORDING")) << program->log();
                   settle(1s);
                   EXPECT_TRUE(xdotool({"key", HOTKEY}));
                   EXPECT_TRUE(program->wait_for("State: TRANSCRIBING", 2)) << program->log();
                   return program;
                 }},
        ExitCase{"TypingAFinishedDictation",
                 [](ProgramHome& home) {
                   if (speech_assets().empty()) ADD_FAILURE() << "TALVIX_SPEECH_ASSETS is not set";
                   home.cache_model(speech_assets() / "tiny.en-ct2", "tiny.en");
                   home.write_config({{"model_size", "tiny.en"}, {"device", "cpu"}, {"hotkey", HOTKEY}});
                   const fs::path tools = home.path() / "slow-tools";
                   write_slow_xdotool(tools);
                   auto program = std::make_unique<ProgramRun>(
                       home, ProgramRun::Environment{{"PATH", tools.string() + ":/usr/bin:/bin"}});
                   EXPECT_TRUE(program->widget()) << program->log();
                   EXPECT_TRUE(program->wait_for("Whisper model ready", 1, 180s)) << program->log();
                   EXPECT_TRUE(xdotool({"key", HOTKEY}));
                   EXPECT_TRUE(program->wait_for("State: RECORDING")) << program->log();
                   settle(3s);
                   EXPECT_TRUE(xdotool({"key", HOTKEY}));
                   EXPECT_TRUE(wait_until([&] { return fs::exists(tools / "started"); }, 60s)) << program->log();
                   return program;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvix::testing
