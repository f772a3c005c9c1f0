#include "core/base/worker_group.h"

#include <exception>
#include <thread>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include "core/base/log.h"

namespace talvix {
namespace {

void name_current_thread(const std::string& name) {
  const std::string cut = name.substr(0, 15);
#if defined(__APPLE__)
  pthread_setname_np(cut.c_str());
#elif defined(__linux__)
  pthread_setname_np(pthread_self(), cut.c_str());
#else
  (void)cut;
#endif
}

}  // namespace

// Outlives the group while a worker that did not stop in time still runs.
struct WorkerGroup::Shared {
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
  std::stop_source stop;
  std::function<void()> on_idle;
};

WorkerGroup::WorkerGroup() : shared_(std::make_shared<Shared>()) {}

WorkerGroup::~WorkerGroup() {
  if (!waited_ && !stop_and_wait(DESTROY_WAIT))
    log::get("talvix.core.threads")->warn("{} background thread(s) did not stop in time", running());
}

void WorkerGroup::start(const std::string& name, Work work) {
  std::stop_token token;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->running;
    token = shared_->stop.get_token();
  }
  std::thread([shared = shared_, name, token, work = std::move(work)] {
    name_current_thread(name);
    try {
      work(token);
    } catch (const std::exception& e) {
      log::get("talvix.core.threads")->error("Thread {} ended with an error: {}", name, e.what());
    } catch (...) {
      log::get("talvix.core.threads")->error("Thread {} ended with an unknown error", name);
    }
    std::function<void()> on_idle;
    {
      std::lock_guard lock(shared->mutex);
      if (--shared->running == 0) on_idle = std::move(shared->on_idle);
      shared->ended.notify_all();
    }
    if (on_idle) on_idle();
  }).detach();
}

void WorkerGroup::request_stop(std::function<void()> on_idle) {
  shared_->stop.request_stop();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->running > 0) {
      shared_->on_idle = std::move(on_idle);
      return;
    }
  }
  if (on_idle) on_idle();
}

bool WorkerGroup::stop_and_wait(std::chrono::milliseconds bound) {
  waited_ = true;
  shared_->stop.request_stop();
  std::unique_lock lock(shared_->mutex);
  return shared_->ended.wait_for(lock, bound, [&] { return shared_->running == 0; });
}

std::size_t WorkerGroup::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

}  // namespace talvix
