#include "display_check.h"

#if defined(_WIN32) || defined(__APPLE__)

namespace talvix {
// Windows and macOS always have their window system.
std::optional<std::string> display_problem() { return std::nullopt; }
void prefer_xwayland() {}
}  // namespace talvix

#else

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "core/base/log.h"

// Last: Xlib's macros (None, Bool, ...) clash with other headers.
#include <X11/Xlib.h>

namespace talvix {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool wayland_session() {
  return environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty();
}

// The platform names Qt will try, in order. Each entry of QT_QPA_PLATFORM may carry options
// after a colon. Unset, Qt takes xcb, or Wayland in a Wayland session.
std::vector<std::string> platforms() {
  std::vector<std::string> names;
  std::istringstream list(environment("QT_QPA_PLATFORM"));
  for (std::string entry; std::getline(list, entry, ';');) {
    if (!entry.empty()) names.push_back(entry.substr(0, entry.find(':')));
  }
  if (names.empty()) {
    names.push_back("xcb");
    if (wayland_session()) {
      names.push_back("wayland");
    }
  }
  return names;
}

std::optional<std::string> x11_problem() {
  const std::string name = environment("DISPLAY");
  if (name.empty()) return "no X display: DISPLAY is not set";
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return "cannot open the X display '" + name + "'";
  XCloseDisplay(display);
  return std::nullopt;
}

std::optional<std::string> wayland_problem() {
  // A compositor that started us may hand over a connected socket instead.
  if (!environment("WAYLAND_SOCKET").empty()) return std::nullopt;
  std::filesystem::path socket_path = environment("WAYLAND_DISPLAY");
  if (socket_path.empty()) socket_path = "wayland-0";
  if (socket_path.is_relative()) {
    const std::string runtime_dir = environment("XDG_RUNTIME_DIR");
    if (runtime_dir.empty()) return "no Wayland compositor: XDG_RUNTIME_DIR is not set";
    socket_path = std::filesystem::path(runtime_dir) / socket_path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof(address.sun_path)) return "the Wayland socket path is too long: " + path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const int error = errno;
  ::close(fd);
  if (!connected) return "cannot connect to the Wayland compositor at " + path + ": " + std::strerror(error);
  return std::nullopt;
}

}  // namespace

void prefer_xwayland() {
  if (!wayland_session() || !environment("QT_QPA_PLATFORM").empty()) return;
  if (!environment("DISPLAY").empty()) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return;
  }
  log::get("talvix.main")->warn("No XWayland (DISPLAY is not set): the widget is a native Wayland window, which the "
                                "desktop may not keep on top and which can take the keyboard focus when clicked. "
                                "The hotkey and typing work as on any Wayland desktop.");
}

std::optional<std::string> display_problem() {
  std::string problems;
  for (const std::string& platform : platforms()) {
    std::optional<std::string> problem;
    if (platform == "xcb") problem = x11_problem();
    else if (platform.starts_with("wayland")) problem = wayland_problem();
    else return std::nullopt;  // needs no display server (offscreen, minimal), or one not checked here
    if (!problem) return std::nullopt;
    problems += (problems.empty() ? "" : "; ") + *problem;
  }
  return problems;
}

}  // namespace talvix

#endif
