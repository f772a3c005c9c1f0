/*
 * Turns transcripts into JSON requests, posts them to a local HTTP server and checks the
 * TerminalLaunchResult read from the answer. The body builder and the timestamp formatter are
 * called directly, while the fixture runs one exchange per call against a scripted server and
 * keeps the requests it saw. The asynchronous tests send through a WorkerGroup and wait for it
 * before looking at what the callback recorded. An empty optional means that no usable answer
 * came; an answer that does not accept the transcript still gives a result.
 */
#include "core/services/terminal_client.h"

#include <mutex>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/json_io.h"
#include "core/base/utc_timestamp.h"
#include "core/base/worker_group.h"
#include "http_test_server.h"
#include "test_support.h"

namespace talvix::terminal_client {
namespace {

using ::testing::HasSubstr;
using testing::HttpTestServer;
using testing::LogCapture;
using testing::ReceivedRequest;
using testing::ScriptedReply;

TEST(TerminalBodyTest, ExactSingleLineBodies) {
  const std::string at = "2026-03-01T09:15:42.123456+00:00";
  EXPECT_EQ(_request_body("héllo", "", "ingest_only", "default", at),
            R"({"event": {"rawTranscript": "h\u00e9llo", "sourceApp": "talvix", "createdAt": ")" + at +
                R"(", "projectHint": "talvix"}, "hostKind": "windows"})");
  // An empty profile is sent as "default". The named project goes to projectId beside the event,
  // and the event then has no projectHint.
  EXPECT_EQ(_request_body("x", "ferrow", "delegate_task", "", at),
            R"({"event": {"rawTranscript": "x", "sourceApp": "talvix", "createdAt": ")" + at +
                R"("}, "hostKind": "windows", "projectId": "ferrow", "requestedProfile": "default"})");
}

TEST(TerminalBodyTest, TimestampForm) {
  using namespace std::chrono;
  const sys_days day = 2026y / March / 1;
  EXPECT_EQ(utc_iso_timestamp(day + 9h + 15min + 42s + 123456us), "2026-03-01T09:15:42.123456+00:00");
  // A whole second has no fraction at all, not ".000000".
  EXPECT_EQ(utc_iso_timestamp(day + 9h + 15min + 42s), "2026-03-01T09:15:42+00:00");
  // The clock may stand on a whole second, so the pattern has to allow a missing fraction.
  EXPECT_TRUE(std::regex_match(utc_iso_timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));
}

class TerminalHandOffTest : public ::testing::Test {
 protected:
  std::optional<TerminalLaunchResult> hand_off(ScriptedReply reply, const std::string& mode,
                                               const std::string& project = "", const std::string& profile = "default") {
    HttpTestServer server([&](const ReceivedRequest&) { return reply; });
    auto result = _hand_off(server.url(), "hello", project, mode, profile);
    // Copied while the server still exists; it is gone by the time the tests look at the requests.
    last_requests_ = server.requests();
    return result;
  }
  // Requests of the latest hand_off call only, as each call replaces the list.
  std::vector<ReceivedRequest> last_requests_;
};

TEST_F(TerminalHandOffTest, IngestReadsOnlyTheStatus) {
  struct Case {
    int status;
    bool accepted;
  };
  // 204 is not an error here: it gives a result with accepted false, not an empty optional.
  for (const Case c : {Case{200, true}, Case{201, true}, Case{202, true}, Case{204, false}}) {
    // Text that is not JSON must do no harm, since in this mode acceptance comes from the status
    // code alone.
    const auto result = hand_off({c.status, c.status == 204 ? "" : "not json at all"}, "ingest_only");
    ASSERT_TRUE(result) << c.status;
    // The status text is "ingested" even for 204, and the empty project comes back as "talvix".
    EXPECT_EQ(*result, (TerminalLaunchResult{"ingest_only", "talvix", "default", c.accepted, "ingested"})) << c.status;
    ASSERT_EQ(last_requests_.size(), 1u);
    EXPECT_EQ(last_requests_[0].path, INGEST_PATH);
    EXPECT_EQ(last_requests_[0].headers.at("content-type"), "application/json");
  }
}

