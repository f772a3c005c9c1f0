/*
 * Loads the settings from a JSON file, saves them, and keeps one live record that threads copy and
 * change under a lock. A table of field names and member pointers drives loading, saving and
 * copying alike. The API key takes its own path: at each save of a live record a key placement
 * decides what goes into the file and what goes to the secret store, whose answers come back
 * later, update the placement and may cause another save. Where both locks are needed, the file
 * lock is taken first and the record lock inside it, never the other way round.
 */
#include "core/records/config.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include <QByteArrayView>
#include <QString>
#include <QTimer>

#include "core/base/json_io.h"
#include "core/base/kept_file.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/records/key_placement.h"

namespace talvix {

// A member without a row here is neither loaded, saved nor copied, which is what keeps the
// process-only ones out of the file. The names are the keys in the file, so renaming one makes the
// value saved under the old name go unread. The array size has to grow with the rows: too few rows
// would leave entries with a null name.
const std::array<ConfigField, 29> PERSISTED_FIELDS = {{
    {"hotkey", &Config::hotkey},
    {"mode", &Config::mode},
    {"model_size", &Config::model_size},
    {"language", &Config::language},
    {"translate_to_english", &Config::translate_to_english},
    {"translate_target_language", &Config::translate_target_language},
    {"device", &Config::device},
    {"speech_engine", &Config::speech_engine},
    {"gpu_accel_enabled", &Config::gpu_accel_enabled},
    {"microphone_device_id", &Config::microphone_device_id},
    {"microphone_device_name", &Config::microphone_device_name},
    {"cleanup_enabled", &Config::cleanup_enabled},
    {"groq_api_key", &Config::groq_api_key},
    {"widget_position", &Config::widget_position},
    {"widget_opacity", &Config::widget_opacity},
    {"theme_mode", &Config::theme_mode},
    {"accent_color", &Config::accent_color},
    {"always_on_top", &Config::always_on_top},
    {"auto_inject", &Config::auto_inject},
    {"demo_mode", &Config::demo_mode},
    {"history_max_entries", &Config::history_max_entries},
    {"dismissed_update_version", &Config::dismissed_update_version},
    {"terminal_integration_enabled", &Config::terminal_integration_enabled},
    {"terminal_integration_mode", &Config::terminal_integration_mode},
    {"terminal_project_id", &Config::terminal_project_id},
    {"terminal_requested_profile", &Config::terminal_requested_profile},
    {"sentry_enabled", &Config::sentry_enabled},
    {"speculative_transcription", &Config::speculative_transcription},
    {"space_between_dictations", &Config::space_between_dictations},
}};

void copy_persisted_fields(const Config& from, Config& to) {
  // A copy taken while the key was empty has an empty base too, so it counts as unchanged and a
  // key that reached `to` meanwhile survives. Clearing a key "K" does count as a change, since ""
  // differs from the base "K".
  const bool key_unchanged = from.groq_api_key == from._groq_api_key_base;
  for (const auto& field : PERSISTED_FIELDS) {
    if (key_unchanged && field.member == ConfigMember(&Config::groq_api_key)) continue;
    // The variant holds a pointer to member, so one generic lambda copies a field of whatever type
    // it points to.
    std::visit([&](auto member) { to.*member = from.*member; }, field.member);
  }
}

namespace config {
namespace {

using json_io::Json;

// Reads and writes must use the same name; under a new one, a key stored earlier would no longer
// be found.
constexpr const char* SECRET_NAME = "groq_api_key";
constexpr unsigned FILE_MODE = 0600;
// Groq keys are some fifty characters.
constexpr std::size_t MAX_KEY_BYTES = 4096;

auto config_logger() { return log::get("talvix.config"); }

// Joins several lambdas into one overload set, so that std::visit picks the branch by the type of
// the member pointer.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Floating-point numbers are refused even when whole: 50 fits, 50.0 does not. 2147483647 is the
// largest value accepted.
bool fits_int(const Json& value) {
  // Unsigned values are tested first because the JSON library also counts them as integers, and
  // reading 18446744073709551615 as int64 would give -1 and pass the range check.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::numeric_limits<int>::max();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
  }
  return false;
}

// Takes a saved value into the record when it has the field's type; false when it does not.
bool assign(Config& config, const ConfigMember& member, const Json& value) {
  // Each branch checks the type before it touches the record, so a refused value leaves the field
  // as it was, which in from_json is its default.
  return std::visit(
      Overloaded{
          [&](std::string Config::*m) {
            if (!value.is_string()) return false;
            config.*m = value.get<std::string>();
            return true;
          },
          [&](std::optional<std::string> Config::*m) {
            // Null is a real setting for the optional fields and means no value; the plain string
            // branch above refuses it.
            if (value.is_null()) config.*m = std::nullopt;
            else if (value.is_string()) config.*m = value.get<std::string>();
            else return false;
            return true;
          },
          [&](bool Config::*m) {
            if (!value.is_boolean()) return false;
            config.*m = value.get<bool>();
            return true;
          },
          [&](std::optional<int> Config::*m) {
            if (value.is_null()) config.*m = std::nullopt;
            else if (fits_int(value)) config.*m = value.get<int>();
            else return false;
            return true;
          },
          [&](std::pair<int, int> Config::*m) {
            // Both numbers are checked before either is stored, so a damaged position is never
            // taken by half.
            if (!value.is_array() || value.size() != 2 || !fits_int(value[0]) || !fits_int(value[1])) return false;
            config.*m = {value[0].get<int>(), value[1].get<int>()};
            return true;
          },
          [&](double Config::*m) {
            // Whole numbers are welcome here, so an opacity saved as 1 loads as 1.0.
            if (!value.is_number()) return false;
            config.*m = value.get<double>();
            return true;
          },
          [&](int Config::*m) {
            if (!fits_int(value)) return false;
            config.*m = value.get<int>();
            return true;
          },
      },
      member);
}

// The counterpart of assign: an empty optional becomes null, a pair becomes an array of two. The
// last lambda takes the remaining types, because overload resolution prefers the exact matches
// above it. Each branch has to return Json, as std::visit needs a single result type.
Json value_of(const Config& config, const ConfigMember& member) {
  return std::visit(
      Overloaded{
          [&](std::optional<std::string> Config::*m) { return config.*m ? Json(*(config.*m)) : Json(nullptr); },
          [&](std::optional<int> Config::*m) { return config.*m ? Json(*(config.*m)) : Json(nullptr); },
          [&](std::pair<int, int> Config::*m) { return Json::array({(config.*m).first, (config.*m).second}); },
          [&](auto m) { return Json(config.*m); },
      },
      member);
}

Config from_json(const Json& saved) {
  // Thrown out to load(), which then falls back to the defaults; a wrong type further down costs
  // one field only.
  if (!saved.is_object()) throw std::runtime_error("the file does not hold a JSON object");
  Config config;
  for (const auto& field : PERSISTED_FIELDS) {
    const auto it = saved.find(field.name);
    // A name absent from the file keeps its default, so a file with fewer settings still loads.
    if (it == saved.end()) continue;
    if (!assign(config, field.member, *it)) {
      // One damaged value costs only that setting, not the user's whole configuration.
      config_logger()->warn("Config field {} has a value of the wrong type ({}) — using its default", field.name,
                     it->type_name());
    }
  }
  // The type check lets any string through, so the value itself is compared with the known modes
  // here.
  const auto& modes = TERMINAL_INTEGRATION_MODES;
  if (std::find(modes.begin(), modes.end(), config.terminal_integration_mode) == modes.end()) {
    config.terminal_integration_mode = "ingest_only";
  }
  return config;
}

// Replaces only the key in use. The key found in the file stays in _file_groq_api_key, which
// load() fills before it calls this.
void apply_environment_key(Config& config) {
  const char* set = std::getenv("GROQ_API_KEY");
  if (set && !*set) config_logger()->warn("GROQ_API_KEY is set but empty — ignored; the stored Groq API key stays in use");
  if (const auto key = environment_key()) config.groq_api_key = *key;
}

// Why a value read from the secret store cannot be a key; empty when it can. The key goes into
// an HTTP header, where a control character would break the request or add a header of its own.
std::string unusable_key(const std::string& value) {
  // Checked first, so that an oversized value is never decoded. 4096 bytes still pass, 4097 do
  // not; an empty value passes every check.
  if (value.size() > MAX_KEY_BYTES) return "longer than " + std::to_string(MAX_KEY_BYTES) + " bytes";
  const QByteArrayView bytes(value.data(), static_cast<qsizetype>(value.size()));
  // Has to come before the conversion, which would replace bad bytes with a substitute character
  // that the control check does not catch.
  if (!bytes.isValidUtf8()) return "not UTF-8 text";
  const QString text = QString::fromUtf8(bytes);
  const auto control = [](QChar c) { return c.category() == QChar::Other_Control; };
  if (std::any_of(text.begin(), text.end(), control)) return "control characters";
  return {};
}

// One lock for both save overloads, so two saves never write the file at the same time. It is not
// recursive: whoever holds it calls write_record, not save.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// The caller holds save_mutex().
void write_record(const Config& config) {
  // The directory lookup is inside the try as well, so a directory that cannot be created ends in
  // a warning, not in an exception from save.
  try {
    const auto path = _config_path();
    // Built from an empty object, so entries of the old file that have no row in the table are
    // gone after a save.
    Json saved = Json::object();
    for (const auto& field : PERSISTED_FIELDS) saved[field.name] = value_of(config, field.member);
    json_io::write_file(path, saved, {}, FILE_MODE);
    config_logger()->debug("Config saved to {}", path.string());
  } catch (const std::exception& e) {
    config_logger()->warn("Failed to save config: {}", e.what());
  }
}

// For messages only: the file as the user finds it.
std::string config_file_name() { return (paths::user_config_dir() / "config.json").string(); }

double seconds(std::chrono::milliseconds duration) { return std::chrono::duration<double>(duration).count(); }

// One store operation against its time limit: whichever comes first, the answer or the limit,
// is the one that counts as on time. An answer after the limit is still taken, only not
// warned about a second time.
class Request {
 public:
  // True once, when the limit passes before the answer.
  bool overdue() {
    // On failure the exchange writes the actual stage into its first argument, hence a variable.
    // Only Pending can become Overdue, so a timer that fires after the answer changes nothing.
    Stage pending = Stage::Pending;
    return stage_.compare_exchange_strong(pending, Stage::Overdue);
  }
  // For the answer: true when the limit had passed first.
  bool answered_late() { return stage_.exchange(Stage::Answered) == Stage::Overdue; }

