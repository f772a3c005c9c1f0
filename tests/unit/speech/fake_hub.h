#pragma once
// A loopback stand-in for the Hugging Face Hub: HEAD on /<repo>/resolve/main/<file> answers
// like the Hub for a large file (a redirect to a CDN path, with the SHA-256, size and commit
// headers), and GET on the CDN path serves the file, honouring byte ranges.

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "http_test_server.h"

namespace talvix::testing {

class FakeHub {
 public:
  static constexpr const char* COMMIT = "0123456789abcdef0123456789abcdef01234567";

  FakeHub();

  // Serves `content` as <repo>/<filename>.
  void add(const std::string& repo, const std::string& filename, const std::string& content);

  std::string url() const { return server_.url(); }
  std::vector<ReceivedRequest> requests() const { return server_.requests(); }
  int body_requests() const;

  // Faults, all off by default.
  std::optional<std::string> reported_sha256;  // instead of the real one
  std::optional<std::string> reported_commit;
  std::atomic<int> cut_next_body_after{-1};    // the next GET closes after this many bytes
  std::chrono::milliseconds body_delay{0};

 private:
  ScriptedReply reply(const ReceivedRequest& request);

  std::map<std::string, std::string> files_;  // "<repo>/<filename>" -> content
  HttpTestServer server_;
};

}  // namespace talvix::testing
