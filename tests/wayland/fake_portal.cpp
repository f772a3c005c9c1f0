#include "fake_portal.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>

namespace talvix::testing {
namespace {

constexpr const char* SERVICE = "org.freedesktop.portal.Desktop";
constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REMOTE = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* CLIPBOARD = "org.freedesktop.portal.Clipboard";
constexpr const char* PLAIN_TEXT = "text/plain;charset=utf-8";
constexpr int PASTE_WAIT_MS = 5000;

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
    if (!offers(interface) || (member == "BindShortcuts" && !portal_.behaviour_.bind_shortcuts_exists) ||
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
      // The focused application pastes on the chord's V.
      if (keysym == 'v' && state && portal_.clipboard_enabled()) {
        const unsigned serial = portal_.begin_paste();
        std::lock_guard lock(portal_.mutex_);
        portal_.chord_serials_.push_back(serial);
      }
      return true;
    }
    if (interface == CLIPBOARD) return handle_clipboard(message, bus);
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
      results.insert("clipboard_enabled", portal_.clipboard_enabled());
    }
    if (member == "CreateSession" && interface == REMOTE) {
      std::lock_guard lock(portal_.mutex_);
      portal_.remote_session_ = results.value("session_handle").toString();
    }
    QDBusMessage answer = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
    answer << response << results;
    bus.send(answer);
    if (member == "Start" && portal_.clipboard_enabled() && !portal_.behaviour_.clipboard_text.empty())
      owner_changed(bus, {PLAIN_TEXT}, false);
    return true;
  }

 private:
  bool offers(const QString& interface) const {
    return (interface == SHORTCUTS && portal_.behaviour_.global_shortcuts) ||
           (interface == REMOTE && portal_.behaviour_.remote_desktop) ||
           (interface == CLIPBOARD && portal_.behaviour_.clipboard);
  }

  void owner_changed(const QDBusConnection& bus, const QStringList& formats, bool ours) {
    QDBusMessage signal = QDBusMessage::createSignal(PATH, CLIPBOARD, "SelectionOwnerChanged");
    signal << QVariant::fromValue(QDBusObjectPath(portal_.remote_session()))
           << QVariantMap{{"mime_types", formats}, {"session_is_owner", ours}};
    bus.send(signal);
  }

  // The Clipboard interface of a keyboard session, with the user's clipboard holding one text.
  bool handle_clipboard(const QDBusMessage& message, const QDBusConnection& bus) {
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (member == "RequestClipboard") {
      record({"Clipboard.RequestClipboard", {}, {}});
      std::lock_guard lock(portal_.mutex_);
      portal_.clipboard_requested_ = true;
    } else if (member == "SetSelection") {
      const QVariantMap options = qdbus_cast<QVariantMap>(args.value(1));
      record({"Clipboard.SetSelection", options, {}});
      bus.send(message.createReply());
      owner_changed(bus, options.value("mime_types").toStringList(), true);
      return true;
    } else if (member == "SelectionRead") {
      int ends[2];
      if (::pipe(ends) != 0) return false;
      if (args.value(1).toString() == PLAIN_TEXT) {
        const std::string& text = portal_.behaviour_.clipboard_text;
        [[maybe_unused]] const auto written = ::write(ends[1], text.data(), text.size());
      }
      ::close(ends[1]);
      bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[0]))));
      ::close(ends[0]);
      return true;
    } else if (member == "SelectionWrite") {
      int ends[2];
      if (::pipe(ends) != 0) return false;
      portal_.receive_paste(args.value(1).toUInt(), ends[0]);
      bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
      ::close(ends[1]);
      return true;
    } else if (member == "SelectionWriteDone") {
      record({"Clipboard.SelectionWriteDone", {{"success", args.value(2)}}, {}});
    }
    bus.send(message.createReply());
    return true;
  }

  bool get_version(const QDBusMessage& message, const QDBusConnection& bus) {
    const QString interface = message.arguments().value(0).toString();
    if (!offers(interface)) {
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
  for (std::thread& reader : paste_readers_) reader.join();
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

bool FakePortal::clipboard_enabled() const {
  std::lock_guard lock(mutex_);
  return clipboard_requested_;
}

QString FakePortal::remote_session() const {
  std::lock_guard lock(mutex_);
  return remote_session_;
}

unsigned FakePortal::begin_paste() {
  unsigned serial = 0;
  {
    std::lock_guard lock(mutex_);
    serial = ++last_serial_;
  }
  QDBusMessage signal = QDBusMessage::createSignal(PATH, CLIPBOARD, "SelectionTransfer");
  signal << QVariant::fromValue(QDBusObjectPath(remote_session())) << QString(PLAIN_TEXT) << serial;
  bus_.send(signal);
  return serial;
}

void FakePortal::receive_paste(unsigned serial, int fd) {
  std::lock_guard lock(mutex_);
  paste_readers_.emplace_back([this, serial, fd] {
    std::string data;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    std::lock_guard done(mutex_);
    pastes_[serial] = data;
    pasted_.notify_all();
  });
}

std::optional<std::string> FakePortal::wait_for_paste(unsigned serial) const {
  std::unique_lock lock(mutex_);
  if (!pasted_.wait_for(lock, std::chrono::milliseconds(PASTE_WAIT_MS), [&] { return pastes_.count(serial) > 0; }))
    return std::nullopt;
  return pastes_.at(serial);
}

std::optional<std::string> FakePortal::paste() { return wait_for_paste(begin_paste()); }

std::vector<std::string> FakePortal::pasted_at_chord() const {
  std::vector<unsigned> serials;
  {
    std::lock_guard lock(mutex_);
    serials = chord_serials_;
  }
  std::vector<std::string> texts;
  for (const unsigned serial : serials) texts.push_back(wait_for_paste(serial).value_or("(nothing)"));
  return texts;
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
