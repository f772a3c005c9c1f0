#pragma once
// Usage statistics: lifetime totals kept in stats.json, the same counters for the current run,
// and transcriptions per UTC day for the activity chart.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/base/change_listeners.h"

namespace talvix {

struct StatsRecord {
  std::int64_t total_transcriptions = 0;
  std::int64_t total_words = 0;
  double total_audio_secs = 0.0;
  std::int64_t total_errors = 0;
  std::int64_t session_transcriptions = 0;
  std::int64_t session_words = 0;
  double session_audio_secs = 0.0;
  std::int64_t session_errors = 0;
  std::string session_start;                        // UTC, ISO 8601 with "+00:00"
  std::map<std::string, std::int64_t> daily_counts;  // "YYYY-MM-DD" (UTC) -> transcriptions

  bool operator==(const StatsRecord&) const = default;
};

// The live record of the process, shared by the pipeline's worker (updates) and the UI thread
// (reads, reset, save). Every access goes through one lock, so a reader sees each update either
// wholly before or wholly after it.
class Stats {
 public:
  explicit Stats(StatsRecord record = {}) : record_(std::move(record)) {}

  StatsRecord snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

  // Runs change(record) under the lock, then the listeners without it.
  template <class Change>
  void update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      change(record_);
    }
    listeners_.notify();
  }

  // `listener` runs after every update, on the thread that made it (the pipeline's worker for a
  // dictation); it must not update the record itself.
  int subscribe(ChangeListeners::Listener listener) { return listeners_.subscribe(std::move(listener)); }
  void unsubscribe(int id) { listeners_.unsubscribe(id); }

 private:
  mutable std::mutex mutex_;
  StatsRecord record_;
  ChangeListeners listeners_;
};

namespace stats {

// <user data dir>/stats.json
std::filesystem::path stats_path();

// The lifetime part from the file (defaults when it is missing or damaged) with the session
// counters at zero and session_start set to now.
StatsRecord load();

// Replaces the file with the whole record. Never throws; a failure is logged.
void save(const Stats& stats);

// One delivered transcript: counts it, its words and audio, and today's UTC day (keeping at most
// MAX_DAYS days by dropping the oldest).
void record_transcription(Stats& stats, std::int64_t word_count, double audio_secs);

// One failed dictation.
void record_error(Stats& stats);

// Zeroes the lifetime counters and the daily counts; the session counters stay.
void reset_lifetime(Stats& stats);

inline constexpr std::size_t MAX_DAYS = 365;

}  // namespace stats
}  // namespace talvix
