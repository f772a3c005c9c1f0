#include "single_instance.h"

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "core/base/log.h"

namespace talvix {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a later start keeps trying to reach the running one: long enough for a first start
// that has taken the lock but not yet reached its event loop.
constexpr auto HANDOVER_WAIT = 5s;
constexpr auto RETRY_PAUSE = 100ms;

auto single_instance_logger() { return log::get("talvix.core.single_instance"); }

QString socket_path(const std::filesystem::path& directory) {
  return QString::fromStdString((directory / "talvix.socket").string());
}

QString lock_path(const std::filesystem::path& directory) {
  return QString::fromStdString((directory / "talvix.lock").string());
}

// Whether the program at the other end runs as this user. The socket is the user's alone
// already; this guards against a directory whose permissions were loosened by hand.
bool peer_is_this_user(const QLocalSocket& socket) {
  const int fd = static_cast<int>(socket.socketDescriptor());
#if defined(__linux__)
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
#elif defined(__APPLE__)
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == ::getuid();
#else
  // Windows: the pipe's access list (UserAccessOption) admits this user only.
  (void)fd;
  return true;
#endif
}

int milliseconds_left(Clock::time_point deadline) {
  return static_cast<int>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// Sends one request and reads its answer line; nullopt when the running one could not be
// reached or did not answer before `deadline`.
std::optional<std::string> ask(const QString& path, const std::string& command, Clock::time_point deadline) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(milliseconds_left(deadline))) return std::nullopt;
  socket.write(QByteArray::fromStdString(command + "\n"));
  if (!socket.waitForBytesWritten(milliseconds_left(deadline))) return std::nullopt;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(milliseconds_left(deadline))) return std::nullopt;
  }
  return socket.readLine().trimmed().toStdString();
}

}  // namespace

struct InstanceServer::Impl {
  std::unique_ptr<QLockFile> lock;  // held while the server listens
  QLocalServer server;
  std::map<std::string, Handler> handlers;

  std::string answer(const std::string& command) {
    const auto handler = handlers.find(command);
    if (handler == handlers.end()) return "error: unknown command '" + command + "'";
    try {
      handler->second();
      return "ok";
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }

  void serve(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peer_is_this_user(*socket)) {
      single_instance_logger()->warn("Refused a command from another user");
      socket->abort();
      socket->deleteLater();
      return;
    }
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      while (socket->canReadLine()) {
        const std::string command = socket->readLine(MAX_INSTANCE_REQUEST + 1).trimmed().toStdString();
        if (command.empty()) continue;
        single_instance_logger()->debug("Command from another start: {}", command);
        socket->write(QByteArray::fromStdString(answer(command) + "\n"));
      }
      if (socket->bytesAvailable() > static_cast<qint64>(MAX_INSTANCE_REQUEST)) {
        socket->write("error: request too long\n");
        socket->disconnectFromServer();
      }
    });
  }
};

InstanceServer::InstanceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  QObject::connect(&impl_->server, &QLocalServer::newConnection, &impl_->server, [impl = impl_.get()] {
    while (QLocalSocket* socket = impl->server.nextPendingConnection()) impl->serve(socket);
  });
}

InstanceServer::~InstanceServer() {
  // The socket file goes before the lock, so that a start in between finds neither.
  impl_->server.close();
}

void InstanceServer::on_command(const std::string& command, Handler handler) {
  impl_->handlers[command] = std::move(handler);
}

std::filesystem::path instance_directory() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
}

InstanceClaim claim_instance(const std::string& command, const std::filesystem::path& directory) {
  const QString path = socket_path(directory);
  if (directory.empty() || !QDir().mkpath(QString::fromStdString(directory.string()))) {
    return {.detail = "no runtime directory"};
  }
  const auto deadline = Clock::now() + HANDOVER_WAIT;
  for (;;) {
    auto lock = std::make_unique<QLockFile>(lock_path(directory));
    // Only a lock whose holder has ended is stale, however old it is.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
      auto impl = std::make_unique<InstanceServer::Impl>();
      impl->lock = std::move(lock);
      // A socket file left by a crashed instance: the lock says nobody serves it any more.
      QLocalServer::removeServer(path);
      impl->server.setSocketOptions(QLocalServer::UserAccessOption);
      if (!impl->server.listen(path)) {
        return {.detail = "cannot listen on " + path.toStdString() + ": " + impl->server.errorString().toStdString()};
      }
      return {.outcome = InstanceClaim::Outcome::Claimed, .server = std::unique_ptr<InstanceServer>(new InstanceServer(std::move(impl)))};
    }
    if (lock->error() != QLockFile::LockFailedError) {
      return {.detail = "cannot take the lock " + lock_path(directory).toStdString()};
    }
    if (auto reply = ask(path, command, deadline)) {
      return {.outcome = InstanceClaim::Outcome::HandedOver, .detail = *reply};
    }
    if (Clock::now() >= deadline) {
      return {.outcome = InstanceClaim::Outcome::NoAnswer, .detail = "the running Talvix does not answer"};
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

std::optional<std::string> send_instance_command(const std::string& command, std::chrono::milliseconds wait,
                                                 const std::filesystem::path& directory) {
  return ask(socket_path(directory), command, Clock::now() + wait);
}

}  // namespace talvix
