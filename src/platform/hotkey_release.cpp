/*
 * Lets a caller wait until the published hotkey's keys are up. A publication puts its normalised
 * keys into one mutex-guarded record; the wait copies them once and then polls the caller's probe
 * without holding that lock. A held flag in the same record reports the whole combination as down
 * or up.
 */
#include "platform/hotkey_release.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace talvix::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds POLL_INTERVAL{10};

struct Publication {
  std::mutex mutex;
  KeySet keys;
  unsigned serial = 0;  // of the publication in force
  bool reported_held = false;
};

Publication& publication() {
  static Publication shared;
  return shared;
}

KeySet normalised(const KeySet& keys) {
  KeySet result;
  std::transform(keys.begin(), keys.end(), std::inserter(result, result.end()), _normalize_key);
  return result;
}

KeySet still_held(const KeySet& hotkey, const KeySet& held) {
  KeySet both;
  const KeySet held_keys = normalised(held);
  // Both ranges must be sorted alike and normalised alike, or a held key would be missed; the
  // hotkey's side was normalised when published.
  std::set_intersection(hotkey.begin(), hotkey.end(), held_keys.begin(), held_keys.end(),
                        std::inserter(both, both.end()));
  return both;
}

}  // namespace

HotkeyKeysPublication::HotkeyKeysPublication(KeySet keys) {
  Publication& shared = publication();
  const std::lock_guard lock(shared.mutex);
  shared.keys = normalised(keys);
  shared.reported_held = false;
  // With serials 1 and 2 for an old and a new listener, the old one's destructor sees 2, not its
  // own 1, and leaves the new keys alone.
  serial_ = ++shared.serial;
}

HotkeyKeysPublication::~HotkeyKeysPublication() {
  Publication& shared = publication();
  const std::lock_guard lock(shared.mutex);
  // A listener started since then owns the keys now.
  if (shared.serial == serial_) {
    shared.keys.clear();
    shared.reported_held = false;
  }
}

KeySet published_hotkey_keys() {
  Publication& shared = publication();
  const std::lock_guard lock(shared.mutex);
  return shared.keys;
}

void report_hotkey_held(bool held) {
  Publication& shared = publication();
  const std::lock_guard lock(shared.mutex);
  shared.reported_held = held;
}

KeySet hotkey_keys_reported_held() {
  Publication& shared = publication();
  const std::lock_guard lock(shared.mutex);
  return shared.reported_held ? shared.keys : KeySet{};
}

KeySet wait_for_hotkey_release(const HeldKeysProbe& held_now, std::chrono::milliseconds bound) {
  const KeySet hotkey = published_hotkey_keys();
  if (hotkey.empty()) return {};
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    KeySet held = still_held(hotkey, held_now());
    // Probing comes before the deadline check, so even a zero bound probes once. A non-empty
    // result means time ran out with those keys still down.
    if (held.empty() || Clock::now() >= deadline) return held;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

}  // namespace talvix::platform
