/*
 * Turns one key combination into press and release callbacks by one of two routes. In toggle mode
 * a thread asks the system for the hotkey and waits in a message loop; if it is refused, that
 * thread installs the keyboard hook and ends. In any other mode start() installs the hook itself,
 * and key events then pass through on_key and tracker_ to the callbacks. register_hotkey must come
 * before start(), which reads the combination, and stop() takes down whichever route is in use.
 */
#include "platform/windows/hotkey_listener.h"

#include <exception>
#include <utility>

#include "platform/windows/keys.h"
#include "platform/windows/log_sink.h"
#include "platform/windows/thread_name.h"

namespace talvix::platform {
namespace {

using win32::hex;
using win32::log;
using win32::LogLevel;

constexpr int HOTKEY_ID = 1;

void run_callback(const HotkeyListener::Callback& callback) {
  try {
    callback();
  } catch (const std::exception& e) {
    log(LogLevel::Error, std::string("Hotkey callback failed: ") + e.what());
  }
}

}  // namespace

WindowsHotkeyListener::WindowsHotkeyListener(std::string mode) : mode_(std::move(mode)) {}

WindowsHotkeyListener::~WindowsHotkeyListener() { stop(); }

void WindowsHotkeyListener::register_hotkey(const std::string& hotkey, Callback on_press, Callback on_release) {
  hotkey_ = hotkey;
  // An empty on_press becomes a no-op so it can be called unchecked; on_release_ may stay empty
  // and is tested before its call.
  on_press_ = on_press ? std::move(on_press) : [] {};
  on_release_ = std::move(on_release);
}

void WindowsHotkeyListener::start() {
  if (started_) throw HotkeyError("a hotkey listener is started only once");
  started_ = true;
  // Refuses an unusable combination before a thread or hook exists. started_ is already set, so a
  // start that throws here still uses up the listener.
  published_keys_.emplace(reported_keys());
  if (push_to_talk()) {
    start_hook();
    return;
  }
  // reported_keys() refused a combination without a key besides modifiers, which RegisterHotKey
  // cannot take.
  const auto [modifiers, vk] = _parse_registerhotkey(hotkey_, win32::system_vk_key_scan);
  // The thread's message queue must exist before stop() can post to it; waiting for that takes
  // no time, unlike the registration itself.
  HANDLE queue_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!queue_ready) throw HotkeyError("cannot create an event: error " + std::to_string(GetLastError()));
  reg_thread_ = std::thread([this, modifiers, vk, queue_ready] { run_registration(modifiers, vk, queue_ready); });
  WaitForSingleObject(queue_ready, INFINITE);
  CloseHandle(queue_ready);
}

void WindowsHotkeyListener::run_registration(std::uint32_t modifiers, std::uint32_t vk, HANDLE queue_ready) {
  win32::name_this_thread(L"hotkey-reg");
  MSG message;
  // Peeking makes the system create this thread's queue. Without it an early WM_QUIT from stop()
  // could be lost, and its join would never return.
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  // Stored before the event is set, so the id is in place by the time start() returns and stop()
  // may use it.
  reg_thread_id_ = GetCurrentThreadId();
  SetEvent(queue_ready);
  // With no window given, WM_HOTKEY goes to the queue of the registering thread, so registering,
  // the loop and unregistering must stay on this one.
  if (!RegisterHotKey(nullptr, HOTKEY_ID, modifiers, vk)) {
    log(LogLevel::Warning, "RegisterHotKey failed (err=" + std::to_string(GetLastError()) +
                               ") — another program may own the combination; using the keyboard hook instead");
    // start() may have returned already, and an exception leaving a thread's function would end
    // the program, so the failure is only logged.
    try {
      start_hook();
    } catch (const HotkeyError& e) {
      log(LogLevel::Error, std::string("Failed to register hotkey: ") + e.what());
    }
    return;
  }
  log(LogLevel::Info, "RegisterHotKey registered: " + hotkey_ + " (mod=" + hex(modifiers) + " vk=" + hex(vk) + ")");
  // The result is 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_HOTKEY && message.wParam == HOTKEY_ID) run_callback(on_press_);
  }
  UnregisterHotKey(nullptr, HOTKEY_ID);
  log(LogLevel::Debug, "RegisterHotKey unregistered");
}

KeySet WindowsHotkeyListener::reported_keys() const {
  try {
    const KeySet keys = push_to_talk() ? _parse_ptt_keys(hotkey_) : _parse_hook_combination(_convert_hotkey(hotkey_));
    check_global_hotkey(keys);
    return win32::keys_as_reported(keys, win32::system_vk_key_scan, win32::system_character_of_key);
  } catch (const HotkeyError& e) {
    throw HotkeyError("hotkey '" + hotkey_ + "' cannot be used: " + e.what());
  }
}

void WindowsHotkeyListener::start_hook() {
  KeySet keys = reported_keys();
  std::lock_guard lock(hook_mutex_);
  // The tracker must exist before the hook starts, because on_key may use it as soon as the hook
  // is in place.
  tracker_.emplace(std::move(keys));
  auto hook = std::make_unique<win32::LowLevelKeyHook>();
  hook->start([this](KeyId key, bool pressed) { on_key(key, pressed); });
  // Kept only once start() has succeeded; if it throws, hook_ stays empty and stop() has no hook
  // to end.
  hook_ = std::move(hook);
  if (push_to_talk()) log(LogLevel::Debug, "PTT start: keys=" + to_string(tracker_->keys()));
  else log(LogLevel::Debug, "Toggle hotkey registered: '" + hotkey_ + "' -> '" + _convert_hotkey(hotkey_) + "'");
}

void WindowsHotkeyListener::on_key(KeyId key, bool pressed) {
  const auto change = pressed ? tracker_->press(key) : tracker_->release(key);
  if (change == ComboTracker::Change::Activated) {
    if (push_to_talk()) log(LogLevel::Debug, "PTT activated");
    run_callback(on_press_);
  } else if (change == ComboTracker::Change::Deactivated && push_to_talk()) {
    log(LogLevel::Debug, "PTT deactivated");
    if (on_release_) run_callback(on_release_);
  }
}

void WindowsHotkeyListener::stop() {
  if (reg_thread_.joinable()) {
    // Ends the message loop, which unregisters the hotkey; fails harmlessly when the thread
    // already ended after choosing the hook.
    PostThreadMessageW(reg_thread_id_, WM_QUIT, 0, 0);
    // Joined before hook_mutex_ is taken: the thread may be inside start_hook(), which needs that
    // mutex, so joining under the lock could deadlock. Afterwards a hook made as the fallback is
    // visible below.
    reg_thread_.join();
  }
  std::lock_guard lock(hook_mutex_);
  if (hook_) hook_->stop();
  hook_.reset();
  published_keys_.reset();
}

}  // namespace talvix::platform
