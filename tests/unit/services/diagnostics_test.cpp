/*
 * Covers crash reporting from the scrubbing of single strings up to the envelope that arrives at a
 * server. The sanitizer tests take the pure functions on their own: _sanitize_string cuts secrets
 * out of a text, _is_sensitive_key judges a member by its name, and sanitize_for_sentry applies
 * both to nested JSON. The DSN test checks how the address and the key are drawn from one string.
 * The CrashReportTest cases then run the full path, init_sentry_if_enabled, capture_exception and
 * flush, against a local server; that state belongs to the process, so it is reset around every
 * test.
 */
#include "core/services/diagnostics.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/services/sentry_client.h"
#include "http_test_server.h"
#include "test_support.h"

namespace talvix::diagnostics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json_io::Json;
using talvix::testing::HttpTestServer;
using talvix::testing::ReceivedRequest;
using talvix::testing::ScopedEnv;
using talvix::testing::ScriptedReply;

TEST(SanitizerTest, StringsLoseCredentialsPathsAndTokens) {
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: bearer abc.DEF-12_~+/=", "Authorization: Bearer [redacted]"},
      {"BEARER\tx1 rest", "Bearer [redacted] rest"},
      {R"(cannot open C:\Users\bob\a.wav now)", "cannot open [redacted] now"},
      {"at 'd:/work/x.py' line", "at '[redacted]' line"},
      {"open /home/alice/notes.txt\nnext", "open [redacted]\nnext"},
      {R"("/Users/bob/x" and <z:\y>)", R"("[redacted]" and <[redacted]>)"},
      {"/tmp/a.wav /var/log/x /mnt/c/y /app/z", "[redacted] [redacted] [redacted] [redacted]"},
      {"see https://example.com/a?b=c", "see http[redacted]"},
      {"/opt/talvix/lib and /usr/lib and /Home/x", "/opt/talvix/lib and /usr/lib and /Home/x"},
      {"key gsk_abcDEF123-x_y, sk-proj-9 and hf_Tok", "key [redacted], [redacted] and [redacted]"},
      {"/home/a\u00a0b", "[redacted]\u00a0b"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(_sanitize_string(input), expected) << input;
}

TEST(SanitizerTest, SensitiveKeysMatchAnywhereInTheKeyInAnyCase) {
  // A match on part of the name is enough, so harmless names such as max_tokens are lost as well.
  for (const char* key : {"api_key", "API-KEY", "apikey", "Authorization", "max_tokens", "Content-Type", "user_transcript",
                          "model_request", "modelResponse", "model-payload", "dsn", "system_prompt", "memory", "replacement",
                          "body", "Cookie", "password", "client_secret"}) {
    EXPECT_TRUE(_is_sensitive_key(key)) << key;
  }
  // These must stay readable: phase, model and target_language are what the cleaner's reports
  // carry as context. "model" alone passes, while model_request and modelResponse above do not.
  for (const char* key : {"phase", "model", "target_language", "device", "model_size", "version", "contexts"}) {
    EXPECT_FALSE(_is_sensitive_key(key)) << key;
  }
}

TEST(SanitizerTest, NestedValuesAreScrubbedKeepingOrderAndNonStrings) {
  // A sensitive key replaces its whole value with the marker, whatever the type: the object under
  // api_key and the number 7 under token both become a string. Under other keys strings alone are
  // rewritten.
  const Json input = Json::parse(R"({"phase": "load /home/u/m.bin", "api_key": {"nested": ["x"]},
      "list": ["Bearer t0k", 3, {"token": 7, "n": null}], "n": 1.5, "flag": true, "none": null})");
  const Json expected = Json::parse(R"({"phase": "load [redacted]", "api_key": "[redacted]",
      "list": ["Bearer [redacted]", 3, {"token": "[redacted]", "n": null}], "n": 1.5, "flag": true, "none": null})");
  // Compared as text, so that a change in the order of the members would show.
  EXPECT_EQ(sanitize_for_sentry(input).dump(), expected.dump());
  EXPECT_EQ(sanitize_for_sentry(Json(42)), Json(42));
}

