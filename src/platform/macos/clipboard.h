#pragma once
// The clipboard as text, for the paste: the pasted text goes on it and the user's text comes
// back afterwards. QClipboard belongs to the UI thread; the Qt clipboard does its work there and
// waits for it on the calling thread.

#include <memory>
#include <string>

namespace talvix::platform {

class TextClipboard {
 public:
  virtual ~TextClipboard() = default;
  // The clipboard's text ("" when it holds no text). Throws std::runtime_error when it cannot
  // be read.
  virtual std::string text() = 0;
  // Throws std::runtime_error when it cannot be set.
  virtual void set_text(const std::string& text) = 0;
};

// The application's QClipboard. Needs a GUI application object, else every call throws.
std::shared_ptr<TextClipboard> qt_text_clipboard();

}  // namespace talvix::platform
