#include "core/records/secret_store.h"

#include <cstdlib>
#include <mutex>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLibrary>
#include <QThread>
#include <qt6keychain/keychain.h>

namespace talvix {
namespace {

const char* const SERVICE = "Talvix";
// A job in flight when the process ends is abandoned, not waited for.
constexpr int THREAD_STOP_WAIT_MS = 1000;

QThread* store_thread = nullptr;

// Test programs end through the QCoreApplication's destructor: the thread stops there rather
// than run on into the teardown of Qt. The program itself ends without that teardown.
void stop_store_thread() {
  store_thread->quit();
  store_thread->wait(QDeadlineTimer(THREAD_STOP_WAIT_MS));
}

// Lives on the secret-store thread; queued calls to it run there. QtKeychain serialises its
// jobs through an object that belongs to the thread of the first job, so every job of the
// process starts on this one thread.
QObject* store_thread_context() {
  static QObject* context = [] {
    store_thread = new QThread;  // never destroyed: jobs may still be in flight at exit
    store_thread->setObjectName("secret-store");
    store_thread->start();
    auto* object = new QObject;
    object->moveToThread(store_thread);
    qAddPostRoutine(stop_store_thread);
    return object;
  }();
  return context;
}

#if !defined(_WIN32) && !defined(__APPLE__)
// The Secret Service is reached through GLib's shared session-bus connection, which raises
// SIGTERM in the whole process when the bus goes away (the D-Bus session ends). SIGTERM is the
// program's logout signal, and Talvix would end although only its secret store is gone. GIO
// comes with libsecret; it is looked up at run time, as QtKeychain looks up libsecret.
void keep_bus_loss_from_ending_the_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Ready = void (*)(void* source, void* result, void* data);
    using GetBus = void (*)(int bus_type, void* cancellable, Ready ready, void* data);
    using GetBusFinish = void* (*)(void* result, void** error);
    using SetExitOnClose = void (*)(void* connection, int exit_on_close);
    constexpr int G_BUS_TYPE_SESSION = 2;

    static QLibrary gio(QStringLiteral("gio-2.0"), 0);
    const auto get_bus = reinterpret_cast<GetBus>(gio.resolve("g_bus_get"));
    static const auto finish = reinterpret_cast<GetBusFinish>(gio.resolve("g_bus_get_finish"));
    static const auto set_exit_on_close =
        reinterpret_cast<SetExitOnClose>(gio.resolve("g_dbus_connection_set_exit_on_close"));
    if (!get_bus || !finish || !set_exit_on_close) return;
    // Asynchronous, so the thread never blocks on a bus that does not answer. The reference is
    // kept: the shared connection lives as long as the process, as libsecret's use of it does.
    get_bus(
        G_BUS_TYPE_SESSION, nullptr,
        [](void*, void* result, void*) {
          if (void* connection = finish(result, nullptr)) set_exit_on_close(connection, 0);
        },
        nullptr);
  });
}
#else
void keep_bus_loss_from_ending_the_process() {}
#endif

// Why the store cannot be asked at all; empty when it can.
std::string unavailable_reason() {
  if (!QCoreApplication::instance()) return "no Qt application";
#if !defined(_WIN32) && !defined(__APPLE__)
  // Without a session bus the Secret Service cannot answer; asking would only wait.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return "no D-Bus session bus";
#endif
  return {};
}

SecretStore::Answer answer_of(const QKeychain::Job& job, std::string value) {
  using Outcome = SecretStore::Answer::Outcome;
  switch (job.error()) {
    case QKeychain::NoError: return {Outcome::Done, std::move(value), {}};
    case QKeychain::EntryNotFound: return {Outcome::Done, {}, {}};
    case QKeychain::NoBackendAvailable: return {Outcome::Unavailable, {}, job.errorString().toStdString()};
    default: return {Outcome::Failed, {}, job.errorString().toStdString()};
  }
}

// Starts `job` (it deletes itself once finished) and hands its answer to `on_answer`.
template <class Job, class Value>
void start(Job* job, const std::string& name, Value value_of, SecretStore::OnAnswer on_answer) {
  if (const std::string reason = unavailable_reason(); !reason.empty()) {
    delete job;
    on_answer({SecretStore::Answer::Outcome::Unavailable, {}, reason});
    return;
  }
  keep_bus_loss_from_ending_the_process();
  job->setKey(QString::fromStdString(name));
  QObject::connect(job, &QKeychain::Job::finished, job,
                   [value_of, on_answer = std::move(on_answer)](QKeychain::Job* finished) {
                     on_answer(answer_of(*finished, value_of(static_cast<Job&>(*finished))));
                   });
  job->start();
}

class KeychainSecretStore final : public SecretStore {
 public:
  void read(const std::string& name, OnAnswer on_answer) override {
    // The raw bytes: a text read would quietly turn bytes that are not UTF-8 into U+FFFD.
    auto bytes = [](QKeychain::ReadPasswordJob& job) {
      const QByteArray data = job.binaryData();
      return std::string(data.constData(), static_cast<std::size_t>(data.size()));
    };
    start(new QKeychain::ReadPasswordJob(SERVICE), name, bytes, std::move(on_answer));
  }

  void write(const std::string& name, const std::string& value, OnAnswer on_answer) override {
    if (value.empty()) {
      start(new QKeychain::DeletePasswordJob(SERVICE), name, [](auto&) { return std::string(); },
            std::move(on_answer));
      return;
    }
    auto* job = new QKeychain::WritePasswordJob(SERVICE);
    job->setTextData(QString::fromStdString(value));
    start(job, name, [value](auto&) { return value; }, std::move(on_answer));
  }
};

}  // namespace

void run_on_secret_store_thread(std::function<void()> work) {
  QMetaObject::invokeMethod(store_thread_context(), std::move(work), Qt::QueuedConnection);
}

SecretStore& system_secret_store() {
  static KeychainSecretStore store;
  return store;
}

}  // namespace talvix