TEST(SentryDsnTest, ParsesTheStandardFormAndRejectsOthers) {
  const auto dsn = sentry::parse_dsn("https://abc123@o1.ingest.example.io/4507");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->public_key, "abc123");
  // The last part of the path is the project, and it moves behind /api/. Anything before it stays
  // in front, so /relay/7 below becomes /relay/api/7/envelope/.
  EXPECT_EQ(dsn->envelope_url, "https://o1.ingest.example.io/api/4507/envelope/");
  EXPECT_EQ(dsn->auth_header("talvix/1.0"), "Sentry sentry_version=7, sentry_client=talvix/1.0, sentry_key=abc123");

  const auto with_path = sentry::parse_dsn("http://k:s@127.0.0.1:9000/relay/7");
  ASSERT_TRUE(with_path);
  EXPECT_EQ(with_path->envelope_url, "http://127.0.0.1:9000/relay/api/7/envelope/");
  EXPECT_THAT(with_path->auth_header("c"), HasSubstr("sentry_key=k, sentry_secret=s"));

  // The rejected forms include another scheme, a missing key before the host and a missing project
  // after it.
  for (const char* bad : {"", "not a dsn", "ftp://k@host/1", "https://host/1", "https://k@host/", "https://k@host"}) {
    EXPECT_FALSE(sentry::parse_dsn(bad)) << bad;
  }
}

// Every test starts and ends with reporting off, as in a fresh process.
class CrashReportTest : public ::testing::Test {
 protected:
  // The members are built before this body runs and destroyed after the destructor's body, so both
  // resets happen while the server and the variables are in place.
  CrashReportTest() { _reset_for_tests(); }
  ~CrashReportTest() override { _reset_for_tests(); }

  // The project number 42 comes back in the request path, /api/42/envelope/.
  static std::string dsn_for(const HttpTestServer& server) {
    return "http://publickey@127.0.0.1:" + std::to_string(server.port()) + "/42";
  }
  // Skips the envelope's two header lines and parses the event that follows them.
  static Json event_of(const ReceivedRequest& report) {
    return Json::parse(report.body.substr(report.body.find('\n', report.body.find('\n') + 1) + 1));
  }

  HttpTestServer sentry_{[](const ReceivedRequest&) { return ScriptedReply{200, R"({"id": "1"})"}; }};
  ScopedEnv dsn_{"SENTRY_DSN", dsn_for(sentry_)};
  // Neither variable is given a value, so that settings of the machine running the tests do not
  // replace the defaults expected below, "development" and "talvix@" with the version.
  ScopedEnv environment_{"SENTRY_ENVIRONMENT", std::nullopt};
  ScopedEnv release_{"SENTRY_RELEASE", std::nullopt};
};

TEST_F(CrashReportTest, ASanitisedEnvelopeReachesTheService) {
  init_sentry_if_enabled({.enabled = true, .version = "1.2.3"});
  capture_exception(std::runtime_error(R"(failed on C:\Users\bob\a.wav with Bearer sekrit)"),
                    Json{{"phase", "transcribe"}, {"api_key", "gsk_live"}, {"device", "cpu"}});
  // Waits for the background sending to finish; the server's list may still be empty before that.
  ASSERT_TRUE(flush(std::chrono::seconds(10)));

  const auto reports = sentry_.requests();
  ASSERT_EQ(reports.size(), 1u);
  const ReceivedRequest& report = reports[0];
  EXPECT_EQ(report.method, "POST");
  EXPECT_EQ(report.path, "/api/42/envelope/");
  EXPECT_EQ(report.headers.at("x-sentry-auth"), "Sentry sentry_version=7, sentry_client=talvix/1.2.3, sentry_key=publickey");
  EXPECT_EQ(report.headers.at("content-type"), "application/x-sentry-envelope");

  const Json header = Json::parse(report.body.substr(0, report.body.find('\n')));
  const Json event = event_of(report);
  EXPECT_EQ(header["event_id"], event["event_id"]);
  // The length of a UUID written as hex digits without dashes.
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(event["environment"], "development");
  EXPECT_EQ(event["release"], "talvix@1.2.3");
  EXPECT_EQ(event["tags"], (Json{{"app", "talvix"}}));
  const Json& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "std::runtime_error");
  EXPECT_EQ(exception["value"], "failed on [redacted] with Bearer [redacted]");
