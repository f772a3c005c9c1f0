/*
 * Downloads model files into the Hugging Face cache layout and finds or removes them there. A
 * download first looks in the snapshots; failing that, it asks the server for checksum, commit,
 * size and address, takes a lock for that blob, fetches into a partial file, verifies the digest,
 * renames the partial to its blob and only then makes it visible in a snapshot. That order is what
 * lets cached_file accept a file merely because it is in a snapshot. The running digest and the
 * partial file must describe the same bytes throughout, across resumes and restarts alike.
 */
#include "core/speech/hub_download.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>

#include <QDir>

#include "core/base/atomic_file.h"
#include "core/base/bounded_read.h"
#include "core/base/log.h"
#include "core/base/sha256.h"
#include "core/base/version.h"
#include "core/speech/download_cancelled.h"

namespace talvix::hub {
namespace {

namespace fs = std::filesystem;

constexpr auto TIMEOUT = std::chrono::milliseconds(15000);
constexpr const char* REVISION = "main";
// A ref holds one commit id of 40 hexadecimal digits.
constexpr std::uintmax_t MAX_REF_BYTES = 4096;

auto hub_download_logger() { return log::get("talvix.core.hub_download"); }


std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value && *value ? std::string(value) : fallback;
}

// Reduces an entity tag to its bare value: W/"abc" becomes abc.
std::string strip_etag(std::string value) {
  if (value.rfind("W/", 0) == 0) value.erase(0, 2);
  value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
  return value;
}

std::string header(const http::Response& response, const std::string& name) {
  const auto it = response.headers.find(name);
  return it == response.headers.end() ? std::string() : it->second;
}

// The origin (scheme://host[:port]) of an absolute URL.
std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  // The search begins after "://", so the slashes of the scheme are not taken for the start of the
  // path.
  const auto path_start = url.find('/', scheme_end + 3);
  return path_start == std::string::npos ? url : url.substr(0, path_start);
}

// Values from the reply end up in file names: only plain names are accepted.
bool is_plain_name(const std::string& value, const std::regex& pattern) { return std::regex_match(value, pattern); }

FileInfo query(const std::string& repo_id, const std::string& filename) {
  const std::string url = endpoint() + "/" + repo_id + "/resolve/" + REVISION + "/" + filename;
  // Identity encoding asks for the plain bytes, so the reported length is that of the file itself
  // and not of a compressed form.
  http::Request request{"HEAD", url, {{"User-Agent", std::string("talvix/") + VERSION}, {"Accept-Encoding", "identity"}}};
  request.timeout = TIMEOUT;
  http::Response response;
  try {
    response = http::send(request);
  } catch (const http::TransferError& e) {
    // A transfer failure gets its own type so that callers can tell a network problem from an
    // answer the server did give.
    throw ServerUnreachable("cannot reach the model server: " + std::string(e.what()));
  }
  return _file_info(response, url, repo_id, filename);
}

// Hands out one mutex per blob path for the whole process. Entries are never removed, so callers
// for the same path meet at the same mutex even when they arrive long after one another. It does
// not hold back other processes.
std::shared_ptr<std::mutex> lock_for(const fs::path& blob) {
  static std::mutex registry_mutex;
  static std::map<fs::path, std::shared_ptr<std::mutex>> registry;
  std::lock_guard lock(registry_mutex);
  auto& entry = registry[blob];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

fs::path ensure_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot create the model cache " + dir.string() + ": " + error.message());
  return dir;
}

