#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core/log.h"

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

LogCapture::LogCapture(const std::string& logger_name)
    : logger_name_(logger_name), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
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

}  // namespace talvix::testing
