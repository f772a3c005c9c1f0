#pragma once
// How a transcript reaches the foreground window on Windows, decided from the window alone:
//
//   classic console ("ConsoleWindowClass")     WM_CHAR messages posted to it, one per UTF-16 unit;
//                                              the clipboard is not touched
//   Windows Terminal ("CASCADIA_HOSTING_...")  pasted with Ctrl+Shift+V
//   mintty                                     pasted with Shift+Insert
//   any other window                           typed as Unicode key events; pasted with Ctrl+V
//                                              when the text holds a line break (typed, it would
//                                              press Enter: send a chat message, submit a form)
//
// Class names compare exactly. Windows drops input sent to a program that runs with higher
// rights (an administrator's console while this program is not one) without telling the
// sender; then, and when no window has the focus, the text is left on the clipboard for the
// user to paste, instead of being lost.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvix::platform::win32 {

// The foreground program's rights compared with ours.
enum class TargetRights { NotHigher, Higher };

enum class InjectionMethod { PostChars, Type, PasteCtrlV, PasteCtrlShiftV, PasteShiftInsert, LeaveOnClipboard };

inline constexpr std::wstring_view CONSOLE_CLASS = L"ConsoleWindowClass";
inline constexpr std::wstring_view WINDOWS_TERMINAL_CLASS = L"CASCADIA_HOSTING_WINDOW_CLASS";
inline constexpr std::wstring_view MINTTY_CLASS = L"mintty";

InjectionMethod choose_injection(bool has_foreground, std::wstring_view foreground_class, TargetRights rights,
                                 std::wstring_view text);

// Integrity levels (the RID of the token's mandatory label). `theirs` 0 means the target's token
// could not be read because access was denied: only a program above ours refuses that.
TargetRights compare_rights(std::uint32_t ours, std::uint32_t theirs);

// One key event for SendInput: a virtual key, or with `vk` 0 a UTF-16 unit (KEYEVENTF_UNICODE).
struct KeyStroke {
  std::uint16_t vk = 0;
  wchar_t unit = 0;
  bool down = true;
  bool operator==(const KeyStroke&) const = default;
};

// The chord of a paste method, modifiers first and released last.
std::vector<KeyStroke> paste_chord(InjectionMethod method);

// A press and a release per UTF-16 unit, in order: an emoji is its high, then its low surrogate.
std::vector<KeyStroke> typing_strokes(std::wstring_view text);

// The units posted to a console. A line break would run the line typed so far as a command, so
// each one (CR, LF or CR LF) becomes a space.
std::wstring console_units(std::wstring_view text);

}  // namespace talvix::platform::win32
