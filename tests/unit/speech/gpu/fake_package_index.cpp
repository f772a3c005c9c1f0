/*
 * Answers metadata and file requests from the packages map, where a file's listed size and
 * checksum can be made to differ from the bytes sent. A scripted reply for the exact path wins
 * over both. Metadata is built anew for each request, so a test's changes show in the next answer.
 */
#include "fake_package_index.h"

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace talvix::testing {
namespace {

constexpr std::string_view METADATA_PREFIX = "/pypi/";
constexpr std::string_view METADATA_SUFFIX = "/json";
constexpr std::string_view FILES = "/files/";

}  // namespace

FakePackageIndex::FakePackageIndex() : server_([this](const ReceivedRequest& request) { return reply(request); }) {}

std::string FakePackageIndex::metadata(const std::string& package) const {
  nlohmann::json urls = nlohmann::json::array();
  // at throws for an unknown package; reply rules that out before calling.
  for (const auto& file : packages.at(package)) {
    nlohmann::json entry = {{"filename", file.filename},
                            {"packagetype", file.packagetype},
                            {"size", file.listed_size.value_or(file.bytes.size())},
                            {"url", server_.url(std::string(FILES) + file.filename)},
                            {"digests", {{"md5", "0123456789abcdef0123456789abcdef"}}}};
    const std::string sha256 = file.listed_sha256.value_or(sha256_of(file.bytes));
    // An empty checksum drops the sha256 key but leaves md5, so a client that settled for md5
    // would be noticed.
    if (!sha256.empty()) entry["digests"]["sha256"] = sha256;
    urls.push_back(entry);
  }
  return nlohmann::json{{"info", {{"name", package}}}, {"urls", urls}}.dump();
}

ScriptedReply FakePackageIndex::reply(const ReceivedRequest& request) const {
  if (const auto scripted = replies.find(request.path); scripted != replies.end()) return scripted->second;
  const std::string_view path = request.path;
  if (path.starts_with(METADATA_PREFIX) && path.ends_with(METADATA_SUFFIX)) {
    // "/pypi/foo/json" has 14 characters; less 6 and 5 that leaves 3, "foo".
    const std::string package(path.substr(METADATA_PREFIX.size(),
                                          path.size() - METADATA_PREFIX.size() - METADATA_SUFFIX.size()));
    if (!packages.contains(package)) return {404, R"({"message": "Not Found"})"};
    return {200, metadata(package)};
  }
  if (path.starts_with(FILES)) {
    // The path names no package, so all are searched and the first file of that name is served.
    for (const auto& [package, files] : packages) {
      for (const auto& file : files) {
        if (path.substr(FILES.size()) != file.filename) continue;
        ScriptedReply reply{200, file.bytes, {{"Content-Type", "application/octet-stream"}}};
        reply.cut_after = file.cut_after;
        reply.endless = file.endless;
        return reply;
      }
    }
  }
  return {404, "Not Found"};
}

}  // namespace talvix::testing
