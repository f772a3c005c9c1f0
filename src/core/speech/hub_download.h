#pragma once
// Files of Hugging Face Hub model repositories, fetched into the Hub's own cache layout so
// that other Hub clients on the machine share them:
//   <root>/models--<owner>--<name>/blobs/<sha256>            the content
//   <root>/models--<owner>--<name>/snapshots/<commit>/<file>  a relative link to the blob
//   <root>/models--<owner>--<name>/refs/main                  the commit main pointed at
// Every file is checked against the SHA-256 the Hub reports before it enters a snapshot, so a
// file in a snapshot is always complete. An interrupted download stays as blobs/<sha>.incomplete
// and is resumed by the next attempt.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "core/base/http.h"

namespace talvix::hub {

// The Hub's base address: HF_ENDPOINT when set, else https://huggingface.co.
std::string endpoint();

// The cache root: HUGGINGFACE_HUB_CACHE when set, else <home>/.cache/huggingface/hub.
std::filesystem::path cache_root();

// "owner/name" -> <root>/models--owner--name
std::filesystem::path repo_dir(const std::filesystem::path& root, const std::string& repo_id);

// The complete cached copy of a repository file, looked for in the snapshot that refs/main
// names first and then in every other snapshot.
std::optional<std::filesystem::path> cached_file(const std::filesystem::path& root, const std::string& repo_id,
                                                 const std::string& filename);

// The model server could not be reached, or the connection broke off: the network is the
// likely cause, and trying again later may well work.
class ServerUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the Hub says about a file before its body is fetched.
struct FileInfo {
  std::string commit;
  std::string sha256;
  std::uint64_t size = 0;  // 0 when unknown
  std::string url;         // where the body comes from
};

// Reads the Hub's answer to the metadata request for `filename` sent to `url`. Throws
// std::runtime_error for a missing file, a failure status, or an answer without a usable
// checksum or revision.
FileInfo _file_info(const http::Response& response, const std::string& url, const std::string& repo_id,
                    const std::string& filename);

struct DownloadOptions {
  http::ProgressSink progress;  // (bytes of the file so far, bytes of the whole file)
  std::stop_token cancel;  // a stop request cancels the download
};

// Returns the cached copy, or downloads the file from the repository's main revision, verifies
// it and returns its snapshot path. Throws DownloadCancelled when a stop was requested,
// ServerUnreachable when the network failed, and std::runtime_error with a readable text for
// everything else (no such file,
// checksum mismatch, a cache that cannot be written). Threads asking for the same file wait
// for one download.
std::filesystem::path download(const std::filesystem::path& root, const std::string& repo_id,
                               const std::string& filename, const DownloadOptions& options = {});

// Removes the file from every snapshot together with its blob, so it no longer counts as
// cached. Errors are ignored.
void evict(const std::filesystem::path& root, const std::string& repo_id, const std::string& filename);

}  // namespace talvix::hub
