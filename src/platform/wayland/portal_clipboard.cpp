/*
 * Reads and serves the clipboard of a portal session. The Listener lives on the portal thread,
 * where it notes what the clipboard holds and answers applications that paste. The PortalClipboard
 * methods run on the caller's thread and make their own blocking portal calls. The two sides meet
 * only in State, under its mutex. A paste goes through set(), then the portal's transfer signal,
 * then wait_until_read(), which learns from the Listener that the data was handed over.
 */
#include "platform/wayland/portal_clipboard.h"

#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QThread>

#include "platform/wayland/portal.h"

namespace talvix::platform {
namespace {

// Asked for when the portal has not said yet what the clipboard holds.
constexpr const char* PLAIN_TEXT = "text/plain;charset=utf-8";

QDBusMessage clipboard_call(const QString& method, const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, PORTAL_CLIPBOARD_INTERFACE, method);
  call.setArguments(arguments);
  return QDBusConnection::sessionBus().call(call, QDBus::Block, PORTAL_CALL_TIMEOUT_MS);
}

// The descriptor a reply carries, ours to close; -1 when it carries none.
int descriptor_of(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
  // The reply's descriptor is closed along with the Qt object that holds it, so the caller gets a
  // duplicate that outlives the reply.
  return ::dup(reply.arguments().first().value<QDBusUnixFileDescriptor>().fileDescriptor());
}

}  // namespace

// What the portal said the clipboard holds, and what we serve on it.
struct PortalClipboard::State {
  std::mutex mutex;
  std::condition_variable read_changed;
  bool heard = false;  // the portal has told us the clipboard's formats
  QStringList formats;
  bool ours = false;
  ClipboardContents served;
  bool served_read = false;
};

class PortalClipboard::Listener : public QObject {
  Q_OBJECT

 public:
  Listener(QString session, std::shared_ptr<State> state) : session_(std::move(session)), state_(std::move(state)) {}

 public slots:
  void owner_changed(const QDBusObjectPath& session, const QVariantMap& options) {
    if (session.path() != session_) return;
    std::lock_guard lock(state_->mutex);
    state_->heard = true;
    state_->formats = options.value("mime_types").toStringList();
    state_->ours = options.value("session_is_owner").toBool();
  }

  // An application pastes what we put on the clipboard.
  void transfer(const QDBusObjectPath& session, const QString& format, uint serial) {
    if (session.path() != session_) return;
    std::optional<std::string> data;
    {
      // The bytes are copied out so that the lock is not held during the portal calls and the
      // write below, which can take as long as the reading application does.
      std::lock_guard lock(state_->mutex);
      for (const auto& [name, bytes] : state_->served.formats)
        if (name == format.toStdString()) data = bytes;
    }
    const QVariant handle = QVariant::fromValue(session);
    bool written = false;
    if (data) {
      if (const int fd = descriptor_of(clipboard_call("SelectionWrite", {handle, serial})); fd >= 0) {
        write_format(fd, *data);
        ::close(fd);
        written = true;
      }
    }
    // Sent in every case, with false when the format is not served or no descriptor came, so that
    // the pasting application is not left waiting.
    clipboard_call("SelectionWriteDone", {handle, serial, written});
    if (!written) return;
    std::lock_guard lock(state_->mutex);
    state_->served_read = true;
    state_->read_changed.notify_all();
  }

 private:
  QString session_;
  std::shared_ptr<State> state_;
};

PortalClipboard::PortalClipboard(QString session, const PortalThread& thread)
    : session_(std::move(session)), state_(std::make_shared<State>()), thread_(thread) {
  listener_ = new Listener(session_, state_);
  // Moved before the signals are connected, so that the slots run on the portal thread from the
  // first signal on.
  listener_->moveToThread(thread.context()->thread());
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.connect(PORTAL_SERVICE, PORTAL_PATH, PORTAL_CLIPBOARD_INTERFACE, "SelectionOwnerChanged", listener_,
              SLOT(owner_changed(QDBusObjectPath, QVariantMap)));
  bus.connect(PORTAL_SERVICE, PORTAL_PATH, PORTAL_CLIPBOARD_INTERFACE, "SelectionTransfer", listener_,
              SLOT(transfer(QDBusObjectPath, QString, uint)));
}

// Must not run on the portal thread: it waits for work queued there, which could then never start.
// The wait also keeps `gone`, captured by reference, alive until it has been set.
PortalClipboard::~PortalClipboard() {
  // Deleted on its own thread, after any answer it is giving.
  std::promise<void> gone;
  thread_.post([listener = listener_, &gone] {
    delete listener;
    gone.set_value();
  });
  gone.get_future().wait();
}

ClipboardContents PortalClipboard::contents() {
  std::vector<std::string> formats;
  {
    std::lock_guard lock(state_->mutex);
    // Our own contents come straight from memory, without a round trip through the portal to our
    // own Listener.
    if (state_->ours) return state_->served;
    // Before the first owner signal plain text is tried on the chance that it is there. Once the
    // portal has spoken, its list counts alone, and an empty list means that nothing is read.
    if (!state_->heard) formats.emplace_back(PLAIN_TEXT);
    for (const QString& format : state_->formats) formats.push_back(format.toStdString());
  }
  const QVariant handle = QVariant::fromValue(QDBusObjectPath(session_));
  return read_formats(formats, [&handle](const std::string& format) {
    return descriptor_of(clipboard_call("SelectionRead", {handle, QString::fromStdString(format)}));
  });
}

void PortalClipboard::set(const ClipboardContents& contents) {
  QStringList formats;
  for (const auto& [format, bytes] : contents.formats) formats << QString::fromStdString(format);
  {
    // Stored before the portal hears of it, because an application may ask for the data as soon as
    // SetSelection is handled. Clearing served_read keeps a read of the previous contents from
    // counting for these.
    std::lock_guard lock(state_->mutex);
    state_->served = contents;
    state_->served_read = false;
  }
  const QDBusMessage reply = clipboard_call(
      "SetSelection", {QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap{{"mime_types", formats}}});
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw std::runtime_error("the portal did not take the clipboard: " + reply.errorMessage().toStdString());
}

bool PortalClipboard::wait_until_read(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  // The predicate also catches a read that happened before this call, so no notification is
  // missed. The result is false when the time runs out first.
  return state_->read_changed.wait_for(lock, wait, [this] { return state_->served_read; });
}

}  // namespace talvix::platform

#include "portal_clipboard.moc"
