#pragma once
// A private KWin (Plasma's compositor) in its virtual backend, for the tests against the KDE
// desktop portal: KWin serves global shortcuts (kglobalaccel) on the session bus, and the KDE
// portal, started by D-Bus on demand, shows its dialogs in it and types through it. Run it on a
// private session bus (dbus-run-session) as an ordinary user (KWin refuses root). The
// constructor points this process at it (XDG_RUNTIME_DIR, WAYLAND_DISPLAY; DISPLAY unset) and
// the bus's activation environment too. It ends with this object, and with the process should
// that crash.

#include <filesystem>
#include <optional>
#include <string>

#include "compositor_process.h"
#include "test_support.h"

namespace talvix::testing {

class KwinSession {
 public:
  // KWin's keyboard has the XKB layout `keyboard_layout` ("us", "fr", ...). Throws
  // std::runtime_error when KWin does not start or there is no session bus.
  explicit KwinSession(const std::string& keyboard_layout = "us");

  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }

 private:
  TempDir runtime_;
  std::optional<CompositorProcess> kwin_;
};

}  // namespace talvix::testing
