#include "kwin_session.h"

#include <unistd.h>

#include <stdexcept>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QStandardPaths>

namespace talvix::testing {
namespace {

// The one the portal's backend list (kde.portal, UseIn=KDE) is chosen by.
constexpr const char* DESKTOP = "KDE";

// KWin and the portal keep their settings and data in the test's runtime directory, away from
// the user's home.
CompositorProcess::Environment private_homes(const std::filesystem::path& runtime) {
  return {{"XDG_CONFIG_HOME", (runtime / "config").string()},
          {"XDG_DATA_HOME", (runtime / "data").string()},
          {"XDG_CACHE_HOME", (runtime / "cache").string()}};
}

// The portal processes start with the bus's activation environment: they must find this KWin and
// draw their dialogs through Qt's Wayland platform.
void point_activation_environment_at(const std::filesystem::path& runtime, const std::string& socket) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) throw std::runtime_error("no D-Bus session bus (run the test under dbus-run-session)");
  QMap<QString, QString> environment{
      {"XDG_RUNTIME_DIR", QString::fromStdString(runtime.string())},
      {"WAYLAND_DISPLAY", QString::fromStdString(socket)},
      {"QT_QPA_PLATFORM", "wayland"},
      {"XDG_CURRENT_DESKTOP", DESKTOP},
  };
  for (const auto& [variable, value] : private_homes(runtime))
    environment.insert(QString::fromStdString(variable), QString::fromStdString(*value));
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                     "UpdateActivationEnvironment");
  qDBusRegisterMetaType<QMap<QString, QString>>();
  call << QVariant::fromValue(environment);
  const QDBusMessage reply = bus.call(call);
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw std::runtime_error("the session bus refused the activation environment: " + reply.errorMessage().toStdString());
}

}  // namespace

KwinSession::KwinSession(const std::string& keyboard_layout) {
  if (::geteuid() == 0) throw std::runtime_error("KWin refuses to run as root (run the test through tests/wayland/unprivileged)");
  const QString installed = QStandardPaths::findExecutable("kwin_wayland");
  if (installed.isEmpty()) throw std::runtime_error("no kwin_wayland installed");
  // The packaged binary carries a file capability (cap_sys_resource) that keeps an ordinary user
  // from starting it; a plain copy has none. The copy keeps the name kwin_wayland: KWin's own Qt
  // platform plugin loads into no program of another name.
  const std::filesystem::path kwin = runtime_.path() / "kwin_wayland";
  std::filesystem::copy_file(installed.toStdString(), kwin);
  CompositorProcess::Environment environment = private_homes(runtime_.path());
  environment.insert(environment.end(), {
      {"XDG_CURRENT_DESKTOP", DESKTOP},
      {"QT_QPA_PLATFORM", std::nullopt},
      // The layout from XKB's own variables rather than Plasma's keyboard settings.
      {"KWIN_XKB_DEFAULT_KEYMAP", "1"},
      {"XKB_DEFAULT_LAYOUT", keyboard_layout},
      // Software drawing: the virtual screen is never looked at, and GL through llvmpipe costs a
      // core.
      {"KWIN_COMPOSE", "Q"},
      // The test's own fake-input keyboard has no desktop file to be trusted by.
      {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
  });
  kwin_.emplace(runtime_.path(), "kwin",
                std::vector<std::string>{kwin.string(), "--virtual", "--socket", "wayland-kwin", "--width", "1024", "--height",
                                         "768", "--no-lockscreen", "--no-kactivities"},
                environment);
  point_activation_environment_at(runtime_.path(), kwin_->socket());
}

}  // namespace talvix::testing
