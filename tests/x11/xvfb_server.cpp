/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The constructor
 * forks, the child executes Xvfb with the pipe's write end as an argument, and the parent reads
 * digits until a newline. The destructor terminates the child and reaps it.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace talvix::testing {
namespace {

constexpr int START_TIMEOUT_MS = 20000;

// Xvfb picks a free display number and writes it to this pipe once it accepts connections.
std::string read_display_number(int fd) {
  std::string number;
  for (;;) {
    pollfd readable = {fd, POLLIN, 0};
    // The limit applies to the wait for each byte, not to the whole number.
    if (::poll(&readable, 1, START_TIMEOUT_MS) <= 0) throw std::runtime_error("Xvfb did not start in time");
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("Xvfb ended before it was ready");
    // The bytes "99" and a newline yield "99", hence the display ":99".
    if (c == '\n') return number;
    number += c;
  }
}

}  // namespace

XvfbServer::XvfbServer() {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const std::string fd = std::to_string(ready[1]);
  std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp", "-noreset", nullptr};
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(ready[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(ready[1]);
  // The parent's write end is closed by now, so if Xvfb dies the read sees end of file instead of
  // waiting for the timeout.
  if (pid_ < 0) {
    ::close(ready[0]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  // A throwing constructor gets no destructor call, so the child has to be killed and reaped here.
  try {
    display_ = ":" + read_display_number(ready[0]);
  } catch (...) {
    ::close(ready[0]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
  ::close(ready[0]);
}

XvfbServer::~XvfbServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace talvix::testing