 private:
  // With a limit of 5000 ms, an answer at 300 ms finds Pending and is on time, and the timer later
  // finds Answered. An answer at 6000 ms finds Overdue, set by the timer at 5000 ms, and is late.
  enum class Stage { Pending, Answered, Overdue };
  std::atomic<Stage> stage_{Stage::Pending};
};

}  // namespace
}  // namespace config

struct LiveConfig::Shared {
  // `key` is built from `config`, not from the moved-from `initial`; this relies on `config` being
  // declared before it.
  explicit Shared(Config initial)
      : config(std::move(initial)), key(config._file_groq_api_key, config.groq_api_key) {
    // From here on a snapshot counts as having an unchanged key until its holder edits it.
    config._groq_api_key_base = config.groq_api_key;
  }

  // Guards the members below against the store's answers and the other threads. It is not
  // recursive.
  std::mutex mutex;
  Config config;
  KeyPlacement key;
  // Not owned. Requests carry this bare pointer to the secret-store thread, so the store has to
  // outlive them.
  SecretStore* store = nullptr;  // none: the key stays in the file
  bool store_unavailable = false;  // the store said this system has none
  std::chrono::milliseconds answer_limit{};
  // Why the last write failed, once said: the same failure is not said again at every save.
  std::optional<std::string> write_problem;
};

