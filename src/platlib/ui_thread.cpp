#include "platlib/ui_thread.h"

#include <exception>
#include <stdexcept>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace talvix::platlib {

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
  // An exception must not cross Qt's event loop; carry it back to this thread.
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      application,
      [&] {
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

}  // namespace talvix::platlib
