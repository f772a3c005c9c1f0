#include "compositor_process.h"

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

CompositorProcess::CompositorProcess(const std::filesystem::path& runtime_dir, const std::string& name,
                                     const std::vector<std::string>& command, const Environment& environment) {
  std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
  const std::string log_path = (runtime_dir / (name + ".log")).string();
  const std::string runtime = runtime_dir.string();
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDONLY);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DISPLAY");
    for (const auto& [variable, value] : environment) {
      if (value) ::setenv(variable.c_str(), value->c_str(), 1);
      else ::unsetenv(variable.c_str());
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));

  const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  std::optional<std::string> socket;
  while (!(socket = wayland_socket(runtime_dir))) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      const std::string log = read_text(log_path);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      throw std::runtime_error(name + " did not start: " + log.substr(log.size() > 600 ? log.size() - 600 : 0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  socket_ = *socket;
  runtime_env_.emplace("XDG_RUNTIME_DIR", runtime);
  display_env_.emplace("WAYLAND_DISPLAY", socket_);
  x11_env_.emplace("DISPLAY", std::nullopt);
}

CompositorProcess::~CompositorProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace talvix::testing
