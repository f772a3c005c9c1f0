#include "platform/ui_thread.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace talvix::platform {
namespace {

// Long enough for a busy UI thread, short enough that a program whose event loop has ended
// (quitting) does not hang an injection.
constexpr std::chrono::seconds UI_ANSWER_LIMIT{2};

struct UiCall {
  std::mutex mutex;  // held while the work runs, so that a caller that gives up never races it
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  std::exception_ptr error;
};

}  // namespace

bool on_ui_thread() {
  const QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

void run_on_ui_thread(const std::function<void()>& work) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) throw std::runtime_error("there is no application object");
  if (on_ui_thread()) {
    work();
    return;
  }
  auto call = std::make_shared<UiCall>();
  QMetaObject::invokeMethod(
      application,
      [call, &work] {
        std::lock_guard lock(call->mutex);
        if (call->abandoned) return;  // the caller, and `work` with it, has gone
        // An exception must not cross Qt's event loop; carry it back to the caller.
        try {
          work();
        } catch (...) {
          call->error = std::current_exception();
        }
        call->done = true;
        call->finished.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(call->mutex);
  if (!call->finished.wait_for(lock, UI_ANSWER_LIMIT, [&] { return call->done; })) {
    call->abandoned = true;
    throw std::runtime_error("the application's main thread did not answer");
  }
  if (call->error) std::rethrow_exception(call->error);
}

}  // namespace talvix::platform
