/*
 * Checks the search for updates, from parsing version numbers to the outcome of a whole request.
 * Version and link rules are tested as plain functions; the other tests serve a scripted manifest
 * from a local HTTP server and point TALVIX_UPDATE_SERVER at it while the check runs.
 * check_for_update gives an empty optional both when nothing newer is offered and when the check
 * fails, so run_check is used where the two must be told apart.
 */
#include "core/services/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_test_server.h"
#include "test_support.h"

namespace talvix::updater {
namespace {

using ::testing::HasSubstr;
using testing::HttpTestServer;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::ScriptedReply;

TEST(UpdaterTest, ParseVersionAndOrdering) {
  using V = std::vector<long long>;
  struct Case {
    const char* text;
    V parsed;
  };
  // Outer spaces are ignored and parts after the third are dropped. One part that is not a plain
  // number turns the whole version into {0}, so "v1.0.0" can never look newer than 0.3.2.
  const Case cases[] = {
      {"0.3.2", V{0, 3, 2}}, {" 1.2 ", V{1, 2}},    {"1.2.3.9", V{1, 2, 3}}, {"v1.0.0", V{0}},
      {"1.0-beta", V{0}},    {"", V{0}},            {"1..2", V{0}},          {"10", V{10}},
  };
  for (const auto& c : cases) EXPECT_EQ(_parse_version(c.text), c.parsed) << c.text;

  // The lists compare element by element, and a list that is the beginning of another is the
  // smaller one: {1, 2} comes before {1, 2, 0}.
  EXPECT_LT(_parse_version("1.2"), _parse_version("1.2.0"));
  EXPECT_LT(_parse_version("1.2.0"), _parse_version("1.2.1"));
  // Parts compare as numbers: 2 is below 10, though as text "1.2.1" would come after "1.10".
  EXPECT_LT(_parse_version("1.2.1"), _parse_version("1.10"));
  EXPECT_EQ(_parse_version("1.2.3.9"), _parse_version("1.2.3"));
}

TEST(UpdaterTest, DownloadUrlValidity) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/talvix.exe", true}, {"HTTP://example.com", true}, {"https://user@host:8443/x", true},
      {"https:///no-host", false},              {"ftp://example.com/x", false}, {"javascript:alert(1)", false},
      {"", false},                              {"example.com/x", false},     {"https:example.com", false},
  };
  for (const auto& [url, valid] : cases) EXPECT_EQ(_is_valid_download_url(url), valid) << url;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  std::optional<UpdateInfo> check_with(ScriptedReply reply, const std::string& current = "0.3.2") {
    HttpTestServer server([&](const testing::ReceivedRequest& request) {
      // Checked in the handler, so a request for another path fails the test that sent it.
      EXPECT_EQ(request.path, VERSION_PATH);
      return reply;
    });
    // Declared after the server, so the variable's scope ends before the server stops.
    ScopedEnv server_url("TALVIX_UPDATE_SERVER", server.url());
    return check_for_update(current, 2.0);
  }
};

