#include "platlib/wayland_clipboard.h"

#include <thread>

#include "core/log.h"

namespace talvix::platlib {
namespace {

using namespace std::chrono_literals;

// How long the application gets to ask for the text after the chord; one that never asks (no
// text field has the focus) leaves the text unpasted, and the user's clipboard comes back anyway.
constexpr auto PASTE_WAIT = 1000ms;
// Time to take the text in after asking: some applications ask for a second format.
constexpr auto AFTER_READ_GRACE = 50ms;

auto logger() { return log::get("talvix.platlib.wayland"); }

}  // namespace

ClipboardContents text_contents(const std::string& text) {
  return {{{"text/plain;charset=utf-8", text}, {"text/plain", text}, {"UTF8_STRING", text}, {"STRING", text},
           {"TEXT", text}}};
}

void paste_through(Clipboard& clipboard, const std::string& text, const std::function<void()>& press_paste) {
  ClipboardContents previous;
  try {
    previous = clipboard.contents();
  } catch (const std::exception& e) {
    logger()->warn("Cannot read the clipboard to put it back after pasting: {}", e.what());
  }
  clipboard.set(text_contents(text));
  try {
    press_paste();
    if (clipboard.wait_until_read(PASTE_WAIT)) std::this_thread::sleep_for(AFTER_READ_GRACE);
    else logger()->warn("No application asked for the pasted text: is a text field focused?");
  } catch (...) {
    clipboard.set(previous);
    throw;
  }
  clipboard.set(previous);
}

}  // namespace talvix::platlib
