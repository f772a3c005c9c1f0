/*
 * Waits for the hotkey's keys to be let go, applies the dictation spacing, lets choose_injection
 * pick a method from the target and the text, and then posts characters, types, pastes or leaves
 * the text on the clipboard. One lock covers the whole run, the wait included. Exceptions from
 * sending keys or setting the clipboard end here: they are logged or, when the old clipboard text
 * is put back, dropped.
 */
#include "platform/windows/text_injector.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/dictation_spacing.h"
#include "platform/hotkey_release.h"
#include "platform/unicode.h"
#include "platform/windows/log_sink.h"

namespace talvix::platform {
namespace {

using namespace std::chrono_literals;
using win32::InjectionMethod;
using win32::log;
using win32::LogLevel;

std::wstring to_wide(const std::string& utf8) {
  const std::u16string units = encode_utf16(decode_utf8(utf8));
  return std::wstring(units.begin(), units.end());
}

std::string to_utf8(std::wstring_view wide) {
  std::u32string code_points;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = wide[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair, and ++i skips its second half: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600. An unpaired surrogate takes the other branch and is passed on
      // unchanged.
      code_points += 0x10000 + ((unit - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else {
      code_points += unit;
    }
  }
  return encode_utf8(code_points);
}

// Shared by all injectors rather than a member: two instances pasting at once could each save the
// other's transcript as the clipboard text to restore.
std::mutex& injection_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

WindowsTextInjector::WindowsTextInjector() : WindowsTextInjector(win32::make_system_desktop()) {}

WindowsTextInjector::WindowsTextInjector(std::shared_ptr<win32::Desktop> desktop) : desktop_(std::move(desktop)) {}

void WindowsTextInjector::inject(const std::string& utf8_text) {
  if (utf8_text.empty()) return;
  std::lock_guard lock(injection_mutex());
  // Typed as Unicode events, the text never uses the hotkey's own keys; but a Ctrl or Alt still
  // held makes some programs read the characters as shortcuts.
  const KeySet held = wait_for_hotkey_release([this] { return desktop_->held_keys(); });
  if (!held.empty())
    log(LogLevel::Info, "Hotkey keys " + to_string(held) + " still held after " +
                            std::to_string(HOTKEY_RELEASE_BOUND.count()) + " ms — typing anyway");
  // Read once, and only after the wait, during which the focus may have moved: spacing, class
  // name, rights and posted characters must all concern the same window.
  const HWND target = desktop_->foreground_window();
  const std::wstring text =
      to_wide(dictation_spacing().spaced(reinterpret_cast<std::uintptr_t>(target), utf8_text));
  const std::wstring class_name = target ? desktop_->class_name(target) : L"";
  const auto rights = target ? desktop_->rights_of(target) : win32::TargetRights::NotHigher;
  const InjectionMethod method = win32::choose_injection(target != nullptr, class_name, rights, text);
  log(LogLevel::Debug, "inject: foreground class='" + to_utf8(class_name) +
                           "' cascadia=" + (class_name == win32::WINDOWS_TERMINAL_CLASS ? "True" : "False") +
                           " mintty=" + (class_name == win32::MINTTY_CLASS ? "True" : "False") +
                           " conhost=" + (class_name == win32::CONSOLE_CLASS ? "True" : "False"));
  switch (method) {
    case InjectionMethod::PostChars:
      for (const wchar_t unit : win32::console_units(text)) desktop_->post_char(target, unit);
      return;
    case InjectionMethod::Type:
      try {
        desktop_->send_keys(win32::typing_strokes(text));
      } catch (const std::exception& e) {
        log(LogLevel::Warning, std::string("Text injection failed: ") + e.what());
      }
      return;
    case InjectionMethod::LeaveOnClipboard:
      try {
        desktop_->set_clipboard_text(text);
        log(LogLevel::Warning,
            target ? "The foreground window belongs to a program running as administrator, and Windows drops keys "
                     "sent to it; the text is on the clipboard instead (paste it, or restart Talvix as administrator)"
                   : "No window has the keyboard focus; the text is on the clipboard instead");
      } catch (const std::exception& e) {
        log(LogLevel::Warning, std::string("Text injection failed: ") + e.what());
      }
      return;
    default:
      // The method goes along because it decides which key chord pastes.
      paste(text, method);
  }
}

void WindowsTextInjector::paste(const std::wstring& text, InjectionMethod method) {
  // Unreadable (or not text): the clipboard holds an empty text afterwards.
  const std::wstring previous = desktop_->clipboard_text().value_or(L"");
  try {
    desktop_->set_clipboard_text(text);
    desktop_->sleep(50ms);
    desktop_->send_keys(win32::paste_chord(method));
    // The target reads the clipboard when it handles the chord, not when the chord is sent;
    // restoring the old text too early would make it paste that instead.
    desktop_->sleep(100ms);
  } catch (const std::exception& e) {
    log(LogLevel::Warning, std::string("Text injection failed: ") + e.what());
  }
  // Runs after a failure above too, since the transcript may already be on the clipboard when
  // send_keys throws.
  try {
    desktop_->set_clipboard_text(previous);
  } catch (const std::exception&) {
    // Nothing more can be done; the paste itself already happened or was reported.
  }
}

}  // namespace talvix::platform
