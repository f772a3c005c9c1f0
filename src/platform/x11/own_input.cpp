#include "platform/x11/own_input.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace talvix::platform {
namespace {

// The open scopes in the low half, the ended ones in the high half: one atomic step closes a
// scope and counts it as ended, so no reader ever sees it as neither.
constexpr std::uint64_t ONE_OPEN = 1;
constexpr std::uint64_t ONE_ENDED = std::uint64_t{1} << 32;

struct Registry {
  std::atomic<std::uint64_t> counts{0};
  std::mutex mutex;  // guards `watches` and keeps a watch alive while it is called
  std::vector<OwnInputEndWatch*> watches;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

OwnInputScope::OwnInputScope() { registry().counts.fetch_add(ONE_OPEN); }

OwnInputScope::~OwnInputScope() {
  Registry& r = registry();
  r.counts.fetch_add(ONE_ENDED - ONE_OPEN);
  std::lock_guard lock(r.mutex);
  for (OwnInputEndWatch* watch : r.watches) watch->on_end_();
}

OwnInputState own_input_state() {
  const std::uint64_t counts = registry().counts.load();
  return {static_cast<unsigned>(counts), static_cast<unsigned>(counts >> 32)};
}

OwnInputEndWatch::OwnInputEndWatch(std::function<void()> on_end) : on_end_(std::move(on_end)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.watches.push_back(this);
}

OwnInputEndWatch::~OwnInputEndWatch() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.watches, this);
}

}  // namespace talvix::platform
