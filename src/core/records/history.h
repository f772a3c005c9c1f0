#pragma once
// The transcript history: its entries, its length limit and the file history.json that keeps
// it across restarts. The store reads the file on a thread of its own, and writes it there two
// seconds after the last change; a save still pending when the store goes is written first.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/change_listeners.h"
#include "core/base/json_io.h"
#include "core/base/local_timestamp.h"

namespace talvix {

inline constexpr int DEFAULT_HISTORY_MAX_ENTRIES = 10000;

// The first `max_entries` items (lists are newest first, so the newest survive); 0 or less
// means no limit. Works for entries and for raw JSON objects alike.
template <class T>
std::vector<T> apply_history_policy(std::vector<T> items, int max_entries = DEFAULT_HISTORY_MAX_ENTRIES) {
  if (max_entries > 0 && items.size() > static_cast<std::size_t>(max_entries)) {
    items.erase(items.begin() + max_entries, items.end());
  }
  return items;
}

struct TranscriptEntry {
  std::string text;
  LocalTimestamp timestamp = LocalTimestamp::now();
  int word_count = 0;
  double duration_secs = 0.0;

  // "HH:MM".
  std::string time_str() const;
  // {"text", "timestamp", "word_count", "duration_secs"} in that order.
  json_io::Json to_dict() const;
  // Missing keys take their defaults and an unreadable timestamp the current time; a text that
  // is not a string or a word_count / duration_secs that is not a number throws
  // std::invalid_argument.
  static TranscriptEntry from_dict(const json_io::Json& d);

  bool operator==(const TranscriptEntry&) const = default;
};

class HistoryStore {
 public:
  static constexpr std::chrono::milliseconds SAVE_DELAY{2000};
  static constexpr const char* FILE_NAME = "history.json";

  // Starts reading data_dir/history.json at once; `on_loaded` runs on the store's thread when
  // the entries are in (also after a failed load). A file that cannot be read is renamed
  // history.json.unreadable-<time> so the next save does not replace what it held.
  HistoryStore(std::filesystem::path data_dir, int max_entries, std::function<void()> on_loaded = {},
               std::chrono::milliseconds save_delay = SAVE_DELAY);
  // Waits for a load in progress, writes a pending save, then stops the thread.
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // The limit in force from the next change on.
  void set_max_entries(int max_entries);

  // Puts a transcript with the current time in front; false (and nothing saved) for a text
  // that is empty or only whitespace.
  bool add(std::string_view text, int word_count = 0, double duration_secs = 0.0);
  // Removes the first entry equal to `entry`; false when there is none.
  bool remove(const TranscriptEntry& entry);
  // Empties the history, cancels a pending save and drops a load still in progress. Returns
  // once no write is in flight, so a caller may then write the file itself.
  void clear();
  // clear(), and the empty history written at once rather than left for the caller.
  void clear_and_save();
  // Writes a pending save now and waits for it.
  void flush();

  // `listener` runs after every change (add, remove, clear) on the thread that made it, and
  // after the load on the store's thread, before on_loaded; it must not call back into the store.
  // Unsubscribing waits for a call in progress, so the listener's owner may go right after.
  using Listener = ChangeListeners::Listener;
  int subscribe(Listener listener);
  void unsubscribe(int id);

  bool is_loaded() const;
  bool save_pending() const;
  std::size_t size() const;
  // Copies of the first `count` entries, newest first.
  std::vector<TranscriptEntry> newest(std::size_t count) const;

  // Creates the data directory when needed.
  std::filesystem::path _history_path() const;

 private:
  void _run();
  void _schedule_save();
  std::vector<TranscriptEntry> _load_history(int max_entries) const;
  void _save_history(const std::vector<TranscriptEntry>& entries) const;
  void _notify();

  const std::filesystem::path data_dir_;
  const std::chrono::milliseconds save_delay_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the store's thread waits here
  std::condition_variable settled_;  // flush() and clear() wait here
  std::vector<TranscriptEntry> entries_;
  int max_entries_;
  std::function<void()> on_loaded_;
  bool loaded_ = false;
  std::uint64_t clears_ = 0;
  std::optional<std::chrono::steady_clock::time_point> save_due_;
  bool flush_requested_ = false;
  bool writing_ = false;
  bool stopping_ = false;
  ChangeListeners listeners_;  // a lock of their own: listeners run without the entries' lock
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace talvix
