#pragma once
// Background threads that belong to one owner. The owner can ask them all to stop and wait for
// them, within a bound, before the objects they use go away; a worker that cannot stop in time
// (a call into a driver that never returns) is left running rather than waited for forever.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace talvix {

class WorkerGroup {
 public:
  using Work = std::function<void(std::stop_token stop)>;

  WorkerGroup();
  // Asks the workers to stop and waits for them at most DESTROY_WAIT, unless the owner has
  // waited already.
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  static constexpr std::chrono::milliseconds DESTROY_WAIT{2000};

  // Runs `work` on a new thread named `name` (cut to the 15 characters the system keeps).
  // Its token reports stop requests. Exceptions escaping `work` are logged. After
  // stop_and_wait, new work gets a token that is already stopped.
  void start(const std::string& name, Work work);

  // Asks every worker to stop and waits at most `bound` for all of them to end; true when none
  // is left running.
  bool stop_and_wait(std::chrono::milliseconds bound);

  // Asks every worker to stop and returns at once; `on_idle` runs once no worker is left: at
  // once when none runs, else on the thread of the last one to end.
  void request_stop(std::function<void()> on_idle);

  // Workers that have not ended yet.
  std::size_t running() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  bool waited_ = false;
};

}  // namespace talvix
