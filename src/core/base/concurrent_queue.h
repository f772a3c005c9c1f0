#pragma once
// An unbounded first-in-first-out queue shared between threads. Producers never block;
// consumers either take everything waiting at once (UI timers) or wait for one item.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace talvix {

template <class T>
class ConcurrentQueue {
 public:
  void put(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }

  // Every item waiting now, oldest first; never blocks.
  std::vector<T> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<T> taken(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return taken;
  }

  // The same into a buffer the caller keeps, so a consumer that drains every frame does not
  // allocate once the buffer has grown.
  void take_all(std::vector<T>& into) {
    into.clear();
    std::lock_guard lock(mutex_);
    into.insert(into.end(), std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
  }

  // The oldest item, or no value when none is waiting.
  std::optional<T> try_take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Waits up to `timeout` for an item.
  template <class Rep, class Period>
  std::optional<T> take(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

}  // namespace talvix