LiveConfig::LiveConfig(Config initial) : shared_(std::make_shared<Shared>(std::move(initial))) {}

// The returned copy is made before the guard lets go, so it cannot mix two updates.
Config LiveConfig::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->config;
}

// `change` runs with the lock held, so it must be short and must not call snapshot, update or save
// on the same LiveConfig: that would lock the mutex twice.
void LiveConfig::update(const std::function<void(Config&)>& change) {
  std::lock_guard lock(shared_->mutex);
  change(shared_->config);
  // Whatever key the change left is the new base; without this, later copies would look as if
  // their holder had edited the key.
  shared_->config._groq_api_key_base = shared_->config.groq_api_key;
}

// The secret store's side of a LiveConfig: its answers arrive on other threads, possibly after
// the record is gone, so they hold it weakly and take its lock for every change.
struct LiveConfigAccess {
  using Shared = LiveConfig::Shared;
  using Answer = SecretStore::Answer;
  using Outcome = Answer::Outcome;

  static const std::shared_ptr<Shared>& shared(const LiveConfig& config) { return config.shared_; }

  static bool key_in_store(const LiveConfig& config) {
    std::lock_guard lock(config.shared_->mutex);
    return config.shared_->store && !config.shared_->store_unavailable;
  }

  // Copies the record, lets the placement split the key between file and store, writes the file,
  // then sends the store its part. Must be called without the record lock, which it takes itself.
  static void save(const std::shared_ptr<Shared>& shared) {
    std::lock_guard file_lock(config::save_mutex());
    Config record;
    std::optional<std::string> to_store;
    bool removal_unconfirmed = false;
    {
      // Held only for the copy and the plan, so readers do not wait for the disk. The plan's file
      // key replaces the key in the copy alone; the live record keeps the key in use.
      std::lock_guard lock(shared->mutex);
      record = shared->config;
      const KeyPlacement::Save plan = shared->key.save(record.groq_api_key);
      record.groq_api_key = plan.file_key;
      to_store = plan.store_write;
      removal_unconfirmed = plan.removal_unconfirmed;
      if (to_store && !shared->store) {
        // Without a store the key stays in the file.
        shared->key.written(*to_store, false);
        to_store.reset();
      }
    }
    // The file is written before the store is asked, so a key the plan keeps there does not depend
    // on the answer.
    config::write_record(record);
    if (removal_unconfirmed) {
      // Unlike a key, a removal cannot wait in the file: it can only be said.
      config::config_logger()->warn(
          "The secret store has not confirmed the removal of the Groq API key yet — if it never does, the key is "
          "back at the next start");
    }
    // Sent while the file lock is held, so the store gets the writes in the order of the saves.
    if (to_store) write(shared, *to_store);
  }

