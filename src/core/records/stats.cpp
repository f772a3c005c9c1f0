#include "core/records/stats.h"

#include <chrono>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/base/json_io.h"
#include "core/base/kept_file.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/utc_timestamp.h"

namespace talvix::stats {
namespace {

using json_io::Json;

auto stats_logger() { return log::get("talvix.core.stats"); }

std::string utc_day(std::chrono::system_clock::time_point now) {
  return fmt::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::seconds>(now));
}

std::int64_t as_integer(const Json& value, const std::string& key) {
  if (!value.is_number()) throw std::runtime_error("'" + key + "' is not a number");
  if (!value.is_number_float()) return value.get<std::int64_t>();
  // A count written as a float (or too long for an integer) keeps its whole part, if a count
  // can hold that at all.
  constexpr double COUNT_LIMIT = 9223372036854775808.0;  // 2^63
  const double number = value.get<double>();
  if (!(number > -COUNT_LIMIT && number < COUNT_LIMIT)) throw std::runtime_error("'" + key + "' is out of range");
  return static_cast<std::int64_t>(number);
}

double as_float(const Json& value, const std::string& key) {
  if (!value.is_number()) throw std::runtime_error("'" + key + "' is not a number");
  return value.get<double>();
}

StatsRecord from_json(const Json& data) {
  if (!data.is_object()) throw std::runtime_error("the file does not hold a JSON object");
  StatsRecord record;
  for (const auto& [key, value] : data.items()) {
    if (key == "total_transcriptions") record.total_transcriptions = as_integer(value, key);
    else if (key == "total_words") record.total_words = as_integer(value, key);
    else if (key == "total_audio_secs") record.total_audio_secs = as_float(value, key);
    else if (key == "total_errors") record.total_errors = as_integer(value, key);
    else if (key == "daily_counts") {
      if (!value.is_object()) throw std::runtime_error("'daily_counts' is not an object");
      for (const auto& [day, count] : value.items()) record.daily_counts[day] = as_integer(count, day);
    }
    // The session fields belong to the run that wrote them; unknown keys are dropped.
  }
  return record;
}

Json to_json(const StatsRecord& record) {
  Json days = Json::object();
  for (const auto& [day, count] : record.daily_counts) days[day] = count;
  return Json{{"total_transcriptions", record.total_transcriptions},
              {"total_words", record.total_words},
              {"total_audio_secs", record.total_audio_secs},
              {"total_errors", record.total_errors},
              {"session_transcriptions", record.session_transcriptions},
              {"session_words", record.session_words},
              {"session_audio_secs", record.session_audio_secs},
              {"session_errors", record.session_errors},
              {"session_start", record.session_start},
              {"daily_counts", std::move(days)}};
}

}  // namespace

std::filesystem::path stats_path() { return paths::user_data_dir() / "stats.json"; }

StatsRecord load() {
  StatsRecord record;
  const auto path = stats_path();
  std::error_code error;
  // A link that leads nowhere counts as no file; one that loops is read and fails like damage.
  if (std::filesystem::exists(path, error) || error) {
    // Years of counts are worth keeping: a file that cannot be used is moved out of the way
    // before the save at exit would replace it.
    try {
      record = kept_file::load(path, kept_file::STATS_MAX_BYTES, from_json);
    } catch (const std::exception& e) {  // kept_file::Unusable, the file set aside
      stats_logger()->warn("Failed to load stats ({}) — using defaults", e.what());
      record = {};
    }
  }
  record.session_transcriptions = record.session_words = record.session_errors = 0;
  record.session_audio_secs = 0.0;
  record.session_start = utc_iso_timestamp();
  return record;
}

void save(const Stats& stats) {
  try {
    const Json data = to_json(stats.snapshot());
    paths::ensure_dir(paths::user_data_dir());
    json_io::write_file(stats_path(), data);
    stats_logger()->debug("Stats saved");
  } catch (const std::exception& e) {
    stats_logger()->warn("Failed to save stats: {}", e.what());
  }
}

void record_transcription(Stats& stats, std::int64_t word_count, double audio_secs) {
  const std::string today = utc_day(std::chrono::system_clock::now());
  stats.update([&](StatsRecord& record) {
    record.total_transcriptions += 1;
    record.session_transcriptions += 1;
    record.total_words += word_count;
    record.session_words += word_count;
    record.total_audio_secs += audio_secs;
    record.session_audio_secs += audio_secs;
    record.daily_counts[today] += 1;
    // Date keys sort as text in calendar order, so the first one is the oldest day.
    if (record.daily_counts.size() > MAX_DAYS) record.daily_counts.erase(record.daily_counts.begin());
  });
}

void record_error(Stats& stats) {
  stats.update([](StatsRecord& record) {
    record.total_errors += 1;
    record.session_errors += 1;
  });
}

void reset_lifetime(Stats& stats) {
  stats.update([](StatsRecord& record) {
    record.total_transcriptions = record.total_words = record.total_errors = 0;
    record.total_audio_secs = 0.0;
    record.daily_counts.clear();
  });
}

}  // namespace talvix::stats
