#pragma once
// For conditions that other threads make true.

#include <chrono>
#include <thread>

namespace talvix::testing {

// Until `done` holds, at most 10 s, so that a fault fails the test instead of hanging the suite;
// false when the time ran out.
template <class Predicate>
bool poll_until(Predicate done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace talvix::testing
