/*
 * Jobs queue up for one detached thread that starts on first use. run_injection wraps the work in
 * a shared Job, then waits for it or, on the UI thread, leaves it behind. The queue and the busy
 * flag share one mutex; each job has its own for the signal that it is done.
 */
#include "platform/injection_thread.h"

#if defined(_WIN32)
#include "platform/windows/thread_name.h"
#else
#include <pthread.h>
#endif

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "platform/ui_thread.h"

namespace talvix::platform {
namespace {

// Shared ownership keeps a job alive after a UI caller has returned. waited_for is set before the
// job is queued, so the worker reads it without a lock.
struct Job {
  std::function<void()> work;
  bool waited_for = false;
  std::exception_ptr error;
  bool done = false;
  std::mutex mutex;
  std::condition_variable finished;
};

class InjectionThread {
 public:
  // Never destroyed: the thread waits for work for as long as the process lives.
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

  bool idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
  }

 private:
  InjectionThread() { std::thread([this] { run(); }).detach(); }

  void run() {
#if defined(_WIN32)
    win32::name_this_thread(L"text-inject");
#elif defined(__APPLE__)
    pthread_setname_np("text-inject");
#else
    pthread_setname_np(pthread_self(), "text-inject");
#endif
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
        // Set under the lock that covers the pop, so idle() cannot see an empty queue while this
        // job is still to run.
        busy_ = true;
      }
      try {
        job->work();
      } catch (const std::exception& e) {
        job->error = std::current_exception();
        if (!job->waited_for) log::get("talvix.platform.injection")->error("Text injection failed: {}", e.what());
      }
      {
        // Cleared before done is signalled, so a caller that waited does not find its own finished
        // job still counted as running.
        std::lock_guard lock(mutex_);
        busy_ = false;
      }
      {
        std::lock_guard lock(job->mutex);
        job->done = true;
      }
      job->finished.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool busy_ = false;
};

}  // namespace

void run_injection(std::function<void()> job_work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(job_work);
  job->waited_for = !on_ui_thread();
  InjectionThread::instance().enqueue(job);
  if (!job->waited_for) return;
  std::unique_lock lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done; });
  if (job->error) std::rethrow_exception(job->error);
}

bool injection_idle() { return InjectionThread::instance().idle(); }

}  // namespace talvix::platform