TEST_F(TerminalHandOffTest, DelegateReadsTheReply) {
  // Flags go by truthiness: the non-empty string "false" and the number 1 both count as true.
  // Hints that are not strings are dropped, so four entries leave "a" and "b".
  auto result = hand_off({200, R"({"accepted": "false", "status": "accepted", "runId": "r-17", "summaryMessage": "ok",
                                   "quorinContextUsed": 1, "quorinHints": ["a", 2, "b", null]})"},
                         "delegate_task", "ferrow", "");
  ASSERT_TRUE(result);
  EXPECT_EQ(last_requests_.at(0).path, DELEGATE_PATH);
  EXPECT_EQ(*result, (TerminalLaunchResult{"delegate_task", "ferrow", "default", true, "accepted", "r-17", "ok", true,
                                           std::vector<std::string>{"a", "b"}}));

  // An empty body is read like a reply without fields, not as broken JSON.
  result = hand_off({200, ""}, "delegate_task");
  EXPECT_EQ(*result, (TerminalLaunchResult{"delegate_task", "talvix", "default"}));

  // The number 5 becomes the text "5", a null runId counts as absent, and an empty array is false.
  // With no string among them, the hints stay at their default.
  result = hand_off({200, R"({"quorinHints": [1, 2], "status": 5, "runId": null, "accepted": []})"}, "delegate_task");
  EXPECT_EQ(*result, (TerminalLaunchResult{"delegate_task", "talvix", "default", false, "5"}));
}

TEST_F(TerminalHandOffTest, FailuresGiveNoResult) {
  struct Case {
    ScriptedReply reply;
    // Start of the expected log line, level included.
    const char* level;
  };
  // A 500 is logged at debug level as if Ostrel were not running. A 200 with an unusable body,
  // such as an array or a string with a byte that is not UTF-8, is a warning.
  const Case cases[] = {
      {{500, "{}"}, "[debug] Terminal hand-off (delegate_task) skipped — Ostrel not running"},
      {{200, "[1]"}, "[warning] Terminal hand-off (delegate_task) failed"},
      {{200, "{\"runId\": \"\xff\"}"}, "[warning] Terminal hand-off (delegate_task) failed"},
      {{200, std::string(300 * 1024, ' ')}, "[warning] Terminal hand-off (delegate_task) failed"},
      {{200, std::string(8192, ' '), {}, {}, true}, "[warning] Terminal hand-off (delegate_task) failed"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that a line from an earlier one cannot satisfy the check.
    LogCapture log("talvix.core.terminal_client");
    EXPECT_EQ(hand_off(c.reply, "delegate_task"), std::nullopt);
    EXPECT_THAT(log.text(), HasSubstr(c.level)) << c.level;
  }

  LogCapture log("talvix.core.terminal_client");
  // With no listener on this port the connection itself fails, which is logged at debug level with
  // the reason after the colon.
  EXPECT_EQ(_hand_off("http://127.0.0.1:9", "hello", "", "ingest_only", "default"), std::nullopt);
  EXPECT_THAT(log.text(), HasSubstr("[debug] Terminal hand-off (ingest_only) skipped — Ostrel not running: "));
}

// Each transcript hears only of its own hand-off: a later one that fails reports its failure,
// not the result of an earlier one again.
TEST(TerminalAsyncTest, EachHandOffReportsOnlyItsOwnResult) {
  Config config;
  config.terminal_integration_enabled = true;
  config.terminal_integration_mode = "delegate_task";
  // Guards run_ids, as the callback may run on a worker thread.
  std::mutex mutex;
  std::vector<std::string> run_ids;
  const auto note = [&](const std::optional<TerminalLaunchResult>& result) {
    std::lock_guard lock(mutex);
    run_ids.push_back(result ? result->run_id : "not answered");
  };
  // Declared after mutex and run_ids, so it is destroyed before the objects that the callback
  // refers to.
  WorkerGroup workers;
  std::string gone;
  {
    HttpTestServer ostrel([](const ReceivedRequest&) { return ScriptedReply{.body = R"({"runId": "r-1"})"}; });
    gone = ostrel.url();
    send_transcript_async("first", config, workers, note, ostrel.url());
    // The wait has to end inside this block: the server stops at its end, and an unfinished first
    // hand-off would then fail.
    ASSERT_TRUE(workers.stop_and_wait(std::chrono::seconds(10)));
  }
  WorkerGroup later;
  send_transcript_async("second", config, later, note, gone);  // Ostrel has gone
  ASSERT_TRUE(later.stop_and_wait(std::chrono::seconds(10)));
  // Both groups have been waited for, so the list can be read without the lock.
  EXPECT_THAT(run_ids, ::testing::ElementsAre("r-1", "not answered"));
}

TEST(TerminalAsyncTest, IntegrationOffStartsNothing) {
  Config config;
  config.terminal_integration_enabled = false;
  WorkerGroup workers;
  send_transcript_async("hello", config, workers, [](const std::optional<TerminalLaunchResult>&) { ADD_FAILURE() << "no hand-off"; });
  EXPECT_EQ(workers.running(), 0u);
}

}  // namespace
}  // namespace talvix::terminal_client
