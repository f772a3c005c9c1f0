#pragma once
// A stand-in for the XDG desktop portal on the session bus, with the GlobalShortcuts and
// RemoteDesktop interfaces, answering every request at once. It records what it was asked and
// can press the shortcut. Start it on a private bus (dbus-run-session).

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

class QThread;

namespace talvix::testing {

struct FakePortalBehaviour {
  bool global_shortcuts = true;
  bool remote_desktop = true;
  bool bind_shortcuts_exists = true;  // false: an unknown method
  bool create_lists_shortcuts = false;  // CreateSession answers with the shortcuts given, as Plasma 5.27
  unsigned bind_response = 0;
  unsigned start_response = 0;
  QString restore_token = "restore-1";
  // Answers ConnectToEIS with a new connection from here (the portal keeps its own copy of the
  // descriptor); unset, ConnectToEIS is an unknown method.
  std::function<int()> eis_connection;
  // Called on the portal's thread with each keysym as it arrives, before the portal answers.
  std::function<void(int keysym, unsigned state)> on_keysym;
  // Offers the Clipboard interface to keyboard sessions, with this text on the user's clipboard.
  // With it, the focused application pastes when the V of a keysym chord arrives.
  bool clipboard = false;
  std::string clipboard_text;
};

// One call the portal received: "Interface.Method" (short interface name) and its options.
struct PortalCall {
  std::string method;
  QVariantMap options;
  std::vector<std::string> triggers;  // "id=preferred_trigger" of the shortcuts it carried
};

class FakePortal {
 public:
  // Throws std::runtime_error when the portal's bus name cannot be taken.
  explicit FakePortal(FakePortalBehaviour behaviour = {});
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Emits Activated (true) or Deactivated for the last GlobalShortcuts session.
  void press_shortcut(bool activated, const QString& id = "dictation");

  // What an application pastes now from a keyboard session's clipboard: SelectionTransfer,
  // answered by the session's SelectionWrite. Nothing when no answer came in time.
  std::optional<std::string> paste();
  // What the application pasted at each keysym chord, in order.
  std::vector<std::string> pasted_at_chord() const;

  std::vector<PortalCall> calls() const;
  // The first call of `method`, or an empty one.
  PortalCall call(const std::string& method) const;
  // (keysym, state) pairs received, in order.
  std::vector<std::pair<int, unsigned>> keysyms() const;
  // The handle of the last GlobalShortcuts session, and the sessions closed so far.
  QString shortcuts_session() const;
  std::vector<std::string> closed_sessions() const;

  class Object;

 private:
  friend class Object;
  bool clipboard_enabled() const;
  QString remote_session() const;
  // Signals a paste and returns its serial.
  unsigned begin_paste();
  // Reads the data of paste `serial` from `fd` (closing it) on a thread of its own.
  void receive_paste(unsigned serial, int fd);
  std::optional<std::string> wait_for_paste(unsigned serial) const;

  FakePortalBehaviour behaviour_;
  QDBusConnection bus_;
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<Object> object_;
  mutable std::mutex mutex_;
  std::vector<PortalCall> calls_;
  std::vector<std::pair<int, unsigned>> keysyms_;
  QString shortcuts_session_;
  std::vector<std::string> closed_;
  QString remote_session_;
  bool clipboard_requested_ = false;
  unsigned last_serial_ = 0;
  std::vector<unsigned> chord_serials_;
  std::map<unsigned, std::string> pastes_;
  mutable std::condition_variable pasted_;
  std::vector<std::thread> paste_readers_;
};

}  // namespace talvix::testing
