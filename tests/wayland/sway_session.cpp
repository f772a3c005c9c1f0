#include "sway_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace talvix::testing {
namespace {

constexpr auto START_LIMIT = std::chrono::seconds(20);

// The first Wayland socket in `dir`, once the compositor has made it.
std::optional<std::string> wayland_socket(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) return name;
  }
  return std::nullopt;
}

}  // namespace

SwaySession::SwaySession(const std::string& config) {
  if (::geteuid() == 0) throw std::runtime_error("sway refuses to run as root (run the test through tests/wayland/unprivileged)");
  std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
  const std::string config_path = (runtime_.path() / "sway.config").string();
  write_text(config_path, "output HEADLESS-1 resolution 1024x768\n" + config);
  const std::string log_path = (runtime_.path() / "sway.log").string();
  const std::string runtime = runtime_.path().string();

  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDONLY);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("WLR_BACKENDS", "headless", 1);
    ::setenv("WLR_RENDERER", "pixman", 1);
    ::setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DISPLAY");
    ::execlp("sway", "sway", "-c", config_path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));

  const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  std::optional<std::string> socket;
  while (!(socket = wayland_socket(runtime_.path()))) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      const std::string log = read_text(log_path);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      throw std::runtime_error("sway did not start: " + log.substr(log.size() > 600 ? log.size() - 600 : 0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  runtime_env_.emplace("XDG_RUNTIME_DIR", runtime);
  display_env_.emplace("WAYLAND_DISPLAY", *socket);
  x11_env_.emplace("DISPLAY", std::nullopt);
}

SwaySession::~SwaySession() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace talvix::testing
