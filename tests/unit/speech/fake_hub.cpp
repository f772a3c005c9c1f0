/*
 * Serves files from an in-memory map in the two steps of a hub download: HEAD on a resolve path
 * answers with a redirect and the file's metadata headers, and GET on the path from that redirect
 * sends the bytes. Both steps look up the same "<repo>/<filename>" key that add stores. Anything
 * else gets a 404.
 */
#include "fake_hub.h"

#include "test_support.h"

namespace talvix::testing {
namespace {

constexpr const char* RESOLVE = "/resolve/main/";
constexpr const char* CDN = "/cdn/";

}  // namespace

FakeHub::FakeHub() : server_([this](const ReceivedRequest& request) { return reply(request); }) {}

void FakeHub::add(const std::string& repo, const std::string& filename, const std::string& content) {
  files_[repo + "/" + filename] = content;
}

int FakeHub::body_requests() const {
  int count = 0;
  for (const auto& request : server_.requests()) count += request.method == "GET";
  return count;
}

ScriptedReply FakeHub::reply(const ReceivedRequest& request) {
  if (request.method == "HEAD") {
    const auto at = request.path.find(RESOLVE);
    if (at == std::string::npos) return {404};
    // For "/org/model/resolve/main/a.bin", at is 10, so the first part is "org/model" and the key
    // "org/model/a.bin".
    const std::string key = request.path.substr(1, at - 1) + "/" + request.path.substr(at + std::string(RESOLVE).size());
    const auto file = files_.find(key);
    if (file == files_.end()) return {404};
    return {302,
            "",
            {{"Location", CDN + key},
             {"X-Linked-Etag", "\"" + reported_sha256.value_or(sha256_of(file->second)) + "\""},
             {"X-Linked-Size", std::to_string(file->second.size())},
             {"X-Repo-Commit", reported_commit.value_or(COMMIT)}}};
  }
  if (request.method != "GET" || request.path.rfind(CDN, 0) != 0) return {404};
  const auto file = files_.find(request.path.substr(std::string(CDN).size()));
  if (file == files_.end()) return {404};

  ScriptedReply reply{200, file->second, {{"Content-Type", "application/octet-stream"}}, body_delay};
  if (const auto range = request.headers.find("range"); range != request.headers.end()) {
    // In "bytes=100-" stoul stops at the dash and gives 100. An end offset is ignored: a 250-byte
    // file is answered with "bytes 100-249/250".
    const size_t from = std::stoul(range->second.substr(range->second.find('=') + 1));
    if (from >= file->second.size()) return {416};
    reply.status = 206;
    reply.body = file->second.substr(from);
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(file->second.size() - 1) + "/" +
                                                    std::to_string(file->second.size()));
  }
  // The exchange disarms the fault, so one GET is cut and a retry gets its full body. Requests
  // refused above leave it armed.
  if (const int cut = cut_next_body_after.exchange(-1); cut >= 0) reply.cut_after = static_cast<size_t>(cut);
  return reply;
}

}  // namespace talvix::testing
