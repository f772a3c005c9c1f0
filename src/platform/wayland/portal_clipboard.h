#pragma once
// The clipboard through the desktop portal's Clipboard interface, inside a RemoteDesktop session
// that asked for it before it started: the way on desktops without data control (GNOME).

#include <memory>

#include <QString>

#include "platform/wayland/clipboard.h"

namespace talvix::platform {

class PortalThread;

inline constexpr const char* PORTAL_CLIPBOARD_INTERFACE = "org.freedesktop.portal.Clipboard";

class PortalClipboard final : public Clipboard {
 public:
  // Follows the clipboard of `session` and serves what set() puts there; the portal's signals
  // arrive on `thread`, which must outlive this object.
  PortalClipboard(QString session, const PortalThread& thread);
  ~PortalClipboard() override;
  PortalClipboard(const PortalClipboard&) = delete;
  PortalClipboard& operator=(const PortalClipboard&) = delete;

  ClipboardContents contents() override;
  void set(const ClipboardContents& contents) override;
  bool wait_until_read(std::chrono::milliseconds wait) override;

  struct State;
  class Listener;

 private:
  QString session_;
  std::shared_ptr<State> state_;
  Listener* listener_;  // lives on the portal thread
  const PortalThread& thread_;
};

}  // namespace talvix::platform
