#pragma once
// Pasting through the Wayland clipboard, for characters the desktop's keyboard cannot type: the
// text goes on the clipboard, a paste chord follows, and the user's own clipboard comes back
// afterwards, whatever it held (text, an image, several formats).

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace talvix::platform {

// The desktop offers no clipboard a background program may set.
class ClipboardUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a clipboard holds: the data of each format (MIME type) it offers. Empty when it holds
// nothing.
struct ClipboardContents {
  std::vector<std::pair<std::string, std::string>> formats;
  bool operator==(const ClipboardContents&) const = default;
};

// A text under the names applications ask for it by.
ClipboardContents text_contents(const std::string& text);

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // What the clipboard holds now. Throws std::runtime_error when it cannot be read.
  virtual ClipboardContents contents() = 0;
  // Makes `contents` the clipboard's (empty: clears it), kept on offer until someone else sets
  // the clipboard; returns once the desktop has taken it.
  virtual void set(const ClipboardContents& contents) = 0;
  // Whether an application read what set() put there within `wait`.
  virtual bool wait_until_read(std::chrono::milliseconds wait) = 0;
};

// For the implementations: the data of each of `formats`, read one at a time from the
// descriptor `open_reader` gives for it (-1: none), which is closed afterwards. A format that is
// too large to keep or not sent in time is left out.
ClipboardContents read_formats(const std::vector<std::string>& formats,
                               const std::function<int(const std::string& format)>& open_reader);
// Writes `data` to the descriptor an application reads a format from, giving up on a reader that
// stops reading. Does not close it.
void write_format(int fd, const std::string& data);

// Puts `text` on `clipboard`, calls `press_paste` (the paste chord on the desktop's keyboard),
// waits until the focused application has read it, and puts back what the clipboard held.
void paste_through(Clipboard& clipboard, const std::string& text, const std::function<void()>& press_paste);

}  // namespace talvix::platform
