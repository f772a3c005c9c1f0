#include "core/base/paths.h"

#include <QStandardPaths>
#include <QString>

namespace talvix::paths {
namespace {

std::filesystem::path location(QStandardPaths::StandardLocation which) {
  return std::filesystem::path(QStandardPaths::writableLocation(which).toStdU16String());
}

}  // namespace

std::filesystem::path user_config_dir() {
#if defined(_WIN32)
  return location(QStandardPaths::GenericDataLocation) / APP_DIR_NAME / APP_DIR_NAME;
#elif defined(__APPLE__)
  return location(QStandardPaths::GenericDataLocation) / APP_DIR_NAME;
#else
  return location(QStandardPaths::GenericConfigLocation) / APP_DIR_NAME;
#endif
}

std::filesystem::path user_data_dir() {
#if defined(_WIN32) || defined(__APPLE__)
  return user_config_dir();
#else
  return location(QStandardPaths::GenericDataLocation) / APP_DIR_NAME;
#endif
}

std::filesystem::path user_cache_dir() {
#if defined(_WIN32)
  return user_config_dir() / "Cache";
#else
  return location(QStandardPaths::GenericCacheLocation) / APP_DIR_NAME;
#endif
}

std::filesystem::path ensure_dir(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace talvix::paths
