/*
 * Sets a window's style, stacking, shape and focus through Win32 calls on its handle, keeping no
 * state between calls. What is set belongs to that handle, so a re-created window needs it again.
 * Failures to set the style, the topmost position or the region throw with the system's error
 * code, while give_focus_back only logs a refusal.
 */
#include "platform/windows/window.h"

#include <stdexcept>
#include <string>

#include "platform/windows/log_sink.h"
#include "platform/windows/system_error.h"

namespace talvix::platform::win32 {
namespace {

constexpr int REGION_INSET = 2;

std::string handle_text(HWND window) { return hex(reinterpret_cast<std::uintptr_t>(window)); }

}  // namespace

HWND frame_window(HWND native) {
  HWND parent = GetParent(native);
  return parent ? parent : native;
}

void apply_no_activate(HWND window) {
  // SetWindowLongW returns the previous style, which may be 0: only the error tells failure.
  SetLastError(0);
  const LONG style = GetWindowLongW(window, GWL_EXSTYLE);
  if (style == 0 && GetLastError() != 0) throw system_error("cannot read the window's extended style");
  SetLastError(0);
  if (SetWindowLongW(window, GWL_EXSTYLE, style | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW) == 0 && GetLastError() != 0)
    throw system_error("cannot set the window's extended style");
  // The frame picks up a changed extended style only when told to.
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  log(LogLevel::Debug, "WS_EX_NOACTIVATE applied to hwnd=" + handle_text(window));
}

void reassert_topmost(HWND window) {
  if (!SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
    throw system_error("cannot keep the window topmost");
}

void apply_round_region(HWND window, int radius) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) throw system_error("cannot read the window's rectangle");
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // Region coordinates start at the window's own corner, not the screen's, so only width and
  // height matter. The last two arguments are the full width and height of the corner ellipse,
  // hence twice the radius: a 200x60 window with radius 12 passes 2, 2, 199, 59, 24, 24.
  HRGN region = CreateRoundRectRgn(REGION_INSET, REGION_INSET, width - REGION_INSET + 1, height - REGION_INSET + 1,
                                   2 * radius, 2 * radius);
  if (!region) throw system_error("cannot create the window region");
  // From here on the system owns the region.
  if (!SetWindowRgn(window, region, TRUE)) {
    // Ownership passes only on success; a refused region is still ours to delete.
    DeleteObject(region);
    throw system_error("cannot set the window region");
  }
  log(LogLevel::Debug, "SetWindowRgn: " + std::to_string(width) + "x" + std::to_string(height) +
                           " pad=" + std::to_string(REGION_INSET) + " radius=" + std::to_string(radius) +
                           " hwnd=" + handle_text(window));
}

void give_focus_back(HWND window) {
  // The handle was saved earlier: it is null if no window was in front then, and its window may
  // have closed since.
  if (!window || !IsWindow(window)) return;
  if (!SetForegroundWindow(window)) log(LogLevel::Info, "The focus could not go back to hwnd=" + handle_text(window));
}

}  // namespace talvix::platform::win32
