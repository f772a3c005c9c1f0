/*
 * Holds a transcript list in memory, newest first, and keeps it in step with a JSON file through
 * one background thread. Public calls change the list under mutex_, set save_due_ to the time of
 * the next write, and tell the listeners once the lock is released. The thread loads the file
 * first and puts its entries behind those added meanwhile. It then sleeps on wake_ until a save is
 * due, or is hurried by a flush or the destructor, and writes a copy without the lock. flush() and
 * clear() learn through settled_ that a write has ended.
 */
#include "core/records/history.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <QString>
#include <fmt/format.h>

#include "core/base/kept_file.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text_units.h"

namespace talvix {
namespace {

using json_io::Json;

// The history belongs to the transcript list, and its messages are filed under it.
auto history_logger() { return log::get("talvix.ui.components.transcript_panel"); }

// Names the offending value briefly: a string by its start, anything else by its type (a
// nested value could be far too large, or too deep, to print).
std::string describe(const Json& value) {
  if (!value.is_string()) return value.type_name();
  constexpr std::size_t shown = 40;
  const std::string& text = value.get_ref<const std::string&>();
  // The cut at 40 bytes can split a UTF-8 character; the replace handler keeps dump() from
  // throwing on the broken half.
  return Json(text.size() > shown ? text.substr(0, shown) + "..." : text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

[[noreturn]] void not_convertible(const char* key, const Json& value) {
  throw std::invalid_argument(fmt::format("{} is not a number: {}", key, describe(value)));
}

// Whole numbers as they are, fractions truncated toward zero, numeric strings read; anything
// else cannot be a word count.
int to_word_count(const Json& value) {
  constexpr double lowest = std::numeric_limits<int>::min();
  constexpr double highest = std::numeric_limits<int>::max();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // Unsigned values are compared as unsigned: read as int64, 18446744073709551615 would become
    // -1 and pass the range check.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(highest)
                                   : value.get<std::int64_t>() >= lowest && value.get<std::int64_t>() <= highest) {
      return static_cast<int>(value.get<std::int64_t>());
    }
  } else if (value.is_number_float()) {
    // Truncation comes before the range check, so 2147483647.9 still fits as 2147483647.
    const double number = std::trunc(value.get<double>());
    if (std::isfinite(number) && number >= lowest && number <= highest) return static_cast<int>(number);
  } else if (value.is_string()) {
    std::string_view text = text_units::trimmed(value.get_ref<const std::string&>());
    // from_chars takes a minus sign but no plus, so "+12" is read as 12 only because the sign goes
    // first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole string must be used up: " 12 " gives 12, but "12 words" and "3.7" are refused,
    // although the JSON number 3.7 gives 3.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return number;
  }
  not_convertible("word_count", value);
}

double to_duration(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    const double number = value.get<double>();
    if (std::isfinite(number)) return number;
  } else if (value.is_string()) {
    std::string_view text = text_units::trimmed(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Only finite values: the file format has no way to write the others back.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(number)) {
      return number;
    }
  }
  not_convertible("duration_secs", value);
}

// QString's trimming knows Unicode whitespace, so a text of no-break spaces is blank too.
bool is_blank(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().isEmpty();
}

}  // namespace

std::string TranscriptEntry::time_str() const { return timestamp.time_of_day(); }

Json TranscriptEntry::to_dict() const {
  Json d = Json::object();
  d["text"] = text;
  d["timestamp"] = timestamp.iso();
  d["word_count"] = word_count;
  d["duration_secs"] = duration_secs;
  return d;
}

// Only a missing key gets its default. A null text, word_count or duration_secs is present with
// the wrong type and throws.
TranscriptEntry TranscriptEntry::from_dict(const Json& d) {
  TranscriptEntry entry;
  if (const auto text = d.find("text"); text != d.end()) {
    if (!text->is_string()) throw std::invalid_argument("text is not a string: " + describe(*text));
    entry.text = text->get<std::string>();
  }
  if (const auto stamp = d.find("timestamp"); stamp != d.end() && stamp->is_string()) {
    if (const auto parsed = LocalTimestamp::parse_iso(stamp->get_ref<const std::string&>())) {
      entry.timestamp = *parsed;
    }
  }
  if (const auto words = d.find("word_count"); words != d.end()) entry.word_count = to_word_count(*words);
  if (const auto duration = d.find("duration_secs"); duration != d.end()) {
    entry.duration_secs = to_duration(*duration);
  }
  return entry;
}