// Appends the body of one GET to the partial file, hashing as it goes. Returns false when the
// server answered the range request with "range not satisfiable".
bool fetch_into(const FileInfo& info, const std::string& filename, const fs::path& partial, std::uint64_t offset,
                Sha256& hasher, const DownloadOptions& options) {
  http::Request request{"GET", info.url, {{"User-Agent", std::string("talvix/") + VERSION}, {"Accept-Encoding", "identity"}}};
  request.timeout = TIMEOUT;
  request.follow_redirects = true;
  // An offset of 0 sends no Range header and so asks for the whole file.
  if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");

  std::ofstream out;
  int write_error = 0;
  std::uint64_t base = offset;
  // Decides from the status how the file is opened. Only 206 continues the partial, with the
  // digest already covering its first offset bytes; for other replies the file is emptied and the
  // digest restarted, since old bytes would otherwise stand in front of a body that begins at 0.
  const auto on_reply = [&](long status, const std::map<std::string, std::string>&) {
    if (status == 206) {
      out.open(partial, std::ios::binary | std::ios::app);
    } else {  // the whole file after all
      base = 0;
      hasher.hex_digest();  // restart the digest
      out.open(partial, std::ios::binary | std::ios::trunc);
    }
    // A stream failure need not set errno. EIO then stands in, because a write_error of 0 means no
    // error.
    if (!out) write_error = errno ? errno : EIO;
  };
  const auto sink = [&](std::string_view chunk) {
    // Returning false ends the transfer. The reason is not passed along, so the code after the
    // transfer works it out from the stop token and write_error.
    if (options.cancel.stop_requested()) return false;
    if (write_error) return false;
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      write_error = errno ? errno : EIO;
      return false;
    }
    // Hashed only after a successful write, so the digest does not run ahead of what was handed to
    // the file.
    hasher.update(chunk);
    return true;
  };
  const auto progress = [&](std::uint64_t done, std::uint64_t total) {
    // The transfer counts only this body, while callers expect the whole file: resumed at 300 with
    // 100 bytes received, it reports 400. After a restart base is 0.
    if (options.progress) options.progress(base + done, info.size ? info.size : base + total);
  };

  http::Response response;
  try {
    response = http::download(request, sink, progress, on_reply);
    out.close();
    // Closing flushes buffered data, so a full disk may show up only here.
    if (out.fail() && !write_error) write_error = errno ? errno : EIO;
  } catch (const http::TransferError& e) {
    // Cancellation is tested first, so a stop is reported as such and not as a network failure. A
    // write error is not rethrown here but falls through to the message below.
    if (options.cancel.stop_requested()) throw DownloadCancelled();
    if (!write_error) throw ServerUnreachable("the download of " + filename + " broke off: " + e.what());
  }
  if (write_error) {
    throw std::runtime_error("cannot write " + partial.string() + ": " + std::generic_category().message(write_error));
  }
  if (response.status == 416) return false;
  if (!response.ok()) {
    throw std::runtime_error("the model server answered HTTP " + std::to_string(response.status) + " for " + info.url);
  }
  return true;
}

