#pragma once
// The clipboard through the data-control protocol of wlroots compositors and KWin, on a
// connection of our own with a thread that hands what we put on the clipboard to every
// application that pastes it, for as long as it stays there.

#include <memory>

#include "platform/wayland/clipboard.h"

namespace talvix::platform {

class DataControlClipboard final : public Clipboard {
 public:
  // Throws ClipboardUnavailable when the compositor cannot be reached or offers no data control.
  DataControlClipboard();
  // Stops serving: what we put on the clipboard leaves it.
  ~DataControlClipboard() override;
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  ClipboardContents contents() override;
  void set(const ClipboardContents& contents) override;
  bool wait_until_read(std::chrono::milliseconds wait) override;
  // The compositor went away or took the clipboard control back.
  bool broken() const;

  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

// One connection for the whole run, made at the first call (again if the compositor broke the
// last one): what it put back on the user's clipboard stays there only as long as it serves it.
// Throws ClipboardUnavailable.
Clipboard& kept_data_control_clipboard();

}  // namespace talvix::platform