// The thread starts inside the constructor, so on_loaded may run before the caller has the
// finished object.
HistoryStore::HistoryStore(std::filesystem::path data_dir, int max_entries, std::function<void()> on_loaded,
                           std::chrono::milliseconds save_delay)
    : data_dir_(std::move(data_dir)),
      save_delay_(save_delay),
      max_entries_(max_entries),
      on_loaded_(std::move(on_loaded)),
      thread_([this] { _run(); }) {}

// Must not run on the store's own thread, for instance from on_loaded, as a thread cannot join
// itself.
HistoryStore::~HistoryStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Trims nothing itself; surplus entries go at the next add, load merge or save.
void HistoryStore::set_max_entries(int max_entries) {
  std::lock_guard lock(mutex_);
  max_entries_ = max_entries;
}

bool HistoryStore::add(std::string_view text, int word_count, double duration_secs) {
  if (is_blank(text)) return false;
  {
    std::lock_guard lock(mutex_);
    entries_.insert(entries_.begin(), TranscriptEntry{std::string(text), LocalTimestamp::now(), word_count, duration_secs});
    // With a limit of 3 and 3 entries held, the insert makes 4 and the last one, the oldest, is
    // dropped.
    entries_ = apply_history_policy(std::move(entries_), max_entries_);
    _schedule_save();
  }
  _notify();
  return true;
}

bool HistoryStore::remove(const TranscriptEntry& entry) {
  {
    std::lock_guard lock(mutex_);
    // Equality covers all four fields; of several identical entries only the frontmost goes.
    const auto found = std::find(entries_.begin(), entries_.end(), entry);
    if (found == entries_.end()) return false;
    entries_.erase(found);
    _schedule_save();
  }
  _notify();
  return true;
}

void HistoryStore::clear() {
  {
    std::unique_lock lock(mutex_);
    ++clears_;
    // Cancelled before the wait below releases the lock, so the thread cannot begin writing the
    // old save meanwhile.
    save_due_.reset();
    entries_.clear();
    settled_.wait(lock, [this] { return !writing_; });
  }
  _notify();
}

// Returns before the write is done. The lock is taken twice, so a transcript another thread adds
// in between stays and is written too.
void HistoryStore::clear_and_save() {
  clear();
  std::lock_guard lock(mutex_);
  save_due_ = std::chrono::steady_clock::now();
  wake_.notify_all();
}

int HistoryStore::subscribe(Listener listener) { return listeners_.subscribe(std::move(listener)); }

void HistoryStore::unsubscribe(int id) { listeners_.unsubscribe(id); }

void HistoryStore::_notify() { listeners_.notify(); }

// Not for the store's own thread: with a save pending it would wait for a write that only that
// thread can do.
void HistoryStore::flush() {
  std::unique_lock lock(mutex_);
  if (!save_due_ && !writing_) return;
  flush_requested_ = true;
  wake_.notify_all();
  settled_.wait(lock, [this] { return !save_due_ && !writing_; });
}

bool HistoryStore::is_loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

// Turns false when the write begins, not when it ends.
bool HistoryStore::save_pending() const {
  std::lock_guard lock(mutex_);
  return save_due_.has_value();
}

std::size_t HistoryStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<TranscriptEntry> HistoryStore::newest(std::size_t count) const {
  std::lock_guard lock(mutex_);
  const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(std::min(count, entries_.size()));
  return {entries_.begin(), end};
}

std::filesystem::path HistoryStore::_history_path() const { return paths::ensure_dir(data_dir_) / FILE_NAME; }

// Called with the lock held.
void HistoryStore::_schedule_save() {
  // Each change moves the due time: with a delay of 2 s, changes at 0 s and 1.5 s lead to one
  // write at 3.5 s.
  save_due_ = std::chrono::steady_clock::now() + save_delay_;
  wake_.notify_all();
}

