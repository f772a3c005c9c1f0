#pragma once
// A download that a test walks through step by step, standing in for the model store.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "core/speech/download_cancelled.h"
#include "core/speech/hub_download.h"

namespace talvix::testing {

// Sizes the tests report progress in.
inline constexpr std::uint64_t MiB = 1048576;

// A download that the test walks through: each step it is given is one progress report, the
// end, or a failure. Between steps it waits, until it is asked to stop.
class ScriptedDownload {
 public:
  struct Step {
    enum Kind { Report, Finish, Fail, NoNetwork } kind;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string failure;
  };

  void push(Step step) {
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    changed_.notify_all();
  }
  void report(std::uint64_t done, std::uint64_t total) { push({Step::Report, done, total}); }
  void finish() { push({Step::Finish}); }
  void fail(std::string failure) { push({Step::Fail, 0, 0, std::move(failure)}); }
  void lose_network(std::string failure) { push({Step::NoNetwork, 0, 0, std::move(failure)}); }

  // Runs on the download thread.
  void play(const std::function<void(std::uint64_t, std::uint64_t)>& progress, std::stop_token stop) {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait(lock, stop, [this] { return !steps_.empty(); })) throw DownloadCancelled();
      const Step step = steps_.front();
      steps_.pop_front();
      lock.unlock();
      if (step.kind == Step::Finish) return;
      if (step.kind == Step::Fail) throw std::runtime_error(step.failure);
      if (step.kind == Step::NoNetwork) throw hub::ServerUnreachable(step.failure);
      progress(step.done, step.total);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Step> steps_;
};

}  // namespace talvix::testing
