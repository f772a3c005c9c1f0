#include "platlib/injection_thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include "platlib/ui_thread.h"

namespace talvix::platlib {
namespace {

struct Job {
  std::function<void()> work;
  bool caller_on_ui_thread = false;
  std::exception_ptr error;
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::condition_variable finished;
};

class InjectionThread {
 public:
  // Never destroyed: the thread lives as long as the process and never delays its exit.
  static InjectionThread& instance() {
    static auto* thread = new InjectionThread;
    return *thread;
  }

  void enqueue(std::shared_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  InjectionThread() { std::thread([this] { run(); }).detach(); }

  void run() {
    pthread_setname_np(pthread_self(), "text-inject");
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        job->work();
      } catch (...) {
        job->error = std::current_exception();
      }
      {
        std::lock_guard lock(job->mutex);
        job->done.store(true);
      }
      job->finished.notify_all();
      // The waiting UI thread sleeps in its event loop; an empty call wakes it. It is still
      // waiting, so the application object is alive.
      if (job->caller_on_ui_thread) QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
};

}  // namespace

void run_injection(const std::function<void()>& job_work) {
  auto job = std::make_shared<Job>();
  job->work = job_work;
  job->caller_on_ui_thread = on_ui_thread();
  InjectionThread::instance().enqueue(job);
  if (job->caller_on_ui_thread) {
    while (!job->done.load())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  } else {
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load(); });
  }
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace talvix::platlib
