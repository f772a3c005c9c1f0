/*
 * Works out how a text is delivered, without calling the system or keeping state. choose_injection
 * picks the method from the window, its rights and the text; the other functions supply the rights
 * comparison, the key strokes for pasting or typing, and the characters for a console.
 */
#include "platform/windows/injection.h"

namespace talvix::platform::win32 {
namespace {

constexpr std::uint16_t VK_SHIFT_KEY = 0x10;
constexpr std::uint16_t VK_CONTROL_KEY = 0x11;
constexpr std::uint16_t VK_INSERT_KEY = 0x2D;
constexpr std::uint16_t VK_V_KEY = 'V';

bool has_line_break(std::wstring_view text) { return text.find_first_of(L"\r\n") != std::wstring_view::npos; }

std::vector<KeyStroke> chord(std::initializer_list<std::uint16_t> keys) {
  std::vector<KeyStroke> strokes;
  for (const std::uint16_t vk : keys) strokes.push_back({vk, 0, true});
  // Releases mirror the presses: Ctrl and V give Ctrl down, V down, V up, Ctrl up.
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) strokes.push_back({*it, 0, false});
  return strokes;
}

}  // namespace

InjectionMethod choose_injection(bool has_foreground, std::wstring_view foreground_class, TargetRights rights,
                                 std::wstring_view text) {
  // Tested before the window classes, so that even a console is left alone when it runs with
  // higher rights and would not receive the input.
  if (!has_foreground || rights == TargetRights::Higher) return InjectionMethod::LeaveOnClipboard;
  if (foreground_class == CONSOLE_CLASS) return InjectionMethod::PostChars;
  if (foreground_class == WINDOWS_TERMINAL_CLASS) return InjectionMethod::PasteCtrlShiftV;
  if (foreground_class == MINTTY_CLASS) return InjectionMethod::PasteShiftInsert;
  return has_line_break(text) ? InjectionMethod::PasteCtrlV : InjectionMethod::Type;
}

TargetRights compare_rights(std::uint32_t ours, std::uint32_t theirs) {
  // Equal levels count as not higher: 8192 against 8192 can be typed into, 8192 against 12288
  // cannot.
  return theirs == 0 || theirs > ours ? TargetRights::Higher : TargetRights::NotHigher;
}

std::vector<KeyStroke> paste_chord(InjectionMethod method) {
  switch (method) {
    case InjectionMethod::PasteCtrlV: return chord({VK_CONTROL_KEY, VK_V_KEY});
    case InjectionMethod::PasteCtrlShiftV: return chord({VK_CONTROL_KEY, VK_SHIFT_KEY, VK_V_KEY});
    case InjectionMethod::PasteShiftInsert: return chord({VK_SHIFT_KEY, VK_INSERT_KEY});
    // Methods that do not paste have no chord and give an empty list.
    default: return {};
  }
}

std::vector<KeyStroke> typing_strokes(std::wstring_view text) {
  std::vector<KeyStroke> strokes;
  strokes.reserve(text.size() * 2);
  for (const wchar_t unit : text) {
    strokes.push_back({0, unit, true});
    strokes.push_back({0, unit, false});
  }
  return strokes;
}

std::wstring console_units(std::wstring_view text) {
  std::wstring units;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the CR of a pair so that its LF alone yields the space: "a", CR, LF, "b" becomes "a
    // b". The bound keeps a CR at the very end from reading past the text.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    units += text[i] == L'\r' || text[i] == L'\n' ? L' ' : text[i];
  }
  return units;
}

}  // namespace talvix::platform::win32
