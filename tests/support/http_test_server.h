#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: replies come from a handler, every request
// is recorded, and a reply can be delayed to exercise time-outs.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvix::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;  // with the query string
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before anything is sent
  bool endless = false;  // after the headers, keep sending `body` until the client goes away
  // Announces the whole body but closes the connection after this many of its bytes.
  std::optional<std::size_t> cut_after;
};

class HttpTestServer {
 public:
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const;
  std::vector<ReceivedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int client);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace talvix::testing