#if defined(__GLIBC__)
  // The frames are asked for on glibc alone, so other platforms may report none.
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
#endif
  EXPECT_EQ(event["contexts"]["diagnostics"], (Json{{"phase", "transcribe"}, {"api_key", "[redacted]"}, {"device", "cpu"}}));
  // Searches the whole body, headers and stack frames included, and not just the fields checked
  // above.
  for (const char* secret : {"sekrit", "gsk_live", "bob"}) EXPECT_THAT(report.body, Not(HasSubstr(secret)));
}

TEST_F(CrashReportTest, InitialisesOnceWithTheEnvironmentsSettings) {
  ScopedEnv environment("SENTRY_ENVIRONMENT", "production");
  ScopedEnv release("SENTRY_RELEASE", "talvix@9.9");
  init_sentry_if_enabled({.enabled = true, .version = "1.0"});

  HttpTestServer other([](const ReceivedRequest&) { return ScriptedReply{}; });
  ScopedEnv moved("SENTRY_DSN", dsn_for(other));
  // The second call names another server and another version, and must change nothing: the report
  // still goes to the first server.
  init_sentry_if_enabled({.enabled = true, .version = "2.0"});
  capture_exception(std::logic_error("second"));
  ASSERT_TRUE(flush(std::chrono::seconds(10)));

  EXPECT_TRUE(other.requests().empty());
  ASSERT_EQ(sentry_.requests().size(), 1u);
  const Json event = event_of(sentry_.requests()[0]);
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["release"], "talvix@9.9");
  EXPECT_FALSE(event.contains("contexts")) << "no context given, none attached";
}

TEST_F(CrashReportTest, NothingIsSentUnlessOptedInWithADsn) {
  struct Case {
    const char* what;
    bool enabled;
    std::optional<std::string> env_dsn;
  };
  const Case cases[] = {
      {"not opted in", false, dsn_for(sentry_)},
      {"SENTRY_DSN set but empty", true, ""},
      {"no built-in DSN", true, std::nullopt},
      {"malformed DSN", true, "not a dsn"},
  };
  ScopedEnv no_built_in("TALVIX_SENTRY_DSN", "");
  for (const auto& c : cases) {
    // Without a reset the first set-up that took effect would decide all the later cases.
    _reset_for_tests();
    // Hides the fixture's value for this round. The first case keeps a working DSN, so there the
    // missing consent alone must stop the report.
    ScopedEnv dsn("SENTRY_DSN", c.env_dsn);
    init_sentry_if_enabled({.enabled = c.enabled, .version = "1.0"});
    capture_exception(std::runtime_error("boom"), Json{{"phase", "startup"}});
    // With nothing waiting to be sent, flush has to succeed, which makes the empty list below a
    // final answer.
    ASSERT_TRUE(flush(std::chrono::seconds(10)));
    EXPECT_TRUE(sentry_.requests().empty()) << c.what;
  }
}

TEST_F(CrashReportTest, ASilentServiceNeverHoldsUpTheCaller) {
  // Holds its reply back for 60 seconds, so the report is still under way when flush is asked,
  // with no time to wait, whether all is sent.
  HttpTestServer silent([](const ReceivedRequest&) { return ScriptedReply{200, "{}", {}, std::chrono::seconds(60)}; });
  ScopedEnv dsn("SENTRY_DSN", dsn_for(silent));
  init_sentry_if_enabled({.enabled = true, .version = "1.0"});
  capture_exception(std::runtime_error("boom"));
  // Had the report been sent on this thread, it would have finished (or failed) by now.
  EXPECT_FALSE(flush(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace talvix::diagnostics
