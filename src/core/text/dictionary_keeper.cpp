#include "core/text/dictionary_keeper.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/base/log.h"

namespace talvix {

struct DictionaryKeeper::Thread {
  explicit Thread(SharedCorrections& live) : corrections(live) {}

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    ready.notify_one();
  }

  // Only the map that is live when a write comes up is written, and only when it is not the
  // one written last: the writes queued behind it find nothing left to do.
  void write_live_map() {
    std::shared_ptr<const CorrectionMap> now = corrections.snapshot();
    if (now == written) return;
    dictionary::save(*now);
    written = std::move(now);
  }

  void run(std::stop_token stop) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, stop, [this] { return !jobs.empty(); });
        // Asked to stop, the keeper still does what it was asked before: those are the user's changes.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      try {
        job();
      } catch (const std::exception& failure) {
        log::get("talvix.core.dictionary")->error("Dictionary not kept: {}", failure.what());
      }
    }
  }

  SharedCorrections& corrections;
  std::shared_ptr<const CorrectionMap> written;  // touched on the keeper's thread only
  std::atomic<bool> loaded{false};
  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<std::function<void()>> jobs;
  std::jthread worker{[this](std::stop_token stop) { run(stop); }};
};

DictionaryKeeper::DictionaryKeeper(SharedCorrections& corrections) : thread_(std::make_unique<Thread>(corrections)) {}

DictionaryKeeper::~DictionaryKeeper() = default;

void DictionaryKeeper::load(std::function<void()> on_loaded) {
  thread_->post([thread = thread_.get(), on_loaded = std::move(on_loaded)] {
    thread->corrections.replace(dictionary::load());
    thread->written = thread->corrections.snapshot();
    thread->loaded = true;
    if (on_loaded) on_loaded();
  });
}

bool DictionaryKeeper::loaded() const { return thread_->loaded; }

void DictionaryKeeper::save(CorrectionMap map) {
  thread_->corrections.replace(std::move(map));
  thread_->post([thread = thread_.get()] { thread->write_live_map(); });
}

void DictionaryKeeper::set(std::string wrong, std::string right) {
  thread_->post([thread = thread_.get(), wrong = std::move(wrong), right = std::move(right)] {
    thread->corrections.set(wrong, right);
    thread->write_live_map();
  });
}

}  // namespace talvix
