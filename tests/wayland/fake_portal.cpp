#include "fake_portal.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

namespace talvix::testing {
namespace {

constexpr const char* SERVICE = "org.freedesktop.portal.Desktop";
constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REMOTE = "org.freedesktop.portal.RemoteDesktop";

QString short_name(const QString& interface) { return interface.section('.', -1); }

std::vector<std::string> triggers(const QVariant& shortcuts) {
  std::vector<std::string> found;
  if (!shortcuts.canConvert<QDBusArgument>()) return found;
  const QDBusArgument argument = shortcuts.value<QDBusArgument>();
  argument.beginArray();
  while (!argument.atEnd()) {
    QString id;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    argument.endStructure();
    found.push_back((id + "=" + properties.value("preferred_trigger").toString()).toStdString());
  }
  argument.endArray();
  return found;
}

QString caller_part(const QDBusMessage& message) {
  QString sender = message.service().mid(1);
  return sender.replace('.', '_');
}

}  // namespace

class FakePortal::Object : public QDBusVirtualObject {
 public:
  explicit Object(FakePortal& portal) : portal_(portal) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    const QString interface = message.interface();
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (interface == "org.freedesktop.DBus.Properties" && member == "Get") return get_version(message, bus);
    if (interface == "org.freedesktop.portal.Session" && member == "Close") {
      std::lock_guard lock(portal_.mutex_);
      portal_.closed_.push_back(message.path().toStdString());
      bus.send(message.createReply());
      return true;
    }
    const bool offered = (interface == SHORTCUTS && portal_.behaviour_.global_shortcuts) ||
                         (interface == REMOTE && portal_.behaviour_.remote_desktop);
    if (!offered || (member == "BindShortcuts" && !portal_.behaviour_.bind_shortcuts_exists) ||
        (member == "ConnectToEIS" && !portal_.behaviour_.eis_connection)) {
      bus.send(message.createErrorReply(QDBusError::UnknownMethod, "no such method"));
      return true;
    }
    if (member == "NotifyKeyboardKeysym") {
      const int keysym = args.value(2).toInt();
      const unsigned state = args.value(3).toUInt();
      {
        std::lock_guard lock(portal_.mutex_);
        portal_.keysyms_.emplace_back(keysym, state);
      }
      if (portal_.behaviour_.on_keysym) portal_.behaviour_.on_keysym(keysym, state);
      bus.send(message.createReply());
      return true;
    }
    if (member == "ConnectToEIS") {
      const int fd = portal_.behaviour_.eis_connection();
      bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
      ::close(fd);
      return true;
    }
    const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
    PortalCall call{(short_name(interface) + "." + member).toStdString(), options, triggers(options.value("shortcuts"))};
    if (member == "BindShortcuts") call.triggers = triggers(args.value(1));
    record(call);

    const QString request = QString("%1/request/%2/%3").arg(PATH, caller_part(message), options.value("handle_token").toString());
    bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    unsigned response = 0;
    QVariantMap results;
    if (member == "CreateSession") {
      const QString session = QString("%1/session/%2/%3")
                                  .arg(PATH, caller_part(message), options.value("session_handle_token").toString());
      results.insert("session_handle", session);
      if (interface == SHORTCUTS) {
        if (portal_.behaviour_.create_lists_shortcuts) results.insert("shortcuts", options.value("shortcuts"));
        std::lock_guard lock(portal_.mutex_);
        portal_.shortcuts_session_ = session;
      }
    } else if (member == "BindShortcuts") {
      response = portal_.behaviour_.bind_response;
    } else if (member == "Start") {
      response = portal_.behaviour_.start_response;
      results.insert("devices", 1u);
      results.insert("restore_token", portal_.behaviour_.restore_token);
    }
    QDBusMessage answer = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
    answer << response << results;
    bus.send(answer);
    return true;
  }

 private:
  bool get_version(const QDBusMessage& message, const QDBusConnection& bus) {
    const QString interface = message.arguments().value(0).toString();
    const bool offered = (interface == SHORTCUTS && portal_.behaviour_.global_shortcuts) ||
                         (interface == REMOTE && portal_.behaviour_.remote_desktop);
    if (!offered) {
      bus.send(message.createErrorReply(QDBusError::InvalidArgs, "no such interface"));
    } else {
      bus.send(message.createReply(QVariant::fromValue(QDBusVariant(2u))));
    }
    return true;
  }

  void record(PortalCall call) {
    std::lock_guard lock(portal_.mutex_);
    portal_.calls_.push_back(std::move(call));
  }

  FakePortal& portal_;
};

FakePortal::FakePortal(FakePortalBehaviour behaviour)
    : behaviour_(std::move(behaviour)),
      bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QString("fake-portal-%1").arg(reinterpret_cast<quintptr>(this)))),
      thread_(std::make_unique<QThread>()),
      object_(std::make_unique<Object>(*this)) {
  if (!bus_.isConnected()) throw std::runtime_error("no session bus for the stand-in portal");
  // Registered before it moves: the registration gives the object helpers that must move with it.
  if (!bus_.registerVirtualObject(PATH, object_.get(), QDBusConnection::SubPath))
    throw std::runtime_error("cannot serve the portal's object: " + bus_.lastError().message().toStdString());
  thread_->start();
  object_->moveToThread(thread_.get());
  if (!bus_.registerService(SERVICE)) {
    thread_->quit();
    thread_->wait();
    throw std::runtime_error("cannot take the portal's bus name: " + bus_.lastError().message().toStdString());
  }
}

FakePortal::~FakePortal() {
  bus_.unregisterService(SERVICE);
  bus_.unregisterObject(PATH, QDBusConnection::UnregisterTree);
  thread_->quit();
  thread_->wait();
  const QString name = bus_.name();
  bus_ = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(name);
}

void FakePortal::press_shortcut(bool activated, const QString& id) {
  QString session;
  {
    std::lock_guard lock(mutex_);
    session = shortcuts_session_;
  }
  QDBusMessage signal = QDBusMessage::createSignal(PATH, SHORTCUTS, activated ? "Activated" : "Deactivated");
  signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
  bus_.send(signal);
}

std::vector<PortalCall> FakePortal::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

PortalCall FakePortal::call(const std::string& method) const {
  for (const PortalCall& call : calls())
    if (call.method == method) return call;
  return {};
}

std::vector<std::pair<int, unsigned>> FakePortal::keysyms() const {
  std::lock_guard lock(mutex_);
  return keysyms_;
}

QString FakePortal::shortcuts_session() const {
  std::lock_guard lock(mutex_);
  return shortcuts_session_;
}

std::vector<std::string> FakePortal::closed_sessions() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace talvix::testing