  // Only asks; read_answered does the rest. Passing the limit changes nothing in the record, it
  // only gives a warning.
  static void read(const std::shared_ptr<Shared>& shared) {
    ask(
        shared, [](SecretStore& store, SecretStore::OnAnswer done) { store.read(config::SECRET_NAME, std::move(done)); },
        [](const std::shared_ptr<Shared>& s, const Answer& answer, bool late) { read_answered(s, answer, late); },
        [](Shared& s) {
          config::config_logger()->warn(
              "The secret store has not answered within {:g} s — the stored Groq API key is left untouched and used "
              "once the store answers",
              config::seconds(s.answer_limit));
        });
  }

 private:
  // Starts `start` on the secret-store thread with the record's time limit.
  template <class Start, class OnAnswer, class OnOverdue>
  static void ask(const std::shared_ptr<Shared>& shared, Start start, OnAnswer on_answer, OnOverdue on_overdue) {
    // The callbacks capture this weak pointer, not `shared`, so a pending request does not keep
    // the record alive; each one locks it and does nothing once the record is gone.
    const std::weak_ptr<Shared> weak = shared;
    SecretStore* store = shared->store;
    const auto limit = shared->answer_limit;
    run_on_secret_store_thread([=] {
      // Owned by both the answer and the timer, since either may come last.
      auto request = std::make_shared<config::Request>();
      start(*store, [=](const Answer& answer) {
        // Noted even when the record is gone, so that the timer still sees the request as
        // answered.
        const bool late = request->answered_late();
        if (const auto s = weak.lock()) on_answer(s, answer, late);
      });
      // Set after the operation has started, so time spent waiting for the secret-store thread
      // does not count towards the limit. The timer fires on that thread and needs its event loop.
      QTimer::singleShot(limit, [=] {
        if (!request->overdue()) return;
        if (const auto s = weak.lock()) on_overdue(*s);
      });
    });
  }

