#include "platform/windows/desktop.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/windows/keys.h"
#include "platform/windows/system_error.h"

namespace talvix::platform::win32 {
namespace {

// The RID of a token's mandatory label: 0x2000 medium, 0x3000 high (an administrator's elevated
// program), 0x4000 system; 0 when it cannot be read.
DWORD integrity_level(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return 0;
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) return 0;
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  const DWORD count = *GetSidSubAuthorityCount(label->Label.Sid);
  return count == 0 ? 0 : *GetSidSubAuthority(label->Label.Sid, count - 1);
}

DWORD process_integrity_level(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return 0;
  const DWORD level = integrity_level(token);
  CloseHandle(token);
  return level;
}

// The clipboard is opened by one program at a time; another one may hold it for a moment.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(HWND owner) {
    for (int attempt = 0; attempt < 50 && !open_; ++attempt) {
      open_ = OpenClipboard(owner);
      if (!open_) Sleep(10);
    }
  }
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_ = false;
};

// What this program writes to the clipboard needs an owner window. The system sends the owner
// messages when others change the clipboard later, and waits for them to be handled; a thread
// that does not read its messages would hang those programs. So each write has a message-only
// window of its own, destroyed at once: the text stays on the clipboard without an owner.
class ClipboardOwner {
 public:
  ClipboardOwner()
      : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr)) {
    if (!window_) throw system_error("cannot create a window to own the clipboard");
  }
  ~ClipboardOwner() { DestroyWindow(window_); }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  HWND window() const { return window_; }

 private:
  HWND window_;
};

class SystemDesktop final : public Desktop {
 public:
  HWND foreground_window() override { return GetForegroundWindow(); }

  std::wstring class_name(HWND window) override {
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? length : 0);
  }

  TargetRights rights_of(HWND window) override {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    const DWORD theirs = process ? process_integrity_level(process) : 0;
    if (process) CloseHandle(process);
    const DWORD ours = process_integrity_level(GetCurrentProcess());
    // Where we cannot tell our own level, nothing can be compared: go ahead as usual.
    if (ours == 0) return TargetRights::NotHigher;
    return compare_rights(ours, theirs);
  }

  void post_char(HWND window, wchar_t unit) override { PostMessageW(window, WM_CHAR, unit, 1); }

  void send_keys(const std::vector<KeyStroke>& strokes) override {
    std::vector<INPUT> inputs(strokes.size());
    for (std::size_t i = 0; i < strokes.size(); ++i) {
      KEYBDINPUT& key = inputs[i].ki;
      inputs[i].type = INPUT_KEYBOARD;
      key.wVk = strokes[i].vk;
      key.wScan = strokes[i].unit;
      key.dwFlags = (strokes[i].vk == 0 ? KEYEVENTF_UNICODE : 0) | (strokes[i].down ? 0 : KEYEVENTF_KEYUP);
      key.dwExtraInfo = OWN_INPUT_TAG;
    }
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size())
      throw system_error("SendInput took " + std::to_string(sent) + " of " + std::to_string(inputs.size()) + " key events");
  }

  std::optional<std::wstring> clipboard_text() override {
    const OpenClipboardScope clipboard(nullptr);
    if (!clipboard) return std::nullopt;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (!text) return std::nullopt;
    std::wstring copy(text);
    GlobalUnlock(data);
    return copy;
  }

  void set_clipboard_text(const std::wstring& text) override {
    const ClipboardOwner owner;
    const OpenClipboardScope clipboard(owner.window());
    if (!clipboard) throw system_error("cannot open the clipboard");
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) throw system_error("cannot allocate clipboard memory");
    void* target = GlobalLock(memory);
    std::memcpy(target, text.c_str(), bytes);
    GlobalUnlock(memory);
    EmptyClipboard();
    // The clipboard owns the memory once it is set.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
      GlobalFree(memory);
      throw system_error("cannot put text on the clipboard");
    }
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  KeySet held_keys() override {
    KeySet keys;
    for (std::uint32_t vk = 1; vk < 0xFF; ++vk) {
      // The sided keys stand for these.
      if (vk == VK_CONTROL || vk == VK_SHIFT || vk == VK_MENU) continue;
      if (!(GetAsyncKeyState(static_cast<int>(vk)) & 0x8000)) continue;
      if (const auto key = key_of_virtual_key(vk, system_character_of_key)) keys.insert(*key);
    }
    return keys;
  }
};

}  // namespace

std::unique_ptr<Desktop> make_system_desktop() { return std::make_unique<SystemDesktop>(); }

}  // namespace talvix::platform::win32
