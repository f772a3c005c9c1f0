#include "platform/wayland/portal.h"

#include <atomic>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaObject>
#include <QThread>

namespace talvix::platform {
namespace {

// Waits for the Response signal of one request object and answers once.
class ResponseCatcher : public QObject {
  Q_OBJECT

 public:
  ResponseCatcher(QDBusConnection bus, PortalAnswer answer, QObject* parent)
      : QObject(parent), bus_(std::move(bus)), answer_(std::move(answer)) {}

  bool listen(const QString& path) {
    if (path == path_) return true;
    if (!path_.isEmpty()) bus_.disconnect({}, path_, "org.freedesktop.portal.Request", "Response", this, SLOT(response(uint, QVariantMap)));
    path_ = path;
    return bus_.connect({}, path, "org.freedesktop.portal.Request", "Response", this, SLOT(response(uint, QVariantMap)));
  }

  void finish(unsigned code, const QVariantMap& results) {
    if (answered_) return;
    answered_ = true;
    bus_.disconnect({}, path_, "org.freedesktop.portal.Request", "Response", this, SLOT(response(uint, QVariantMap)));
    answer_(code, results);
    deleteLater();
  }

 public slots:
  void response(uint code, const QVariantMap& results) { finish(code, results); }

 private:
  QDBusConnection bus_;
  PortalAnswer answer_;
  QString path_;
  bool answered_ = false;
};

// The request object a call will make: portals name it after the caller's unique bus name and
// the handle token, so the answer can be listened for before the call goes out.
QString request_path(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService().mid(1);
  sender.replace('.', '_');
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace

PortalThread::PortalThread(const QString& name) : thread_(std::make_unique<QThread>()), context_(std::make_unique<QObject>()) {
  thread_->setObjectName(name);
  context_->moveToThread(thread_.get());
  thread_->start();
}

PortalThread::~PortalThread() {
  // The context goes on its own thread, so that the objects under it (sessions, catchers) die
  // where they live, and the loop ends right after: nothing posted later runs.
  QThread* thread = thread_.get();
  QObject* context = context_.release();
  QMetaObject::invokeMethod(
      context,
      [context, thread] {
        delete context;
        thread->quit();
      },
      Qt::QueuedConnection);
  thread_->wait();
}

void PortalThread::post(std::function<void()> work) const {
  QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

QString portal_token() {
  static std::atomic<unsigned> counter{0};
  return QStringLiteral("talvix%1").arg(++counter);
}

void portal_request(const QDBusConnection& bus, QObject* context, const QString& interface, const QString& method,
                    const QVariantList& arguments, QVariantMap options, PortalAnswer answer) {
  const QString token = portal_token();
  options.insert("handle_token", token);
  auto* catcher = new ResponseCatcher(bus, std::move(answer), context);
  catcher->listen(request_path(bus, token));

  QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, interface, method);
  call.setArguments(QVariantList(arguments) << options);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, PORTAL_CALL_TIMEOUT_MS), catcher);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, catcher, [catcher, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
      catcher->finish(PORTAL_FAILED, {{"error", reply.error().message()}});
      return;
    }
    // Portals older than the naming rule return another path; listen there instead.
    catcher->listen(reply.value().path());
  });
}

unsigned portal_interface_version(const QDBusConnection& bus, const QString& interface) {
  QDBusMessage get = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get");
  get << interface << QStringLiteral("version");
  const QDBusMessage reply = bus.call(get, QDBus::Block, PORTAL_CALL_TIMEOUT_MS);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
  return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

}  // namespace talvix::platform

#include "portal.moc"