  // An empty value stands for removing the key, which is why the messages differ. The lambdas hold
  // their own copy of it, as the caller's string may be gone by the time they run.
  static void write(const std::shared_ptr<Shared>& shared, const std::string& value) {
    ask(
        shared,
        [value](SecretStore& store, SecretStore::OnAnswer done) {
          store.write(config::SECRET_NAME, value, std::move(done));
        },
        [value](const std::shared_ptr<Shared>& s, const Answer& answer, bool late) {
          written(s, value, answer, late);
        },
        [value](Shared& s) {
          if (value.empty()) {
            config::config_logger()->warn(
                "The secret store has not answered within {:g} s — the Groq API key is not removed from it yet",
                config::seconds(s.answer_limit));
          } else {
            config::config_logger()->warn(
                "The secret store has not answered within {:g} s — the Groq API key is kept in {} (readable by you "
                "only) until it does",
                config::seconds(s.answer_limit), config::config_file_name());
          }
        });
  }

  // Nothing clears the flag again, so key_in_store answers false for this record from then on.
  static void mark_unavailable(const std::shared_ptr<Shared>& shared) {
    std::lock_guard lock(shared->mutex);
    shared->store_unavailable = true;
  }

  // Leaves the record's key alone unless the store answered with a usable value. A late failure is
  // not logged, because the warning at the limit has already been given.
  static void read_answered(const std::shared_ptr<Shared>& shared, const Answer& answer, bool late) {
    auto logger = config::config_logger();
    if (answer.outcome == Outcome::Unavailable) {
      mark_unavailable(shared);
      logger->debug("No secret store ({}) — the Groq API key is kept in {}", answer.reason, config::config_file_name());
      return;
    }
    if (answer.outcome == Outcome::Failed) {
      if (!late) {
        logger->warn("Could not read the Groq API key from the secret store ({}) — the stored key is left untouched",
                     answer.reason);
      }
      return;
    }
    if (const std::string problem = config::unusable_key(answer.value); !problem.empty()) {
      logger->warn("The secret store holds an unusable Groq API key ({}) — it is ignored and left there untouched",
                   problem);
      return;
    }
    bool taken = false;
    bool file_outdated = false;
    {
      std::lock_guard lock(shared->mutex);
      // The placement gets the key now in use as well and decides whether the stored one is taken;
      // no value means the record stays as it is.
      if (const auto key = shared->key.read(answer.value, shared->config.groq_api_key)) {
        shared->config.groq_api_key = *key;
        // The base moves along with the key, so this arrival does not look like an edit by the
        // user in later copies.
        shared->config._groq_api_key_base = *key;
        // An empty key may be taken too, but there is then no key to announce.
        taken = !key->empty();
      }
      file_outdated = shared->key.file_outdated();
    }
    if (late) logger->info("The secret store has answered after all{}", taken ? " — the Groq API key is in use" : "");
    else if (taken) logger->debug("Groq API key read from the secret store");
    // Has to stay outside the block above: save takes the record lock again and would deadlock
    // under it.
    if (file_outdated) save(shared);
  }

