#pragma once
// Callbacks that run after a shared record changed. Subscribing, unsubscribing and notifying
// may happen on any thread; listeners run on the thread that made the change, so one that
// touches a window hands the work to that window's thread.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace talvix {

class ChangeListeners {
 public:
  using Listener = std::function<void()>;

  int subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(next_id_, std::move(listener));
    return next_id_++;
  }

  // Waits for a call in progress, so the listener's owner may go right after.
  void unsubscribe(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& listener) { return listener.first == id; });
  }

  void notify() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) listener();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, Listener>> listeners_;
  int next_id_ = 0;
};

}  // namespace talvix
