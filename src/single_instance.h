#pragma once
// One running program per user session. The first start listens on a local socket in the
// user's runtime directory; a later start hands its request to that one and ends, so that two
// programs never both hear the hotkey and type every dictation twice.
//
// The protocol is text: a request is one line holding one command word ("show", "settings"),
// the answer one line, "ok" or "error: <why>". A connection may carry several requests.

#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <string>

namespace talvix {

struct InstanceClaim;

class InstanceServer {
 public:
  // Runs on the thread that claimed the instance (the UI thread). An exception it throws
  // becomes the "error: ..." answer.
  using Handler = std::function<void()>;

  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Answers `command` with `handler` from now on (replacing an earlier handler of that name).
  void on_command(const std::string& command, Handler handler);

 private:
  friend InstanceClaim claim_instance(const std::string&, const std::filesystem::path&);
  struct Impl;
  explicit InstanceServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct InstanceClaim {
  enum class Outcome {
    Claimed,     // this process is the session's instance: `server` listens
    HandedOver,  // another one runs and answered the command: `detail` is its answer
    NoAnswer,    // another one runs but did not answer in time: `detail` says so
    Unavailable  // no socket could be made (`detail` says why); nothing stops a second start
  };
  Outcome outcome = Outcome::Unavailable;
  std::unique_ptr<InstanceServer> server;
  std::string detail;
};

// The user's runtime directory ($XDG_RUNTIME_DIR, else a private one Qt makes).
std::filesystem::path instance_directory();

// Needs a QCoreApplication. Becomes the instance when none runs (taking over the socket of one
// that crashed), else sends `command` to the running one and waits a few seconds for its answer.
InstanceClaim claim_instance(const std::string& command, const std::filesystem::path& directory = instance_directory());

// Sends `command` to the running instance and returns its answer line, without ever becoming
// the instance; nullopt when none runs or it did not answer within `wait`.
std::optional<std::string> send_instance_command(const std::string& command, std::chrono::milliseconds wait,
                                                 const std::filesystem::path& directory = instance_directory());

// A request line longer than this ends the connection.
inline constexpr std::size_t MAX_INSTANCE_REQUEST = 256;

}  // namespace talvix
