#include "platform/windows/key_hook.h"

#include <string>

#include "platform/windows/keys.h"
#include "platform/windows/thread_name.h"

namespace talvix::platform::win32 {
namespace {

// Posted by the hook to its own thread: wParam the virtual key, lParam 1 for a press.
constexpr UINT WM_HOOKED_KEY = WM_APP + 1;

}  // namespace

LowLevelKeyHook::~LowLevelKeyHook() { stop(); }

void LowLevelKeyHook::start(Handler on_key) {
  on_key_ = std::move(on_key);
  HANDLE installed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!installed) throw HotkeyError("cannot create an event: error " + std::to_string(GetLastError()));
  DWORD install_error = 0;
  thread_ = std::thread([this, installed, &install_error] { run(installed, install_error); });
  WaitForSingleObject(installed, INFINITE);
  CloseHandle(installed);
  if (install_error != 0) {
    thread_.join();
    throw HotkeyError("the keyboard hook could not be installed: error " + std::to_string(install_error));
  }
}

void LowLevelKeyHook::run(HANDLE installed, DWORD& install_error) {
  name_this_thread(L"hotkey-hook");
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue stop() posts to
  thread_id_ = GetCurrentThreadId();
  HHOOK hook = SetWindowsHookExW(
      WH_KEYBOARD_LL,
      // Called on this thread, inside GetMessageW: it notes the key for the loop below.
      [](int code, WPARAM kind, LPARAM data) -> LRESULT {
        if (code == HC_ACTION) {
          const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
          const bool pressed = kind == WM_KEYDOWN || kind == WM_SYSKEYDOWN;
          if (key->dwExtraInfo != OWN_INPUT_TAG)
            PostThreadMessageW(GetCurrentThreadId(), WM_HOOKED_KEY, key->vkCode, pressed ? 1 : 0);
        }
        return CallNextHookEx(nullptr, code, kind, data);
      },
      GetModuleHandleW(nullptr), 0);
  if (!hook) install_error = GetLastError();
  SetEvent(installed);
  if (!hook) return;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_HOOKED_KEY) on_key(static_cast<DWORD>(message.wParam), message.lParam != 0);
  }
  UnhookWindowsHookEx(hook);
}

void LowLevelKeyHook::on_key(DWORD vk, bool pressed) {
  vk &= 0xFF;
  // The system repeats the press of a held key, without releases in between.
  const bool repeated = pressed && held_.test(vk);
  held_.set(vk, pressed);
  if (repeated) return;
  if (const auto key = key_of_virtual_key(vk, system_character_of_key)) on_key_(*key, pressed);
}

void LowLevelKeyHook::stop() {
  if (!thread_.joinable()) return;
  PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

}  // namespace talvix::platform::win32
