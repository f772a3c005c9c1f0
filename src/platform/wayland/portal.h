#pragma once
// The XDG desktop portal over D-Bus: the service every portal interface lives on, a thread on
// which its answers arrive, and the request/response pattern its calls share (a call returns a
// request object at once; the result comes later as that object's Response signal, possibly
// after a dialog the user answers).

#include <functional>
#include <memory>

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QThread;

namespace talvix::platform {

inline constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

// Response codes of org.freedesktop.portal.Request.
inline constexpr unsigned PORTAL_SUCCESS = 0;
inline constexpr unsigned PORTAL_CANCELLED = 1;
inline constexpr unsigned PORTAL_FAILED = 2;

// How long a portal call that answers at once (no dialog) may take.
inline constexpr int PORTAL_CALL_TIMEOUT_MS = 5000;

// An owned thread with an event loop, where portal signals are delivered and portal
// conversations run. The destructor ends the loop and waits for it: no work posted here runs
// after that.
class PortalThread {
 public:
  explicit PortalThread(const QString& name);
  ~PortalThread();
  PortalThread(const PortalThread&) = delete;
  PortalThread& operator=(const PortalThread&) = delete;

  // An object living on the thread: the receiver for signals and queued calls.
  QObject* context() const { return context_.get(); }
  // Runs `work` on the thread, after the work posted before it.
  void post(std::function<void()> work) const;

 private:
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<QObject> context_;
};

using PortalAnswer = std::function<void(unsigned response, const QVariantMap& results)>;

// Calls `method` of the portal `interface` with `arguments` and then `options` (given a fresh
// handle_token), and calls `answer` on the thread of `context` once the portal responds. A
// call the portal refuses outright answers PORTAL_FAILED with the D-Bus error text under
// "error". Call it on the thread of `context`.
void portal_request(const QDBusConnection& bus, QObject* context, const QString& interface, const QString& method,
                    const QVariantList& arguments, QVariantMap options, PortalAnswer answer);

// A fresh token for handle_token and session_handle_token options.
QString portal_token();

// The version the portal reports for `interface`, 0 when it does not offer it (or no portal
// runs). Blocks for a D-Bus round trip: call it on a worker thread.
unsigned portal_interface_version(const QDBusConnection& bus, const QString& interface);

}  // namespace talvix::platform
