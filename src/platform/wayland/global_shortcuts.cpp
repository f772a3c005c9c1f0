#include "platform/wayland/global_shortcuts.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>

#include "core/base/log.h"
#include "platform/hotkeys.h"
#include "platform/wayland/portal.h"

namespace talvix::platform {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace talvix::platform

Q_DECLARE_METATYPE(talvix::platform::PortalShortcut)

namespace talvix::platform {
namespace {

constexpr const char* GLOBAL_SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
// Plasma 5.27 names the kglobalaccel component that holds the shortcut after the session token,
// and a closed session's component keeps its key: a session under a new token would find the key
// taken and get none. Every session of every run uses this one token, so it finds its own key
// again.
constexpr const char* SESSION_TOKEN = "talvix_hotkey";

auto wayland_global_shortcuts_logger() { return log::get("talvix.platform.wayland"); }

// Keysym names of the named keys; characters stand for themselves.
const char* key_name(Key key) {
  switch (key) {
    case Key::Ctrl: return "CTRL";
    case Key::Shift: return "SHIFT";
    case Key::Alt: return "ALT";
    case Key::Cmd: return "LOGO";
    case Key::Space: return "space";
    case Key::Enter: return "Return";
    case Key::Tab: return "Tab";
    case Key::Backspace: return "BackSpace";
    case Key::Delete: return "Delete";
    case Key::Escape: return "Escape";
    case Key::Up: return "Up";
    case Key::Down: return "Down";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    default: return nullptr;
  }
}

bool is_modifier(Key key) { return key == Key::Ctrl || key == Key::Shift || key == Key::Alt || key == Key::Cmd; }

QString session_handle(const QVariant& value) {
  if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
  return value.toString();
}

}  // namespace

std::string portal_trigger(const std::string& hotkey) {
  std::string modifiers;
  std::string keys;
  for (const KeyId& key : _parse_hook_combination(_convert_hotkey(hotkey))) {
    std::string name;
    if (key.key == Key::Character) name = QString::fromUcs4(&key.character, 1).toStdString();
    else if (key.key >= Key::F1 && key.key <= Key::F12) name = "F" + std::to_string(static_cast<int>(key.key) - static_cast<int>(Key::F1) + 1);
    else name = key_name(key.key);
    std::string& part = is_modifier(key.key) ? modifiers : keys;
    part += (part.empty() ? "" : "+") + name;
  }
  if (modifiers.empty() || keys.empty()) return modifiers + keys;
  return modifiers + "+" + keys;
}

GlobalShortcutsSession::GlobalShortcutsSession(QDBusConnection bus, const std::string& hotkey, Events events, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), trigger_(portal_trigger(hotkey)), events_(std::move(events)) {
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
  // QtDBus refuses, without a word, to connect a slot whose argument types the meta-type system
  // does not know yet: the first session of a run would hear no activation.
  qRegisterMetaType<QDBusObjectPath>();
  bus_.connect(PORTAL_SERVICE, PORTAL_PATH, GLOBAL_SHORTCUTS_INTERFACE, "Activated", this,
               SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  bus_.connect(PORTAL_SERVICE, PORTAL_PATH, GLOBAL_SHORTCUTS_INTERFACE, "Deactivated", this,
               SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  QVariantMap options{{"session_handle_token", SESSION_TOKEN}, {"shortcuts", shortcuts()}};
  portal_request(bus_, this, GLOBAL_SHORTCUTS_INTERFACE, "CreateSession", {}, options,
                 [this](unsigned response, const QVariantMap& results) { created(response, results); });
}

GlobalShortcutsSession::~GlobalShortcutsSession() {
  if (session_.isEmpty()) return;
  bus_.send(QDBusMessage::createMethodCall(PORTAL_SERVICE, session_, "org.freedesktop.portal.Session", "Close"));
}

QVariant GlobalShortcutsSession::shortcuts() const {
  const QList<PortalShortcut> list{{SHORTCUT_ID,
                                    {{"description", QStringLiteral("Start and stop dictation")},
                                     {"preferred_trigger", QString::fromStdString(trigger_)}}}};
  return QVariant::fromValue(list);
}

void GlobalShortcutsSession::created(unsigned response, const QVariantMap& results) {
  const QString handle = session_handle(results.value("session_handle"));
  if (response != PORTAL_SUCCESS || handle.isEmpty()) {
    events_.on_failed("the GlobalShortcuts portal made no session (" +
                      results.value("error", QString("response %1").arg(response)).toString().toStdString() + ")");
    return;
  }
  session_ = handle;
  // Plasma 5.27 binds the shortcuts given with CreateSession and lists them in its answer; its
  // BindShortcuts would only open System Settings at the shortcut's page, at every start.
  if (const std::optional<std::string> trigger = listed_trigger(results)) {
    events_.on_bound(*trigger);
    return;
  }
  portal_request(bus_, this, GLOBAL_SHORTCUTS_INTERFACE, "BindShortcuts", {QVariant::fromValue(QDBusObjectPath(session_)), shortcuts(), QString()}, {},
                 [this](unsigned response, const QVariantMap& results) { bound(response, results); });
}

void GlobalShortcutsSession::bound(unsigned response, const QVariantMap& results) {
  if (response == PORTAL_CANCELLED) {
    events_.on_failed("the shortcut was declined in the desktop's dialog");
    return;
  }
  if (response != PORTAL_SUCCESS) {
    // A portal that takes the shortcuts with CreateSession and has no working BindShortcuts.
    wayland_global_shortcuts_logger()->debug("BindShortcuts did not work ({}); keeping the shortcut given with the session",
                    results.value("error", QString("response %1").arg(response)).toString().toStdString());
    events_.on_bound(trigger_);
    return;
  }
  events_.on_bound(listed_trigger(results).value_or(trigger_));
}

std::optional<std::string> GlobalShortcutsSession::listed_trigger(const QVariantMap& results) const {
  for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(results.value("shortcuts"))) {
    if (shortcut.id != SHORTCUT_ID) continue;
    const QString text = shortcut.properties.value("trigger_description").toString();
    return text.isEmpty() ? trigger_ : text.toStdString();
  }
  return std::nullopt;
}

void GlobalShortcutsSession::activated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
  if (session.path() == session_ && id == SHORTCUT_ID) events_.on_change(true);
}

void GlobalShortcutsSession::deactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
  if (session.path() == session_ && id == SHORTCUT_ID) events_.on_change(false);
}

}  // namespace talvix::platform
