#pragma once
// Helpers shared by the unit tests.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "core/base/sha256.h"

namespace talvix::testing {

// A fresh directory under the system's temporary directory, removed again at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with no value, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets the C library's local time zone (TZ) for the lifetime of the object. The library reads
// TZ only when told to, so the zone is loaded on entry and again on exit.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

// Collects what one named logger writes, DEBUG included, as "[level] message" lines. Other
// threads may log meanwhile.
class LogCapture {
 public:
  explicit LogCapture(const std::string& logger_name);
  ~LogCapture();
  std::string text() const;
  // How many times `needle` occurs in the text.
  int count(const std::string& needle) const;
  // Until the text holds `needle`, for lines that other threads write; false when `timeout`
  // passed first.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  class Sink;
  std::string logger_name_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum previous_level_;
};

std::string read_text(const std::filesystem::path& path);

// Puts a faster-whisper (CTranslate2) model directory into the Hugging Face cache `hub_dir` as
// Systran/faster-whisper-<model_size>, made of links to its files, as the program finds
// models that faster-whisper tools downloaded.
void link_faster_whisper_model(const std::filesystem::path& hub_dir, const std::filesystem::path& ct2_model_dir,
                               const std::string& model_size);
void write_text(const std::filesystem::path& path, const std::string& text);

// Elements substituted, added or left out on the way from one sequence to another: words of a
// list of words, letters of a string.
template <class Sequence>
size_t edits(const Sequence& from, const Sequence& to) {
  std::vector<size_t> row(to.size() + 1);
  for (size_t j = 0; j <= to.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= from.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= to.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[to.size()];
}

// Lower-case hexadecimal SHA-256 of `bytes`, as servers list their files' digests.
inline std::string sha256_of(const std::string& bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.hex_digest();
}

// What kept_file::set_aside made of `file`: the names beside it that start with its name and
// ".unreadable-", in name order.
std::vector<std::filesystem::path> set_aside_copies(const std::filesystem::path& file);

}  // namespace talvix::testing
