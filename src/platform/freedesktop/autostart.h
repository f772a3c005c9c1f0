#pragma once
// Start at login through an XDG autostart entry: the desktop starts every program that has an
// entry in $XDG_CONFIG_HOME/autostart when the user logs in.

#include <filesystem>
#include <string>

namespace talvix::autostart {

// $XDG_CONFIG_HOME/autostart/talvix.desktop
std::filesystem::path entry_path();

// Whether the entry exists.
bool is_enabled();

// Writes the entry (starting the program that runs now) or removes it. Throws
// std::system_error or std::filesystem::filesystem_error when that fails.
void set_enabled(bool enabled);

// The entry that starts `program`.
std::string entry_text(const std::filesystem::path& program);

}  // namespace talvix::autostart