TEST_F(UpdateCheckTest, ManifestsThatOfferAnUpdate) {
  // 0.3.3 is compared with the default current version 0.3.2. UpdateInfo holds the notes before
  // the link, unlike the manifest.
  EXPECT_EQ(check_with({200, R"({"latest": "0.3.3", "download_url": "https://example.com/t", "release_notes": "Fixes"})"}),
            (UpdateInfo{"0.3.3", "Fixes", "https://example.com/t", false}));
  // An empty "latest" gives way to "version", and missing notes become empty text.
  EXPECT_EQ(check_with({200, R"({"latest": "", "version": "0.4.0", "download_url": "https://e.com/t"})"}),
            (UpdateInfo{"0.4.0", "", "https://e.com/t", false}));
  // Truthiness, not JSON booleans: the string "false" is a non-empty string.
  EXPECT_TRUE(check_with({200, R"({"latest": "1.0", "download_url": "https://e.com", "is_critical": "false"})"})
                  ->is_critical);
  EXPECT_FALSE(check_with({200, R"({"latest": "1.0", "download_url": "https://e.com", "is_critical": 0})"})
                   ->is_critical);
}

TEST_F(UpdateCheckTest, ManifestsThatOfferNothing) {
  // In turn: the same version, an older one, one that equals 0.3.2 once its fourth part is
  // dropped, one that parses to {0}, and manifests whose version is null or absent.
  const char* manifests[] = {
      R"({"latest": "0.3.2", "download_url": "https://e.com"})",
      R"({"latest": "0.3.1", "download_url": "https://e.com"})",
      R"({"latest": "0.3.2.1", "download_url": "https://e.com"})",
      R"({"latest": "v0.4.0", "download_url": "https://e.com"})",
      R"({"latest": null, "version": null})",
      R"({})",
  };
  for (const char* manifest : manifests) EXPECT_FALSE(check_with({200, manifest}).has_value()) << manifest;
}

TEST_F(UpdateCheckTest, InvalidDownloadLinksWarn) {
  // The version is newer each time, so the link alone decides. Each entry is raw JSON, which is
  // why the strings bring their own quotes and 5 is a number.
  for (const char* link : {R"x("javascript:alert(1)")x", R"("ftp://e.com/t")", R"("https://")", "5"}) {
    LogCapture log("talvix.core.updater");
    EXPECT_FALSE(check_with({200, std::string(R"({"latest": "0.4.0", "download_url": )") + link + "}"}).has_value());
    EXPECT_THAT(log.text(), HasSubstr("[warning] Update manifest ignored due to invalid download_url: '")) << link;
  }
  LogCapture log("talvix.core.updater");
  // A missing link is handled as an empty one and gets the same warning.
  EXPECT_FALSE(check_with({200, R"({"latest": "0.4.0"})"}).has_value());
  EXPECT_THAT(log.text(), HasSubstr("invalid download_url: ''"));
}

TEST_F(UpdateCheckTest, FailuresAreQuietAndBounded) {
  // Notes of the wrong type spoil the whole check, even with a good version and link. Spaces
  // before "{}" are legal JSON, so the last body fails for its size and not its syntax.
  const ScriptedReply replies[] = {
      {404, "{}"},
      {200, "[1, 2]"},
      {200, "not json"},
      {200, R"({"latest": "0.4.0", "download_url": "https://e.com", "release_notes": 7})"},
      {200, std::string(200000, ' ') + "{}"},
  };
  for (const auto& reply : replies) {
    LogCapture log("talvix.core.updater");
    EXPECT_FALSE(check_with(reply).has_value());
    EXPECT_THAT(log.text(), HasSubstr("[debug] Update check failed (non-fatal): "));
    EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("[warning]")));
  }
}

// The same replies as above, told apart: a failed check is never "up to date".
TEST_F(UpdateCheckTest, TheOutcomeTellsAFailedCheckFromAnUpToDateProgram) {
  struct Case {
    ScriptedReply reply;
    CheckOutcome outcome;
  };
  // A newer version with an unusable link counts as UpToDate, as there is nothing to offer. The
  // oversized body is a ServerError, whereas a body that arrives but is not a proper manifest is a
  // BadReply.
  const Case cases[] = {
      {{200, R"({"latest": "0.3.2", "download_url": "https://e.com"})"}, CheckOutcome::UpToDate},
      {{200, R"({"latest": "0.4.0", "download_url": "ftp://e.com"})"}, CheckOutcome::UpToDate},
      {{200, R"({"latest": "0.4.0", "download_url": "https://e.com"})"}, CheckOutcome::UpdateAvailable},
      {{404, "{}"}, CheckOutcome::ServerError},
      {{503, "busy"}, CheckOutcome::ServerError},
      {{200, std::string(200000, ' ') + "{}"}, CheckOutcome::ServerError},
      {{200, "not json"}, CheckOutcome::BadReply},
      {{200, "[1, 2]"}, CheckOutcome::BadReply},
      {{200, R"({"latest": 4})"}, CheckOutcome::BadReply},
  };
  for (const Case& c : cases) {
    HttpTestServer server([&](const testing::ReceivedRequest&) { return c.reply; });
    ScopedEnv server_url("TALVIX_UPDATE_SERVER", server.url());
    const CheckResult result = run_check("0.3.2", 2.0);
    EXPECT_EQ(result.outcome, c.outcome) << c.reply.status << " " << c.reply.body.substr(0, 60);
    // An update is present for UpdateAvailable and for no other outcome.
    EXPECT_EQ(result.update.has_value(), c.outcome == CheckOutcome::UpdateAvailable);
  }
  // No server listens here, so the connection fails before there is any status to judge.
  ScopedEnv nowhere("TALVIX_UPDATE_SERVER", "http://127.0.0.1:9");
  EXPECT_EQ(run_check("0.3.2", 1.0).outcome, CheckOutcome::NoNetwork);
}

TEST_F(UpdateCheckTest, RedirectToHtmlAndNoServer) {
  HttpTestServer server([](const testing::ReceivedRequest& request) {
    // The redirect is relative to this server, so the handler sees the second request too.
    if (request.path == VERSION_PATH) return ScriptedReply{302, "", {{"Location", "/page.html"}}};
    return ScriptedReply{200, "<html>hi</html>", {{"Content-Type", "text/html"}}};
  });
  {
    ScopedEnv server_url("TALVIX_UPDATE_SERVER", server.url());
    EXPECT_FALSE(check_for_update("0.3.2").has_value());
    // Two requests show that the redirect was followed, so it is the HTML page that yields no
    // update.
    EXPECT_EQ(server.requests().size(), 2u);
  }
  ScopedEnv nowhere("TALVIX_UPDATE_SERVER", "http://127.0.0.1:9");
  EXPECT_FALSE(check_for_update("0.3.2", 1.0).has_value());
}

}  // namespace
}  // namespace talvix::updater
