/*
 * Adapts Qt widgets to the Win32 helpers: the three apply methods get the widget's native frame
 * through frame_of and hand it on. apply_no_focus_steal and apply_rounded_corners turn failures
 * into warnings, while apply_always_on_top lets them reach its caller. Injections go to another
 * thread through run_injection, and route_windows_log installs the sink that carries the helpers'
 * lines to the program's logger.
 */
#include "platform/windows/platform.h"

#include <windows.h>

#include <exception>
#include <mutex>
#include <stdexcept>

#include <QApplication>
#include <QWidget>

#include "core/base/log.h"
#include "platform/injection_thread.h"
#include "platform/windows/log_sink.h"
#include "platform/windows/window.h"

namespace talvix::platform {
namespace {

auto windows_platform_logger() { return log::get("talvix.platform.windows"); }

HWND frame_of(QWidget* window) {
  if (!window) throw std::invalid_argument("no window given");
  // winId() creates the native window if the widget has none yet, so this works before the first
  // show.
  return win32::frame_window(reinterpret_cast<HWND>(window->winId()));
}

}  // namespace

void route_windows_log() {
  static std::once_flag routed;
  std::call_once(routed, [] {
    win32::set_log_sink([](win32::LogLevel level, const std::string& message) {
      switch (level) {
        case win32::LogLevel::Debug: windows_platform_logger()->debug("{}", message); break;
        case win32::LogLevel::Info: windows_platform_logger()->info("{}", message); break;
        case win32::LogLevel::Warning: windows_platform_logger()->warn("{}", message); break;
        case win32::LogLevel::Error: windows_platform_logger()->error("{}", message); break;
      }
    });
  });
}

void WindowsWindowManager::apply_always_on_top(QWidget* window) {
  if (!window) throw std::invalid_argument("no window given");
  if (!(window->windowFlags() & Qt::WindowStaysOnTopHint)) {
    // Changing the flags of a shown window hides it (and makes a new native window); show it
    // again without activating it.
    const bool visible = window->isVisible();
    // Extended styles and regions belong to the native window and go with it, so on a widget
    // without this flag, call this method before apply_no_focus_steal and apply_rounded_corners.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (visible) window->show();
  }
  // Other topmost windows may have come above it since it was made topmost.
  win32::reassert_topmost(frame_of(window));
}

void WindowsWindowManager::apply_no_focus_steal(QWidget* window) {
  try {
    // Qt's attribute covers showing the widget; the extended style set next covers clicks on it.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    win32::apply_no_activate(frame_of(window));
  } catch (const std::exception& e) {
    windows_platform_logger()->warn("apply_no_focus_steal failed: {}", e.what());
  }
}

void WindowsWindowManager::apply_rounded_corners(QWidget* window, int radius) {
  try {
    // The window's size must be current before the region is cut to it.
    QApplication::sendPostedEvents(window);
    win32::apply_round_region(frame_of(window), radius);
  } catch (const std::exception& e) {
    windows_platform_logger()->warn("apply_rounded_corners failed: {}", e.what());
  }
}

std::uint64_t WindowsWindowManager::active_window() {
  return reinterpret_cast<std::uintptr_t>(GetForegroundWindow());
}

void WindowsWindowManager::activate_window(std::uint64_t window) {
  win32::give_focus_back(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)));
}

void QueuedWindowsTextInjector::inject(const std::string& text) {
  if (text.empty()) return;
  // The lambda holds its own copies of the shared pointer and the text, so a queued injection can
  // outlive this object and the caller's string.
  run_injection([injector = injector_, text] { injector->inject(text); });
}

}  // namespace talvix::platform
