/*
 * Checks that a program instance can claim a Unix socket in its directory and answer commands sent
 * to it line by line. The server works from Qt events on the test's own thread, so a blocking
 * client has to run elsewhere, in a second thread or a forked process, while the test keeps
 * processing events. Each test uses its own temporary directory, so claims do not meet.
 */
#include "single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "test_support.h"

namespace talvix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns a connected blocking socket that the caller must close. The address starts zeroed and
// the copy stops one byte short, so the path stays terminated.
int connect_to(const fs::path& socket_file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_file.c_str(), sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect: " + std::string(std::strerror(errno)));
  }
  return fd;
}

// Sends `request` as another program would and reads until the server closes the connection
// or `answers` lines have arrived.
std::string exchange(const fs::path& socket_file, const std::string& request, int answers) {
  const int fd = connect_to(socket_file);
  (void)!::write(fd, request.data(), request.size());
  std::string reply;
  char buffer[256];
  // One read may bring part of an answer or several at once, so line ends are counted over
  // everything received so far.
  while (std::count(reply.begin(), reply.end(), '\n') < answers) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return reply;
}

// Runs the exchange on its own thread while this one runs the server's events.
std::string serve_exchange(const fs::path& socket_file, const std::string& request, int answers) {
  // A real thread is forced. A deferred call would run inside get(), with nobody left to process
  // the server's events. An exception from the client comes out of get() as well.
  auto reply = std::async(std::launch::async, exchange, socket_file, request, answers);
  const auto give_up = std::chrono::steady_clock::now() + 20s;  // a hang, not a slow machine
  while (reply.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
    QCoreApplication::processEvents();
  }
  return reply.get();
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  fs::path socket_file() const { return dir_.path() / "talvix.socket"; }

  InstanceClaim claim() {
    InstanceClaim claim = claim_instance("show", dir_.path());
    EXPECT_EQ(claim.outcome, InstanceClaim::Outcome::Claimed) << claim.detail;
    return claim;
  }

  testing::TempDir dir_;
};

TEST_F(SingleInstanceTest, AnswersEachRequestLine) {
  InstanceClaim claimed = claim();
  ASSERT_TRUE(claimed.server);
  int shown = 0;
  claimed.server->on_command("show", [&] { ++shown; });
  claimed.server->on_command("fail", [] { throw std::runtime_error("no widget"); });

  struct Case {
    std::string request;
    std::string reply;
    int shown;
  };
  // Blanks and a carriage return around a command are dropped. An empty line gets no answer, so
  // "\nsettings\n" yields one error, not two. An exception from a handler becomes the error text.
  const Case cases[] = {
      {"show\n", "ok\n", 1},
      {"  show \r\n", "ok\n", 1},
      {"show\nshow\n", "ok\nok\n", 2},
      {"\nsettings\n", "error: unknown command 'settings'\n", 0},
      {"fail\n", "error: no widget\n", 0},
  };
  for (const auto& c : cases) {
    shown = 0;
    // Tells exchange() how many lines to wait for, so it can stop without the server closing the
    // connection.
    const int lines = static_cast<int>(std::count(c.reply.begin(), c.reply.end(), '\n'));
    EXPECT_EQ(serve_exchange(socket_file(), c.request, lines), c.reply) << c.request;
    EXPECT_EQ(shown, c.shown) << c.request;
  }
}

TEST_F(SingleInstanceTest, EndsAConnectionWhoseRequestNeverEnds) {
  InstanceClaim claimed = claim();
  // Ten characters over the limit and no line end: no complete request ever arrives, so the length
  // alone must trigger the answer.
  const std::string endless(MAX_INSTANCE_REQUEST + 10, 'x');
  // Read to the end: the server closes the connection.
  EXPECT_EQ(serve_exchange(socket_file(), endless, 1000), "error: request too long\n");
}

TEST_F(SingleInstanceTest, SocketIsTheUsersAlone) {
  InstanceClaim claimed = claim();
  struct stat status {};
  ASSERT_EQ(::stat(socket_file().c_str(), &status), 0);
  // The mask 077 picks the permission bits of group and others, which must all be clear.
  EXPECT_EQ(status.st_mode & 077, 0u);
}

// Were the socket reachable by another user (permissions loosened by hand), that user still
// could not drive the program.
TEST_F(SingleInstanceTest, RefusesAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  InstanceClaim claimed = claim();
  ASSERT_TRUE(claimed.server);
  int shown = 0;
  claimed.server->on_command("show", [&] { ++shown; });
  // The directory is opened up too; otherwise the child would fail to connect and never reach the
  // server's own check.
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(socket_file(), fs::perms::all);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit(), so the copied test program runs no cleanup. The group is
  // changed first, because after setuid() it would no longer have the right to do so.
  if (child == 0) {
    // As "nobody": 0 when the server closed the connection unanswered.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_file().c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(2);
    (void)!::write(fd, "show\n", 5);
    char reply[16];
    ::_exit(::read(fd, reply, sizeof(reply)) > 0 ? 1 : 0);
  }
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;  // a hang, not a slow machine
  // WNOHANG keeps the wait from blocking; the server needs these events to deal with the child.
  while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up) {
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(WIFEXITED(status));
  // 1 means the child got an answer, 2 that it could not connect, 3 that it could not change user.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Gives a command that is still queued the chance to run before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, 0);
}

TEST_F(SingleInstanceTest, TakesOverTheSocketOfACrashedInstance) {
  // What a killed instance leaves: a socket file nobody listens on, and its lock file.
  {
    InstanceClaim crashed = claim();
    ASSERT_TRUE(fs::exists(socket_file()));
  }
  const int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_file().c_str(), sizeof(address.sun_path) - 1);
  // bind() creates the socket file and closing the descriptor leaves it behind. It would fail if
  // the file from the block above were still there, so the first claim must have removed its own.
  ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(leftover);

  InstanceClaim claimed = claim();
  ASSERT_TRUE(claimed.server);
  claimed.server->on_command("show", [] {});
  EXPECT_EQ(serve_exchange(socket_file(), "show\n", 1), "ok\n");
}

TEST_F(SingleInstanceTest, WithoutARuntimeDirectoryTheProgramRunsUnchecked) {
  // A regular file where a directory is needed stops even root, whom permission bits would not.
  const fs::path blocked = dir_.path() / "file";
  testing::write_text(blocked, "not a directory");
  const InstanceClaim claim = claim_instance("show", blocked / "run");
  EXPECT_EQ(claim.outcome, InstanceClaim::Outcome::Unavailable);
  EXPECT_FALSE(claim.server);
}

}  // namespace
}  // namespace talvix
