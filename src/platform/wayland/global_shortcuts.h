#pragma once
// A session of the GlobalShortcuts portal holding one shortcut: the dictation hotkey. KDE
// Plasma 5.27 takes the shortcuts with CreateSession and lists them in its answer; other portals
// take them (and may ask the user) through BindShortcuts, which follows where the answer lists
// none.

#include <functional>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

namespace talvix::platform {

// The portal's notation of a hotkey string: "ctrl+shift+space" -> "CTRL+SHIFT+space". Throws
// HotkeyError for a part that names no key.
std::string portal_trigger(const std::string& hotkey);

class GlobalShortcutsSession : public QObject {
  Q_OBJECT

 public:
  struct Events {
    std::function<void(bool active)> on_change;       // Activated (true) and Deactivated (false)
    std::function<void(const std::string&)> on_bound;  // the shortcut works; how the desktop describes it
    std::function<void(const std::string&)> on_failed; // why no shortcut came of it
  };

  // Starts at once; call on the thread of `parent`, which runs an event loop. The events come
  // there.
  GlobalShortcutsSession(QDBusConnection bus, const std::string& hotkey, Events events, QObject* parent);
  // Closes the portal session.
  ~GlobalShortcutsSession() override;

  static constexpr const char* SHORTCUT_ID = "dictation";

 public slots:
  void activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
  void deactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);

 private:
  void created(unsigned response, const QVariantMap& results);
  void bound(unsigned response, const QVariantMap& results);
  // How the desktop describes the dictation shortcut's trigger where `results` list it (in the
  // portal's notation when it does not say).
  std::optional<std::string> listed_trigger(const QVariantMap& results) const;
  QVariant shortcuts() const;

  QDBusConnection bus_;
  std::string trigger_;
  Events events_;
  QString session_;
};

}  // namespace talvix::platform
