#pragma once
// The Windows calls the text injector makes: the foreground window, key events, posted
// characters and the clipboard. An interface, so that the injector's rules can be checked
// against a recording stand-in where a real desktop behaves differently (Wine's consoles).

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/windows/injection.h"

namespace talvix::platform::win32 {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // 0 when no window has the focus.
  virtual HWND foreground_window() = 0;
  // At most 255 characters (GetClassNameW with a buffer of 256); empty when it fails.
  virtual std::wstring class_name(HWND window) = 0;
  virtual TargetRights rights_of(HWND window) = 0;
  // Results are not examined: a refused message is lost, as a key would be.
  virtual void post_char(HWND window, wchar_t unit) = 0;
  // Throws std::runtime_error when the system takes fewer events than given.
  virtual void send_keys(const std::vector<KeyStroke>& strokes) = 0;
  // No value when the clipboard holds no text or cannot be opened.
  virtual std::optional<std::wstring> clipboard_text() = 0;
  // Throws std::runtime_error when the clipboard cannot be written.
  virtual void set_clipboard_text(const std::wstring& text) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // The keys held down now, as the keyboard hook names them.
  virtual KeySet held_keys() = 0;
};

std::unique_ptr<Desktop> make_system_desktop();

}  // namespace talvix::platform::win32
