#pragma once
// A loopback package index with the JSON API: GET /pypi/<package>/json lists the files of the
// package's latest release ("urls"), and GET /files/<filename> serves them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http_test_server.h"

namespace talvix::testing {

class FakePackageIndex {
 public:
  struct File {
    std::string filename;
    std::string bytes;
    std::string packagetype = "bdist_wheel";
    // Faults, all off by default.
    std::optional<std::string> listed_sha256;  // instead of the real one; "" lists none
    std::optional<std::uint64_t> listed_size;  // instead of the real one
    std::optional<std::size_t> cut_after;      // the download closes after this many bytes
    bool endless = false;                      // the download repeats the bytes until the client leaves
  };

  FakePackageIndex();

  std::string url() const { return server_.url(); }
  std::vector<ReceivedRequest> requests() const { return server_.requests(); }

  // Set up before the index is used.
  std::map<std::string, std::vector<File>> packages;
  std::map<std::string, ScriptedReply> replies;  // by request path, instead of the normal answer

 private:
  ScriptedReply reply(const ReceivedRequest& request) const;
  std::string metadata(const std::string& package) const;

  HttpTestServer server_;
};

}  // namespace talvix::testing
