/*
 * Runs the HTTP client against a local server whose handler scripts each reply, including its
 * delay and whether the body ever ends. Any status the server sends comes back as an ordinary
 * Response, while a transfer that breaks off throws a TransferError whose kind tells the reason.
 * Plain sends collect the body in the response; downloads pass a successful body to a sink chunk
 * by chunk.
 */
#include "core/base/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_test_server.h"

namespace talvix::http {
namespace {

using testing::HttpTestServer;
using testing::ScriptedReply;

TEST(HttpTest, PostSendsHeadersAndBodyAndReturnsAnyStatus) {
  HttpTestServer server([](const auto& request) {
    return ScriptedReply{request.path == "/missing" ? 404 : 200, "{\"echo\": \"" + request.body + "\"}",
                         {{"X-Reply", "yes"}}};
  });
  Request request{"POST", server.url("/chat"), {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}, "abc"};
  const Response response = send(request);
  EXPECT_TRUE(response.ok());
  EXPECT_EQ(response.body, "{\"echo\": \"abc\"}");
  // The server sent X-Reply: header names are looked up in lower case, whatever case the peer
  // used.
  EXPECT_EQ(response.headers.at("x-reply"), "yes");
  const auto received = server.requests().at(0);
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.path, "/chat");
  EXPECT_EQ(received.headers.at("authorization"), "Bearer k");

  EXPECT_EQ(send({"GET", server.url("/missing")}).status, 404);
}

TEST(HttpTest, SilentServerTimesOutAndClosedPortFailsToConnect) {
  // The reply is held back for 3 seconds, well beyond the 1 second each request allows.
  HttpTestServer server([](const auto&) { return ScriptedReply{200, "late", {}, std::chrono::milliseconds(3000)}; });
  // A request body that went out just before the silence must not hide the stall.
  for (Request request : {Request{"GET", server.url("/slow")}, Request{"POST", server.url("/slow"), {}, std::string(4096, 'b')}}) {
    request.timeout = std::chrono::milliseconds(1000);
    try {
      send(request);
      FAIL() << "expected a time-out for " << request.method;
    } catch (const TransferError& e) {
      EXPECT_EQ(e.kind(), TransferError::Kind::Timeout) << request.method;
    }
  }

  // The server is destroyed when the lambda returns, which leaves a port number that was valid a
  // moment ago and now has no listener.
  const int closed_port = [] {
    HttpTestServer gone([](const auto&) { return ScriptedReply{}; });
    return gone.port();
  }();
  try {
    send({"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
    FAIL() << "expected a connection error";
  } catch (const TransferError& e) {
    EXPECT_EQ(e.kind(), TransferError::Kind::Connection);
  }
}

TEST(HttpTest, DownloadStreamsOnlySuccessfulBodiesAndCanBeCancelled) {
  const std::string payload(200000, 'x');
  HttpTestServer server([&](const auto& request) {
    return request.path == "/file" ? ScriptedReply{200, payload} : ScriptedReply{404, "no such file"};
  });
  std::string received;
  std::uint64_t last_done = 0;
  const Response ok = download({"GET", server.url("/file")},
                               [&](std::string_view chunk) {
                                 received.append(chunk);
                                 return true;
                               },
                               [&](std::uint64_t done, std::uint64_t) { last_done = done; });
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(received, payload);
  // The final progress call must report the full 200000 bytes.
  EXPECT_EQ(last_done, payload.size());

  // Emptied so that the check below proves the sink got nothing of the 404 reply, whose text goes
  // into the response body instead.
  received.clear();
  const Response missing = download({"GET", server.url("/other")}, [&](std::string_view chunk) {
    received.append(chunk);
    return true;
  });
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such file");
  EXPECT_TRUE(received.empty());

  try {
    // A sink that returns false asks for the transfer to stop, and the caller sees this as an
    // exception, not as a short response.
    download({"GET", server.url("/file")}, [](std::string_view) { return false; });
    FAIL() << "expected cancellation";
  } catch (const TransferError& e) {
    EXPECT_EQ(e.kind(), TransferError::Kind::Cancelled);
  }
}

TEST(HttpTest, LimitsAgainstPeersThatNeverStop) {
  HttpTestServer server([](const auto&) { return ScriptedReply{200, std::string(4096, 'z'), {}, {}, true}; });

  Request capped{"GET", server.url("/endless")};
  // The body never ends, so the limit of 65536 bytes is what stops this transfer, well before any
  // time-out is involved.
  capped.max_body_bytes = 64 * 1024;
  try {
    send(capped);
    FAIL() << "expected the size limit to end the transfer";
  } catch (const TransferError& e) {
    EXPECT_EQ(e.kind(), TransferError::Kind::TooLarge);
  }

  Request status_only{"POST", server.url("/endless")};
  // With the body skipped, the status alone completes the request, and the endless body is no
  // error.
  status_only.skip_body = true;
  const Response response = send(status_only);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
}

}  // namespace
}  // namespace talvix::http
