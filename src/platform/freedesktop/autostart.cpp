/*
 * Turns start at login on and off by writing or deleting one desktop entry, whose presence is the
 * only state. Enabling finds the running executable, escapes its path for the Exec key and writes
 * the entry text through the atomic file helper. The path is worked out anew on each call.
 */
#include "platform/freedesktop/autostart.h"

#include <string_view>

#include <QCoreApplication>
#include <QStandardPaths>

#include "core/base/atomic_file.h"

namespace talvix::autostart {
namespace {

// The program as an Exec key's argument: quoted when it holds a character the desktop's
// command-line rules reserve, then escaped again as a desktop-entry string.
std::string exec_argument(const std::string& program) {
  constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
  std::string text;
  for (const char c : program) {
    // A lone percent sign would start a field code. It needs no quotes: /opt/50% becomes
    // /opt/50%%.
    if (c == '%') text += "%%";
    else if (c == '"' || c == '`' || c == '$') text += std::string("\\\\") + c;
    else if (c == '\\') text += "\\\\\\\\";
    else text += c;
  }
  // Each character given backslashes above is also reserved, so escapes only occur inside quotes:
  // /opt/a$b becomes "/opt/a\\$b", which the entry's string rules reduce to \$ and the quoting
  // rules to $.
  if (program.find_first_of(RESERVED) == std::string::npos) return text;
  return "\"" + text + "\"";
}

std::filesystem::path running_program() {
#if defined(__linux__)
  std::error_code error;
  // Reading this link needs no application object, and none exists yet when main changes the
  // setting from the command line.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return program;
#endif
  return QCoreApplication::applicationFilePath().toStdString();
}

}  // namespace

std::filesystem::path entry_path() {
  const auto config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdU16String();
  return std::filesystem::path(config_home) / "autostart" / "talvix.desktop";
}

bool is_enabled() {
  std::error_code error;
  return std::filesystem::exists(entry_path(), error);
}

void set_enabled(bool enabled) {
  const auto path = entry_path();
  if (!enabled) {
    std::filesystem::remove(path);
    return;
  }
  std::filesystem::create_directories(path.parent_path());
  atomic_file::write(path, entry_text(running_program()));
}

std::string entry_text(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Talvix\n"
         "Comment=Speak, and the words are typed into the focused application\n"
         "Exec=" + exec_argument(program.string()) + "\n"
         "Icon=talvix\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace talvix::autostart
