#pragma once
// Typing through the RemoteDesktop portal (GNOME, KDE): a keyboard-only session. Where the
// portal offers ConnectToEIS the keys go through libei, else as keysyms through the portal. The
// desktop asks the user once; the consent is kept as a restore token in the program's data
// directory so later sessions start without a dialog. A text with characters the desktop's
// keyboard layout lacks is pasted through the clipboard instead.

#include <memory>
#include <optional>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "platform/wayland/layout.h"

namespace talvix::platform {

class EiKeyboard;
class PortalClipboard;
class PortalThread;
class SeatKeymap;

// A keyboard session the portal started, and whether it shares the clipboard with us.
struct StartedSession {
  QString handle;
  bool clipboard = false;
};

// No portal runs, or it has no RemoteDesktop interface.
class RemoteDesktopUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user declined, or the desktop would not start a keyboard session.
class RemoteDesktopRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the restore token is kept: remote-desktop-token in $XDG_DATA_HOME/Talvix.
QString remote_desktop_token_path();

class RemoteDesktopKeyboard {
 public:
  RemoteDesktopKeyboard();
  // Closes the session.
  ~RemoteDesktopKeyboard();
  RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
  RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

  // How long the user has to answer the consent dialog.
  static constexpr int CONSENT_WAIT_SECS = 120;

  // Types UTF-8 `text`, or pastes it when the layout lacks one of its characters; the first call
  // starts the session (a dialog may wait for the user). Call it on a worker thread, never the UI
  // thread. Throws RemoteDesktopUnavailable, RemoteDesktopRefused, NotOnLayout (a character no key
  // of the layout types, and no clipboard to paste through), or std::runtime_error when a call
  // fails.
  void type(const std::string& text);

 private:
  StartedSession start_session();
  void connect_to_eis();
  // The layout the keys are typed with, when it can be known.
  std::optional<KeyboardLayout> layout();
  void paste(const std::string& text, const std::string& reason);
  void press_paste_chord();
  void type_keysyms(const std::string& text);
  // (keysym, pressed) events, after a modifier tap that wakes the application up.
  void send_keysyms(const std::vector<std::pair<std::int32_t, unsigned>>& keys);

  std::unique_ptr<PortalThread> thread_;
  QString session_;
  std::unique_ptr<EiKeyboard> ei_;
  std::unique_ptr<PortalClipboard> portal_clipboard_;
  std::unique_ptr<SeatKeymap> seat_keymap_;  // on the typing thread only
};

}  // namespace talvix::platform