void HistoryStore::_run() {
  std::unique_lock lock(mutex_);
  // The file is read before anything can be written, so a save never replaces entries that
  // have not been read yet.
  const std::uint64_t clears_before = clears_;
  const int limit = max_entries_;
  lock.unlock();
  std::vector<TranscriptEntry> loaded = _load_history(limit);
  lock.lock();
  // A clear() during the read has raised the count, and the loaded entries are dropped.
  if (clears_ == clears_before) {
    // Transcripts added while the file was read are newer than all of it.
    entries_.insert(entries_.end(), std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
    // The limit may have changed during the read, and added entries count too: 100 loaded plus 2
    // new under a limit of 100 lose the 2 oldest.
    entries_ = apply_history_policy(std::move(entries_), max_entries_);
  }
  loaded_ = true;
  lock.unlock();
  _notify();
  if (on_loaded_) on_loaded_();
  lock.lock();
  settled_.notify_all();

  for (;;) {
    // Tested before stopping_ below, so a pending save is written, without its remaining delay,
    // before the thread ends.
    if (save_due_ && (stopping_ || flush_requested_ || std::chrono::steady_clock::now() >= *save_due_)) {
      // Reset before the lock is released: a change made during the write sets a new due time and
      // gets a write of its own.
      save_due_.reset();
      flush_requested_ = false;
      entries_ = apply_history_policy(std::move(entries_), max_entries_);
      const std::vector<TranscriptEntry> snapshot = entries_;
      // Set under the same lock that reset save_due_, so flush() and clear() never see a gap in
      // which the save seems finished.
      writing_ = true;
      lock.unlock();
      _save_history(snapshot);
      lock.lock();
      writing_ = false;
      settled_.notify_all();
      // Wake-ups sent during the write found nobody waiting, so the conditions are checked again
      // before sleeping.
      continue;
    }
    if (stopping_) return;
    if (save_due_) wake_.wait_until(lock, *save_due_);
    else wake_.wait(lock);
  }
}

std::vector<TranscriptEntry> HistoryStore::_load_history(int max_entries) const {
  // Only a list of transcripts is a history; anything else is left for the user to look at.
  const auto convert = [max_entries](const Json& data) -> std::optional<std::vector<TranscriptEntry>> {
    if (!data.is_array()) return std::nullopt;
    std::vector<const Json*> objects;
    // Other elements are skipped before the limit applies: with a limit of 2, [5, A, B, C] yields
    // A and B.
    for (const Json& element : data) {
      if (element.is_object()) objects.push_back(&element);
    }
    objects = apply_history_policy(std::move(objects), max_entries);
    std::vector<TranscriptEntry> entries;
    entries.reserve(objects.size());
    // Only entries within the limit are converted, so a bad value beyond it does no harm; one
    // within it throws and no partial list is returned.
    for (const Json* object : objects) entries.push_back(TranscriptEntry::from_dict(*object));
    return entries;
  };
  try {
    const std::filesystem::path file = _history_path();
    std::error_code error;
    // A link that leads nowhere counts as no file; one that loops is read and fails like damage.
    if (!std::filesystem::exists(file, error) && !error) return {};
    auto entries = kept_file::load(file, kept_file::HISTORY_MAX_BYTES, convert);
    if (!entries) {
      history_logger()->warn("History file holds no list of transcripts — {}", kept_file::set_aside_for_warning(file));
      return {};
    }
    history_logger()->debug("Loaded {} history entries", entries->size());
    return std::move(*entries);
  } catch (const std::exception& error) {
    // Caught here because an exception leaving the thread function would end the process.
    history_logger()->warn("Failed to load history: {}", error.what());
    return {};
  }
}

void HistoryStore::_save_history(const std::vector<TranscriptEntry>& entries) const {
  try {
    Json array = Json::array();
    for (const TranscriptEntry& entry : entries) array.push_back(entry.to_dict());
    json_io::write_file(_history_path(), array);
    history_logger()->debug("History saved ({} entries)", entries.size());
  } catch (const std::exception& error) {
    // The due time is already gone, so a failed write is not retried until another change
    // schedules one; the entries stay in memory.
    history_logger()->warn("Failed to save history: {}", error.what());
  }
}

}  // namespace talvix
