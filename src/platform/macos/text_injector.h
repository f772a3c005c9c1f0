#pragma once
// Puts a transcript into the focused application on macOS: the text goes on the clipboard, Cmd+V
// is posted as Quartz key events, and the user's clipboard text comes back. Posting needs the
// Accessibility permission too; without it the system drops the keys silently.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/base.h"
#include "platform/macos/clipboard.h"

namespace talvix::platform {

// What a paste waits on and works with; tests put their own in.
struct PasteSeams {
  std::shared_ptr<TextClipboard> clipboard;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The application's clipboard and real waits.
PasteSeams system_paste_seams();

// Puts `text` on the clipboard, waits 50 ms, posts Cmd down, V down, V up, Cmd up, waits 100 ms,
// and puts back the clipboard's earlier text (empty when it could not be read), also when a step
// before failed. A failure is logged as "Text injection failed: %s"; nothing is thrown.
void paste_with_command_v(const std::string& text, const PasteSeams& seams);

// paste_with_command_v on the injection thread, once the user has let go of the hotkey: a call
// on the UI thread returns at once.
class MacOSTextInjector final : public TextInjector {
 public:
  explicit MacOSTextInjector(PasteSeams seams = system_paste_seams());
  void inject(const std::string& text) override;

 private:
  PasteSeams seams_;
};

}  // namespace talvix::platform