void place_in_snapshot(const fs::path& repo, const FileInfo& info, const fs::path& blob, const std::string& filename) {
  const fs::path snapshot = ensure_dir(repo / "snapshots" / info.commit) / filename;
  std::error_code error;
  // create_symlink fails when the name exists, so a leftover entry, such as a link whose blob is
  // gone, has to go first.
  fs::remove(snapshot, error);
  // The link is resolved from snapshots/<commit>, so two steps up reach the repository directory.
  // Being relative, it survives a move of the whole cache.
  fs::create_symlink(fs::path("..") / ".." / "blobs" / blob.filename(), snapshot, error);
  if (error) {
    // Where links cannot be made (Windows without developer mode) the snapshot holds the file.
    fs::rename(blob, snapshot, error);
    if (error) throw std::runtime_error("cannot store " + snapshot.string() + ": " + error.message());
  }
  // Written last, so the ref names this commit only after the file is in its snapshot.
  atomic_file::write(ensure_dir(repo / "refs") / REVISION, info.commit);
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

FileInfo _file_info(const http::Response& response, const std::string& url, const std::string& repo_id,
                    const std::string& filename) {
  if (response.status == 401 || response.status == 403 || response.status == 404) {
    throw std::runtime_error("the model server has no file " + repo_id + "/" + filename + " (HTTP " +
                             std::to_string(response.status) + ")");
  }
  // Redirects pass as valid answers: the metadata is in their headers and Location tells where the
  // body is.
  if (response.status < 200 || response.status >= 400) {
    throw std::runtime_error("the model server answered HTTP " + std::to_string(response.status) + " for " + url);
  }

  FileInfo info;
  info.commit = header(response, "x-repo-commit");
  info.sha256 = strip_etag(header(response, "x-linked-etag"));
  // The linked tag comes first because it describes the stored content; the plain tag is only the
  // fallback. A value that is not 64 hexadecimal digits, such as one of 40, is refused below.
  if (info.sha256.empty()) info.sha256 = strip_etag(header(response, "etag"));
  std::transform(info.sha256.begin(), info.sha256.end(), info.sha256.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::regex SHA256("[0-9a-f]{64}");
  // The first character must be a letter or digit and no slash is allowed, so neither ".." nor a
  // path can become the snapshot directory's name.
  static const std::regex COMMIT("[0-9A-Za-z][0-9A-Za-z._-]{0,99}");
  if (!is_plain_name(info.sha256, SHA256)) {
    throw std::runtime_error("the model server gave no SHA-256 for " + filename + ", so it cannot be verified");
  }
  if (!is_plain_name(info.commit, COMMIT)) {
    throw std::runtime_error("the model server gave no usable revision for " + filename);
  }
  // On a redirect, content-length describes the redirect's own body, so the linked size is
  // preferred. Text that is not a number gives 0, which means unknown.
  const std::string size = header(response, "x-linked-size").empty() ? header(response, "content-length")
                                                                      : header(response, "x-linked-size");
  if (!size.empty()) info.size = std::strtoull(size.c_str(), nullptr, 10);

  const std::string location = header(response, "location");
  if (response.status >= 300 && !location.empty()) {
    // A Location that starts with a slash is relative to the server's root, so it is joined to the
    // origin alone, without a path the endpoint may have.
    info.url = location.front() == '/' ? origin_of(endpoint()) + location : location;
  } else {
    info.url = url;
  }
  return info;
}

std::string endpoint() {
  std::string value = env_or("HF_ENDPOINT", "https://huggingface.co");
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

fs::path cache_root() {
  if (const char* value = std::getenv("HUGGINGFACE_HUB_CACHE"); value && *value) return fs::path(value);
  return fs::path(QDir::homePath().toStdU16String()) / ".cache" / "huggingface" / "hub";
}

fs::path repo_dir(const fs::path& root, const std::string& repo_id) {
  std::string folder = "models--" + repo_id;
  for (auto pos = folder.find('/'); pos != std::string::npos; pos = folder.find('/', pos)) folder.replace(pos, 1, "--");
  return root / folder;
}

std::optional<fs::path> cached_file(const fs::path& root, const std::string& repo_id, const std::string& filename) {
  const fs::path repo = repo_dir(root, repo_id);
  std::vector<fs::path> snapshots;
  std::error_code error;
  std::string ref;
  try {
    ref = bounded_read::read(repo / "refs" / REVISION, MAX_REF_BYTES);
  } catch (const std::runtime_error&) {
    // No usable ref: the snapshots are searched without it.
  }
  if (const std::string commit = ref.substr(0, ref.find('\n')); !commit.empty()) {
    snapshots.push_back(repo / "snapshots" / commit);
  }
  // Marks where sorting begins. The ref's snapshot, if there is one, stays in front, while the
  // rest are sorted because directory iteration has no defined order.
  const auto others = static_cast<std::ptrdiff_t>(snapshots.size());
  for (fs::directory_iterator it(repo / "snapshots", error), end; !error && it != end; it.increment(error)) {
    snapshots.push_back(it->path());
  }
  std::sort(snapshots.begin() + others, snapshots.end());
  for (const auto& snapshot : snapshots) {
    const fs::path file = snapshot / filename;
    // The test follows links, so a link whose blob was deleted does not count as a cached file.
    if (fs::is_regular_file(file, error)) return file;
  }
  return std::nullopt;
}

fs::path download(const fs::path& root, const std::string& repo_id, const std::string& filename,
                  const DownloadOptions& options) {
  // A cached file is returned without any request, so this works offline, and a newer revision on
  // the server goes unnoticed.
  if (auto cached = cached_file(root, repo_id, filename)) return *cached;
  if (options.cancel.stop_requested()) throw DownloadCancelled();

  const FileInfo info = query(repo_id, filename);
  const fs::path repo = repo_dir(root, repo_id);
  const fs::path blobs = ensure_dir(repo / "blobs");
  const fs::path blob = blobs / info.sha256;
  const auto file_lock = lock_for(blob);
  std::lock_guard lock(*file_lock);
  if (auto cached = cached_file(root, repo_id, filename)) return *cached;  // another thread finished it

  std::error_code error;
  // A blob can already exist without a snapshot entry, for instance when an earlier run ended
  // between the rename and the linking. Then only the linking is left to do.
  if (!fs::is_regular_file(blob, error)) {
    const fs::path partial = blobs / (info.sha256 + ".incomplete");
    std::uint64_t offset = size_or_zero(partial);
    // A partial longer than the declared size cannot be a beginning of the file. One of exactly
    // that size is kept and still goes through the digest check.
    if (info.size && offset > info.size) offset = 0;
    Sha256 hasher;
    if (offset > 0) {
      hub_download_logger()->info("Resuming the download of {} at {} bytes", filename, offset);
      // The bytes already on disk must enter the digest first, as the final check covers the whole
      // file and not just the resumed part.
      hasher.update_file(partial);
    } else {
      hub_download_logger()->info("Downloading {} from {}", filename, endpoint());
    }
    const bool continued = fetch_into(info, filename, partial, offset, hasher, options);
    // After a refused range, a partial of exactly the declared size needs no second request; the
    // digest below decides on it.
    if (!continued && (!info.size || size_or_zero(partial) != info.size)) {
      // The server cannot continue this partial file: start afresh (the reply resets the digest).
      fs::remove(partial, error);
      fetch_into(info, filename, partial, 0, hasher, options);
    }
    const std::uint64_t received = size_or_zero(partial);
    // The partial is left in place here, since its bytes may be good and the next attempt can go
    // on from them.
    if (info.size && received < info.size) {
      throw std::runtime_error("the download of " + filename + " ended early (" + std::to_string(received) + " of " +
                               std::to_string(info.size) + " bytes); it resumes at the next attempt");
    }
    const std::string digest = hasher.hex_digest();
    if (digest != info.sha256) {
      // Unlike a short file, a wrong one must go, or the next attempt would resume from the same
      // bad bytes.
      fs::remove(partial, error);
      throw std::runtime_error("checksum mismatch for " + filename + ": the server reports " + info.sha256 +
                               ", the download has " + digest + "; the file was deleted");
    }
    // The blob gets its final name only after the digest matched, so the existence test above can
    // stand for a verified file.
    fs::rename(partial, blob, error);
    if (error) throw std::runtime_error("cannot store " + blob.string() + ": " + error.message());
    hub_download_logger()->info("Downloaded {} ({} bytes, SHA-256 verified)", filename, received);
  }
  place_in_snapshot(repo, info, blob, filename);
  return repo / "snapshots" / info.commit / filename;
}

void evict(const fs::path& root, const std::string& repo_id, const std::string& filename) {
  std::error_code error;
  for (fs::directory_iterator it(repo_dir(root, repo_id) / "snapshots", error), end; !error && it != end;
       it.increment(error)) {
    const fs::path file = it->path() / filename;
    std::error_code ignored;
    if (fs::is_symlink(file, ignored)) {
      const fs::path target = fs::read_symlink(file, ignored);
      // A link's target is relative to the directory holding the link, not to the working
      // directory. The blob is removed before the link, because afterwards its path could no
      // longer be read.
      if (!ignored) fs::remove(target.is_absolute() ? target : file.parent_path() / target, ignored);
    }
    fs::remove(file, ignored);
  }
}

}  // namespace talvix::hub
