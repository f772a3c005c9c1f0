#pragma once
// Per-user directories of the application, created on demand.

#include <filesystem>

namespace talvix::paths {

inline constexpr const char* APP_DIR_NAME = "Talvix";

// Linux: $XDG_CONFIG_HOME/Talvix (~/.config/Talvix); Windows: %LOCALAPPDATA%\Talvix\Talvix;
// macOS: ~/Library/Application Support/Talvix.
std::filesystem::path user_config_dir();
// Linux: $XDG_DATA_HOME/Talvix (~/.local/share/Talvix); elsewhere as the configuration directory.
std::filesystem::path user_data_dir();
// Linux: $XDG_CACHE_HOME/Talvix (~/.cache/Talvix); Windows: ...\Talvix\Talvix\Cache;
// macOS: ~/Library/Caches/Talvix.
std::filesystem::path user_cache_dir();

// Creates the directory and its parents; throws std::filesystem::filesystem_error on failure.
std::filesystem::path ensure_dir(const std::filesystem::path& dir);

}  // namespace talvix::paths
