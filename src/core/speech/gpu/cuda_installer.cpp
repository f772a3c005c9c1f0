/*
 * Looks up one wheel per required package, downloads and verifies each, unpacks its libraries into
 * a staging directory and swaps that directory in for the cache. install sets up the scratch
 * directory and turns storage errors into text for the user, while install_wheels runs the steps
 * in order. Wheel carries the size and checksum from the index to the download that is checked
 * against them. Work before the swap stays in the scratch directory, whose owner deletes it on
 * success, failure and cancel alike. Apart from this, probe_gpu_name asks nvidia-smi for the GPU
 * names.
 */
#include "core/speech/gpu/cuda_installer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <QDeadlineTimer>
#include <QProcess>
#include <nlohmann/json.hpp>

#include "core/base/build_settings.h"
#include "core/base/atomic_file.h"
#include "core/base/http.h"
#include "core/base/json_io.h"
#include "core/base/log.h"
#include "core/base/sha256.h"
#include "core/base/version.h"
#include "core/speech/download_cancelled.h"
#include "core/speech/gpu/wheel_archive.h"

namespace talvix::cuda_installer {
namespace {

namespace fs = std::filesystem;
using gpu_runtime_cache::System;
using namespace std::chrono_literals;

constexpr auto METADATA_TIMEOUT = 10s;
constexpr std::size_t MAX_METADATA_BYTES = 32 << 20;
// Wheels are large and come from a CDN; a stall this long means the transfer is dead.
constexpr auto WHEEL_TIMEOUT = 30s;
constexpr int GPU_PROBE_TIMEOUT_MS = 5000;

auto cuda_installer_logger() { return log::get("talvix.core.cuda_installer"); }

const char* system_name(System system) { return system == System::Windows ? "Windows" : "Linux"; }

std::string index_base() {
  // Trailing slashes go because fetch_metadata appends "/pypi/..."; a base ending in "//" loses
  // both.
  std::string base = build_settings::package_index();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::vector<std::pair<std::string, std::string>> request_headers() {
  return {{"User-Agent", std::string("talvix/") + VERSION}};
}

void throw_if_stopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw DownloadCancelled();
}

bool matches_system(const std::string& filename, System system) {
  switch (system) {
    // Both parts are needed: "manylinux" alone would also accept wheels for other processors, such
    // as aarch64.
    case System::Linux: return filename.find("manylinux") != std::string::npos && filename.ends_with("x86_64.whl");
    case System::Windows: return filename.ends_with("win_amd64.whl");
    case System::Other: return false;
  }
  return false;
}

std::string fetch_metadata(const std::string& package) {
  http::Request request{"GET", index_base() + "/pypi/" + package + "/json", request_headers()};
  request.timeout = METADATA_TIMEOUT;
  request.max_body_bytes = MAX_METADATA_BYTES;
  http::Response response;
  try {
    response = http::send(request);
  } catch (const http::TransferError& e) {
    if (e.kind() == http::TransferError::Kind::Timeout) {
      throw std::runtime_error("The package index at " + index_base() + " did not answer in time (" + e.what() + ")");
    }
    throw std::runtime_error("Cannot reach the package index at " + index_base() + " (" + e.what() +
                             "). Check the internet connection.");
  }
  if (!response.ok()) {
    throw std::runtime_error("The package index answered HTTP " + std::to_string(response.status) + " for " + package);
  }
  return response.body;
}

// Streams the wheel into `file` and checks it against the index's size and checksum; a wheel
// that fails the check is deleted before anything reads it.
void download_verified(const Wheel& wheel, const fs::path& file, const std::stop_token& stop,
                       const std::function<void(std::uint64_t)>& on_bytes) {
  http::Request request{"GET", wheel.url, request_headers()};
  request.timeout = WHEEL_TIMEOUT;
  request.follow_redirects = true;
  // The listed size is also the cap, so a longer body ends as TooLarge below, and a shorter one is
  // caught by the count after the transfer.
  request.max_body_bytes = wheel.size;
  Sha256 hasher;
  std::uint64_t received = 0;
  // The checks sit inside this callback, so a failed one leaves it by exception instead of letting
  // write_streamed finish normally.
  atomic_file::write_streamed(file, [&](const atomic_file::Append& append) {
    // Nothing may be thrown through libcurl: a failed write ends the transfer and is raised after.
    std::exception_ptr write_failure;
    const auto sink = [&](std::string_view chunk) {
      // Returning false is how a stop request breaks off a running transfer; the catch below then
      // turns it into DownloadCancelled.
      if (stop.stop_requested()) return false;
      try {
        append(chunk);
      } catch (...) {
        write_failure = std::current_exception();
        return false;
      }
      // Hashed and counted after the append, so a chunk whose write failed enters neither the
      // digest nor the count.
      hasher.update(chunk);
      received += chunk.size();
      return true;
    };
    http::Response response;
    try {
      response = http::download(request, sink, [&](std::uint64_t done, std::uint64_t) { on_bytes(done); });
    } catch (const http::TransferError& e) {
      // The order matters: a failed write and a stop request both surface as a TransferError, so
      // these causes are ruled out before the transfer itself is blamed.
      if (write_failure) std::rethrow_exception(write_failure);
      throw_if_stopped(stop);
      if (e.kind() == http::TransferError::Kind::TooLarge) {
        throw std::runtime_error(wheel.filename + " is larger than the package index says; nothing was installed");
      }
      throw std::runtime_error("The download of " + wheel.filename + " broke off: " + e.what());
    }
    if (!response.ok()) {
      throw std::runtime_error("The download of " + wheel.filename + " failed with HTTP " +
                               std::to_string(response.status));
    }
    if (received != wheel.size) {
      throw std::runtime_error("The download of " + wheel.filename + " ended early (" + std::to_string(received) +
                               " of " + std::to_string(wheel.size) + " bytes)");
    }
    const std::string digest = hasher.hex_digest();
    // Compared as text, so letter case counts; _choose_wheel has already lowered the index's
    // digest.
    if (digest != wheel.sha256) {
      throw std::runtime_error("Checksum mismatch for " + wheel.filename + ": the package index reports SHA-256 " +
                               wheel.sha256 + ", the download has " + digest + "; nothing was installed");
    }
  });
}

// Owns the directory beside the cache that holds the downloads and the staging directory. It
// is emptied first, since a run that was killed may have left one behind.
class ScratchDir {
 public:
  explicit ScratchDir(fs::path path) : path_(std::move(path)) {
    // These calls throw when the old directory cannot be cleared or the new one made, and install
    // reports that as a storage failure.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    // The error code overload keeps this from throwing, which during the unwinding of another
    // exception would end the program. After a successful replacement this also deletes the
    // earlier installation, which promote moved in here.
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// install_wheels passes the sum of the wheel sizes, which leaves out the unpacked libraries, hence
// "at least" in the message. Shifting by 20 bits turns bytes into whole MB, rounded down.
void require_free_space(const fs::path& dir, std::uint64_t bytes) {
  std::error_code error;
  const auto space = fs::space(dir, error);
  if (error || space.available >= bytes) return;  // unknown: the writes will tell
  throw std::runtime_error("Not enough free disk space for the CUDA libraries: " + std::to_string(bytes >> 20) +
                           " MB are needed at least in " + dir.string() + ", " +
                           std::to_string(space.available >> 20) + " MB are free");
}

// Gathers the missing names before throwing, so the message lists them together. It has to run
// before promote, while the earlier installation is still untouched.
void require_critical_libraries(const fs::path& staging, System system) {
  std::string missing;
  for (const auto& library : gpu_runtime_cache::_critical_libs(system)) {
    std::error_code error;
    if (fs::is_regular_file(staging / library, error)) continue;
    missing += (missing.empty() ? "" : ", ") + library;
  }
  if (!missing.empty()) throw std::runtime_error("The CUDA libraries are incomplete: the wheels hold no " + missing);
}

// Swaps the staging directory in for the cache and writes the marker; whatever fails puts the
// earlier installation back.
void promote(const fs::path& staging, const fs::path& previous) {
  const fs::path target = gpu_runtime_cache::cache_dir();
  const bool replacing = fs::exists(target);
  // Stands outside the try: if this rename fails, nothing has moved and there is nothing to undo.
  // The scratch directory lies beside the cache, since a rename cannot cross file systems.
  if (replacing) fs::rename(target, previous);
  try {
    fs::rename(staging, target);
    atomic_file::write(target / gpu_runtime_cache::MARKER_FILENAME, "ok");
  } catch (...) {
    std::error_code ignored;
    // A vanished staging directory means its rename succeeded and the marker write failed, so the
    // target holds the new libraries and must go before the earlier ones can return. If staging is
    // still there, the target was not filled from it.
    if (!fs::exists(staging, ignored)) fs::remove_all(target, ignored);
    if (replacing) fs::rename(previous, target, ignored);
    throw;
  }
}

std::string storage_failure_text(const std::system_error& e, const fs::path& dir) {
  // Compares with the portable condition, so a platform's own disk-full code matches when it maps
  // to it.
  if (e.code() == std::errc::no_space_on_device) {
    return "Not enough free disk space for the CUDA libraries in " + dir.string();
  }
  return std::string("Cannot store the CUDA libraries: ") + e.what();
}

void install_wheels(const Progress& report, const std::stop_token& stop, System system, const fs::path& scratch) {
  report("Looking up the CUDA libraries", 0, 0);
  std::vector<Wheel> wheels;
  std::uint64_t total = 0;
  // Every package is looked up before the first download, so a missing wheel fails early and the
  // progress total is known from the start.
  for (const std::string package : REQUIRED_PACKAGES) {
    throw_if_stopped(stop);
    wheels.push_back(_choose_wheel(package, fetch_metadata(package), system));
    total += wheels.back().size;
  }
  require_free_space(scratch, total);

  const fs::path staging = scratch / "staging";
  fs::create_directory(staging);
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    const Wheel& wheel = wheels[i];
    const std::string stage = "Downloading " + wheel.package + " (" + std::to_string(i + 1) + " of " +
                              std::to_string(wheels.size()) + ")";
    report(stage, done, total);
    cuda_installer_logger()->info("Downloading {} from {}", wheel.filename, wheel.url);
    const fs::path file = scratch / "wheel.whl";
    // Adds the finished wheels to the current one: with sizes 400 and 100, 30 bytes into the
    // second reports 430 of 500.
    download_verified(wheel, file, stop, [&](std::uint64_t bytes) { report(stage, done + bytes, total); });
    done += wheel.size;
    report("Unpacking " + wheel.package, done, total);
    const auto libraries = wheel_archive::extract_libraries(file, wheel.filename, staging, system, stop);
    cuda_installer_logger()->info("{} verified; it holds {} libraries", wheel.filename, libraries.size());
    // The next wheel uses the same file name; removing this one now keeps just one wheel on disk
    // at a time.
    fs::remove(file);
  }
  require_critical_libraries(staging, system);
  // Last chance to cancel: promote takes no stop token, so the swap runs to its end or rolls back.
  throw_if_stopped(stop);
  report("Installing the CUDA libraries", total, total);
  promote(staging, scratch / "previous");
}

}  // namespace

Wheel _choose_wheel(const std::string& package, const std::string& metadata_body, System system) {
  const auto unreadable = [&] {
    return std::runtime_error("The package index sent unreadable information about " + package);
  };
  json_io::Json metadata;
  try {
    metadata = json_io::parse(metadata_body);
  } catch (const std::exception&) {
    throw unreadable();
  }
  // regex_match has to cover the whole string, so an empty, shorter or longer digest is refused.
  static const std::regex SHA256("[0-9a-f]{64}");
  try {
    const auto files = metadata.find("urls");
    if (files != metadata.end() && files->is_array()) {
      for (const auto& file : *files) {
        // A missing field falls back to the default and the file is skipped, but one of the wrong
        // type throws a JSON exception, reported below as unreadable.
        if (file.value("packagetype", std::string()) != "bdist_wheel") continue;
        Wheel wheel{package, file.value("filename", std::string())};
        if (!matches_system(wheel.filename, system)) continue;
        wheel.url = file.value("url", std::string());
        wheel.size = file.value("size", std::uint64_t{0});
        if (const auto digests = file.find("digests"); digests != file.end()) {
          wheel.sha256 = digests->value("sha256", std::string());
          std::transform(wheel.sha256.begin(), wheel.sha256.end(), wheel.sha256.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        // The first matching wheel decides: when its details are incomplete the lookup fails here
        // instead of trying a later file. This runtime_error is no JSON exception, so it passes
        // the catch below with its text intact.
        if (wheel.url.empty() || wheel.size == 0 || !std::regex_match(wheel.sha256, SHA256)) {
          throw std::runtime_error("The package index gives no address, size and SHA-256 checksum for " +
                                   wheel.filename + ", so it cannot be verified");
        }
        return wheel;
      }
    }
  } catch (const nlohmann::json::exception&) {
    throw unreadable();
  }
  throw std::runtime_error("No matching wheel of " + package + " for " + system_name(system) +
                           " x86-64 in the package index");
}

void install(const Progress& progress, std::stop_token stop, System system) {
  if (system == System::Other) {
    throw std::runtime_error(
        "No matching wheel: the CUDA libraries are published for Linux and Windows on x86-64 only");
  }
  throw_if_stopped(stop);
  const auto report = [&](const std::string& stage, std::uint64_t done, std::uint64_t total) {
    // An empty Progress is allowed; calling one unchecked would throw std::bad_function_call.
    if (progress) progress(stage, done, total);
  };
  const fs::path cache = gpu_runtime_cache::cache_dir();
  try {
    // A cache directory named "gpu" gets "gpu.install" as its sibling. The object lives inside the
    // try, so it is cleaned up before the handler runs.
    const ScratchDir scratch(cache.parent_path() / (cache.filename().string() + ".install"));
    install_wheels(report, stop, system, scratch.path());
  } catch (const std::system_error& e) {
    throw std::runtime_error(storage_failure_text(e, cache.parent_path()));
  }
  cuda_installer_logger()->info("CUDA libraries installed in {}", cache.string());
}

std::optional<std::string> probe_gpu_name() {
  QProcess process;
  process.setProgram("nvidia-smi");
  process.setArguments({"--query-gpu=name", "--format=csv,noheader"});
  process.setStandardInputFile(QProcess::nullDevice());
  // One deadline covers both waits: if starting takes 1 s, 4 s remain for the answer.
  const QDeadlineTimer deadline(GPU_PROBE_TIMEOUT_MS);
  process.start();
  std::string failure;
  if (!process.waitForStarted(static_cast<int>(deadline.remainingTime()))) {
    failure = process.errorString().toStdString();
  } else if (!process.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
    process.kill();
    // Waits for the killed process to end, so that the QProcess is not destroyed while it still
    // runs.
    process.waitForFinished();
    failure = "no answer within 5 s";
  } else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    failure = "exit status " + std::to_string(process.exitCode());
  }
  if (!failure.empty()) {
    cuda_installer_logger()->debug("probe_gpu_name failed: {}", failure);
    return std::nullopt;
  }
  // Windows line ends become "\n" and the outer white space goes, so several GPUs give one name a
  // line without a trailing break.
  const std::string names =
      QString::fromLocal8Bit(process.readAllStandardOutput()).replace("\r\n", "\n").trimmed().toStdString();
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace talvix::cuda_installer