  // Tells the placement how the write ended, then picks the one message that fits, or none when
  // the user has already been told.
  static void written(const std::shared_ptr<Shared>& shared, const std::string& value, const Answer& answer,
                      bool late) {
    const bool stored = answer.outcome == Outcome::Done;
    if (answer.outcome == Outcome::Unavailable) mark_unavailable(shared);
    bool file_outdated = false;
    bool said_before = false;
    {
      std::lock_guard lock(shared->mutex);
      shared->key.written(value, stored);
      file_outdated = shared->key.file_outdated();
      // The same reason for the same value is said once. Two failed saves in a row warn once; a
      // success in between clears the entry, so the next failure warns again, as does one for
      // another key.
      const auto problem = stored ? std::nullopt : std::optional(answer.reason + value);
      said_before = problem && problem == shared->write_problem;
      shared->write_problem = problem;
    }
    auto logger = config::config_logger();
    if (stored) {
      if (late) logger->info("The secret store has answered after all — the Groq API key is stored");
    } else if (late || said_before) {
      // Already said: by the time limit, or at the save before.
    } else if (answer.outcome == Outcome::Unavailable) {
      // With an empty value there is no key to keep in the file, so nothing is said.
      if (!value.empty()) {
        logger->warn("No system secret store is available ({}) — the Groq API key is kept in {} (readable by you only)",
                     answer.reason, config::config_file_name());
      }
    } else if (value.empty()) {
      logger->warn("Could not remove the Groq API key from the secret store ({}) — it is still stored there",
                   answer.reason);
    } else {
      logger->warn("The secret store did not take the Groq API key ({}) — it is kept in {} (readable by you only)",
                   answer.reason, config::config_file_name());
    }
    // The outcome can leave the file out of step with the placement; this save brings it up to
    // date and may in turn send another write.
    if (file_outdated) save(shared);
  }
};

namespace config {

std::filesystem::path _config_path() { return paths::ensure_dir(paths::user_config_dir()) / "config.json"; }

// Ends in one of four ways: defaults without a directory, defaults written on a first run, the
// file's values, or defaults after an unusable file. The environment key is applied last in each
// of them.
Config load() {
  Config config;
  std::filesystem::path path;
  try {
    path = _config_path();
  } catch (const std::exception& e) {
    config_logger()->warn("Cannot use the configuration directory ({}) — running with defaults", e.what());
    apply_environment_key(config);
    return config;
  }

  std::error_code exists_error;
  // An error from the check does not prove the file is missing, so that case goes on to loading
  // instead of writing defaults over a file that may exist.
  if (!std::filesystem::exists(path, exists_error) && !exists_error) {
    config._is_first_run = true;
    // Saved before the environment key is applied, which keeps that key out of the new file.
    save(config);
    config_logger()->info("Config not found — wrote defaults to {}", path.string());
  } else {
    // A file that cannot be used is moved out of the way before anything is written, so the
    // next save of the defaults does not cost the user every setting (the Groq key among them).
    try {
      config = kept_file::load(path, kept_file::CONFIG_MAX_BYTES, from_json);
      // Taken before apply_environment_key can replace groq_api_key, so the placement later learns
      // which key the file really held.
      config._file_groq_api_key = config.groq_api_key;
    } catch (const std::exception& e) {  // kept_file::Unusable, the file set aside
      config_logger()->warn("Failed to load config ({}) — using defaults", e.what());
      config = Config{};
      config._set_aside = true;
    }
  }
  apply_environment_key(config);
  return config;
}

std::optional<std::string> environment_key() {
  // An empty variable counts as unset here; apply_environment_key is what warns about it.
  const char* key = std::getenv("GROQ_API_KEY");
  if (!key || !*key) return std::nullopt;
  return std::string(key);
}

bool key_in_secret_store(const LiveConfig& config) { return LiveConfigAccess::key_in_store(config); }

void use_secret_store(LiveConfig& config, SecretStore& store, std::chrono::milliseconds answer_limit) {
  const auto& shared = LiveConfigAccess::shared(config);
  {
    // Store and limit are set together, before the read that uses both. The lock ends with this
    // block, as the answer needs it too.
    std::lock_guard lock(shared->mutex);
    shared->store = &store;
    shared->answer_limit = answer_limit;
  }
  LiveConfigAccess::read(shared);
}

// Bypasses the key placement, so it suits a record that no LiveConfig holds, such as the defaults
// of a first run.
void save(const Config& config) {
  std::lock_guard lock(save_mutex());
  write_record(config);
}

void save(const LiveConfig& config) { LiveConfigAccess::save(LiveConfigAccess::shared(config)); }

}  // namespace config
}  // namespace talvix
