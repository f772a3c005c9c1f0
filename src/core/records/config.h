#pragma once
// The user configuration: one record, one JSON file in the per-user configuration directory.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/records/secret_store.h"

namespace talvix {

inline constexpr std::array<const char*, 2> TERMINAL_INTEGRATION_MODES = {"ingest_only", "delegate_task"};

struct Config {
  std::string hotkey = "ctrl+shift+space";
  std::string mode = "toggle";
  std::string model_size = "base";
  std::optional<std::string> language = "en";  // no value: the model detects the language
  bool translate_to_english = false;
  std::string translate_target_language;
  std::string device = "auto";
  // What runs the model on the CPU: "auto" (ONNX Runtime where it can, else whisper.cpp),
  // "onnx" or "whisper.cpp". Read when a model is loaded.
  std::string speech_engine = "auto";
  bool gpu_accel_enabled = false;
  std::optional<int> microphone_device_id;  // no value: the system default input
  std::string microphone_device_name;
  bool cleanup_enabled = false;
  std::string groq_api_key;
  std::pair<int, int> widget_position{50, 50};
  double widget_opacity = 1.0;
  std::string theme_mode = "dark";
  std::string accent_color = "#a855f7";
  bool always_on_top = true;
  bool auto_inject = true;
  bool demo_mode = false;
  int history_max_entries = 10000;
  std::string dismissed_update_version;
  bool terminal_integration_enabled = false;
  std::string terminal_integration_mode = "ingest_only";
  std::string terminal_project_id;
  std::string terminal_requested_profile = "default";
  bool sentry_enabled = false;
  // Transcribe during the pauses of a recording, so that the text is ready at the stop.
  bool speculative_transcription = true;
  // A dictation typed right after one that ended a sentence, into the same window, starts with
  // a blank.
  bool space_between_dictations = true;
  // Process-only: set by load() when no file existed; never written.
  bool _is_first_run = false;
  // Process-only: set by load() when config.json could not be used and was set aside, so that
  // the user learns why every setting is back at its default.
  bool _set_aside = false;
  // Process-only: the key config.json held (left there by an older version, or where no secret
  // store could take it); set by load(), it moves into the secret store at the next save.
  std::string _file_groq_api_key;
  // Process-only: the groq_api_key this record started from when it was copied from the live
  // record. copy_persisted_fields takes the key from a copy only when the copy changed it.
  std::string _groq_api_key_base;

  bool operator==(const Config&) const = default;
};

// The persisted fields in file order, for code that walks every field (reading, writing,
// copying a settings record onto the live one).
using ConfigMember = std::variant<std::string Config::*, std::optional<std::string> Config::*, bool Config::*,
                                  std::optional<int> Config::*, std::pair<int, int> Config::*, double Config::*,
                                  int Config::*>;
struct ConfigField {
  const char* name;
  ConfigMember member;
};
extern const std::array<ConfigField, 29> PERSISTED_FIELDS;

// Copies every persisted field of `from` onto `to`, in file order; the key only when `from`
// changed it (see _groq_api_key_base): a copy taken before the secret store answered must not
// erase the key that arrived since.
void copy_persisted_fields(const Config& from, Config& to);

// The one live configuration of a run, shared by the UI thread, the pipeline's worker and its
// watchdog. Readers take a consistent copy; writers change fields under the same lock, so no
// thread ever sees a string half written. It also knows where its Groq key lives (see
// config::use_secret_store).
class LiveConfig {
 public:
  explicit LiveConfig(Config initial = {});
  LiveConfig(const LiveConfig&) = delete;
  LiveConfig& operator=(const LiveConfig&) = delete;

  Config snapshot() const;
  void update(const std::function<void(Config&)>& change);

 private:
  friend struct LiveConfigAccess;
  struct Shared;
  // Shared with the secret store's answers, which may come after the record is gone.
  std::shared_ptr<Shared> shared_;
};

namespace config {

// Path of config.json; creates its directory (throws std::filesystem::filesystem_error when
// that is impossible).
std::filesystem::path _config_path();

// The secret store's answers may come this late before a WARNING says they have not.
inline constexpr std::chrono::milliseconds SECRET_STORE_ANSWER_LIMIT{5000};

// The effective configuration, from the file alone; never fails. A missing file is written
// with the defaults and sets _is_first_run; a damaged one (not JSON, no object, no regular
// file, larger than its cap) is set aside as config.json.unreadable-<time> and gives the
// defaults with a warning and _set_aside.
// GROQ_API_KEY, when set and not empty, replaces the key (and is never written anywhere).
Config load();

// GROQ_API_KEY when set and not empty: that key is used and the user's stored one is left alone.
std::optional<std::string> environment_key();

// From now on the Groq key of `config` lives in `store`: the stored key is read at once and
// arrives in the record when the store answers; saves write a key the user changed there.
// Returns at once; nothing ever waits for the store. Without a store a LiveConfig keeps its
// key in the file, readable by its owner only. Needs the QCoreApplication.
void use_secret_store(LiveConfig& config, SecretStore& store,
                      std::chrono::milliseconds answer_limit = SECRET_STORE_ANSWER_LIMIT);

// Whether a key the user saves goes to the secret store: one is in use and has not said that
// this system has none. Otherwise the key is kept in config.json.
bool key_in_secret_store(const LiveConfig& config);

// Writes the whole file atomically with mode 0600; never throws (failures are logged).
// Concurrent saves are serialised. A plain record goes into the file as it stands, key
// included; a LiveConfig's key goes where its secret store allows (see use_secret_store).
// Neither waits for the store.
void save(const Config& config);
void save(const LiveConfig& config);

}  // namespace config
}  // namespace talvix
