/*
 * Reads, writes and deletes named secrets through QtKeychain, whose jobs are asynchronous, and
 * makes them look synchronous: run_job spins a nested event loop until the job ends or the time
 * limit passes. One mutex is held for the whole of a read or write, and both fill a map of known
 * values that lets an unchanged write return without starting a job.
 */
#include "core/secret_store.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "core/log.h"

namespace talvix {
namespace {

constexpr int JOB_TIMEOUT_MS = 5000;
const char* const SERVICE = "Talvix";

// Runs a keychain job to its end on the calling thread; false on error or time-out.
bool run_job(QKeychain::Job& job) {
  // The jobs live on their callers' stacks, so QtKeychain must not delete them itself.
  job.setAutoDelete(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(JOB_TIMEOUT_MS, &loop, &QEventLoop::quit);
  job.start();
  // A job may report its end inside start(). A quit() before exec() has no effect, so entering the
  // loop then would wait for the timer.
  if (!finished) loop.exec();
  // A missing entry is a normal end: a read turns it into "", and a delete has nothing left to do.
  return finished && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
}

class KeychainSecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (!available()) return std::nullopt;
    QKeychain::ReadPasswordJob job(SERVICE);
    job.setKey(QString::fromStdString(name));
    if (!run_job(job)) {
      log::get("talvix.core.secret_store")->debug("Secret store read failed: {}", job.errorString().toStdString());
      return std::nullopt;
    }
    std::string value = job.error() == QKeychain::EntryNotFound ? std::string() : job.textData().toStdString();
    known_[name] = value;
    return value;
  }

  bool write(const std::string& name, const std::string& value) override {
    std::lock_guard lock(mutex_);
    if (!available()) return false;
    // Only a completed read or write fills known_, so the first write of a name not yet read goes
    // to the store.
    if (auto it = known_.find(name); it != known_.end() && it->second == value) return true;
    bool ok;
    if (value.empty()) {
      QKeychain::DeletePasswordJob job(SERVICE);
      job.setKey(QString::fromStdString(name));
      ok = run_job(job);
    } else {
      QKeychain::WritePasswordJob job(SERVICE);
      job.setKey(QString::fromStdString(name));
      job.setTextData(QString::fromStdString(value));
      ok = run_job(job);
    }
    if (ok) known_[name] = value;
    return ok;
  }

 private:
  static bool available() {
    if (!QCoreApplication::instance()) return false;
#if !defined(_WIN32) && !defined(__APPLE__)
    // Without a session bus the Secret Service cannot answer; asking would only wait.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return false;
#endif
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> known_;  // what the store holds, to skip needless writes
};

}  // namespace

SecretStore& system_secret_store() {
  static KeychainSecretStore store;
  return store;
}

}  // namespace talvix
