#include "test_support.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>

#include <spdlog/sinks/base_sink.h>

#include "core/base/log.h"

namespace talvix::testing {

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() / ("talvix-test-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }

ScopedTimeZone::~ScopedTimeZone() {
  env_.reset();
  ::tzset();
}

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
  }

 protected:
  // Called with mutex_ held.
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    text_.append(line.data(), line.size());
    changed_.notify_all();
  }
  void flush_() override {}

 private:
  std::string text_;
  std::condition_variable changed_;
};

LogCapture::LogCapture(const std::string& logger_name) : logger_name_(logger_name), sink_(std::make_shared<Sink>()) {
  sink_->set_pattern("[%l] %v");
  auto logger = log::get(logger_name_);
  previous_level_ = logger->level();
  logger->set_level(spdlog::level::debug);
  logger->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto logger = log::get(logger_name_);
  logger->set_level(previous_level_);
  auto& sinks = logger->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::string LogCapture::text() const { return sink_->text(); }

int LogCapture::count(const std::string& needle) const {
  const std::string text = sink_->text();
  int found = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++found;
  return found;
}

bool LogCapture::wait_for(const std::string& needle, std::chrono::milliseconds timeout) const {
  return sink_->wait_for(needle, timeout);
}

void link_faster_whisper_model(const std::filesystem::path& hub_dir, const std::filesystem::path& ct2_model_dir,
                               const std::string& model_size) {
  const auto snapshot = hub_dir / ("models--Systran--faster-whisper-" + model_size) / "snapshots" / "local";
  std::filesystem::create_directories(snapshot);
  for (const auto& entry : std::filesystem::directory_iterator(ct2_model_dir)) {
    std::filesystem::create_symlink(std::filesystem::canonical(entry.path()), snapshot / entry.path().filename());
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::filesystem::path> set_aside_copies(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> found;
  const std::string prefix = file.filename().string() + ".unreadable-";
  std::error_code no_directory;
  for (std::filesystem::directory_iterator it(file.parent_path(), no_directory), end; it != end; ++it) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace talvix::testing
