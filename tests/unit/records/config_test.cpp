/*
 * Takes the configuration from file to record and back: config::load reads config.json below a
 * temporary XDG_CONFIG_HOME, config::save writes it, and LiveConfig shares the record between
 * threads. The key tests add a scripted secret store and follow one Groq key through three places:
 * the file, the record and the store. There start() sends the read, and the test then takes each
 * request and decides whether and when to answer it. Log text is checked as well, because failures
 * are reported there while the program runs on with what it has.
 */
#include "core/records/config.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/json_io.h"
#include "test_support.h"

namespace talvix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json_io::Json;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

class ConfigTest : public ::testing::Test {
 protected:
  std::filesystem::path config_file() const { return dir_.path() / "Talvix" / "config.json"; }
  // Creates the directory itself, since a test may write the file before any load or save has made
  // one.
  void write_config(const std::string& text) {
    std::filesystem::create_directories(config_file().parent_path());
    testing::write_text(config_file(), text);
  }
  Json saved() const { return json_io::read_file(config_file()); }

  // Declared first because config_home_ takes its path from it. Members are destroyed in reverse,
  // so the directory outlasts the environment settings that point into it.
  TempDir dir_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_.path().string()};
  // Keeps a key from the developer's own environment out of the loaded records. It is nullopt and
  // not an empty string, because a variable that is set but empty draws a warning, which would
  // upset the tests that count warnings.
  ScopedEnv no_env_key_{"GROQ_API_KEY", std::nullopt};
};

TEST_F(ConfigTest, FreshStartWritesAllDefaultsAndSetsFirstRun) {
  LogCapture log("talvix.config");
  const Config config = config::load();

  Config expected;
  // The flag exists in memory alone: the record returned by this load has it, the file written by
  // the same load must not.
  expected._is_first_run = true;
  EXPECT_EQ(config, expected);
  EXPECT_THAT(log.text(), HasSubstr("[info] Config not found — wrote defaults to " + config_file().string()));

  const Json file = saved();
  // The number of persisted fields. A new field changes this count, the one after the save of a
  // partial file, and the byte-exact text of the defaults.
  ASSERT_EQ(file.size(), 29u);
  EXPECT_FALSE(file.contains("_is_first_run"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  // With hotkey in front the members are in the order they were written; sorted by name,
  // accent_color would come first.
  EXPECT_EQ(keys.front(), "hotkey");
  EXPECT_EQ(keys.back(), "space_between_dictations");

  struct stat info {};
  ASSERT_EQ(::stat(config_file().c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions. Only the owner may
  // read or write, as the file can hold the Groq key in plain text.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The second start is not a first run.
  EXPECT_FALSE(config::load()._is_first_run);
}

TEST_F(ConfigTest, DefaultFileIsByteExact) {
  config::load();
  // Pins details that a comparison of parsed JSON would miss: two-space indentation, one array
  // element to a line, 1.0 with its decimal, null for the absent microphone id, and no newline
  // after the closing brace.
  EXPECT_EQ(testing::read_text(config_file()),
            "{\n"
            "  \"hotkey\": \"ctrl+shift+space\",\n"
            "  \"mode\": \"toggle\",\n"
            "  \"model_size\": \"base\",\n"
            "  \"language\": \"en\",\n"
            "  \"translate_to_english\": false,\n"
            "  \"translate_target_language\": \"\",\n"
            "  \"device\": \"auto\",\n"
            "  \"speech_engine\": \"auto\",\n"
            "  \"gpu_accel_enabled\": false,\n"
            "  \"microphone_device_id\": null,\n"
            "  \"microphone_device_name\": \"\",\n"
            "  \"cleanup_enabled\": false,\n"
            "  \"groq_api_key\": \"\",\n"
            "  \"widget_position\": [\n"
            "    50,\n"
            "    50\n"
            "  ],\n"
            "  \"widget_opacity\": 1.0,\n"
            "  \"theme_mode\": \"dark\",\n"
            "  \"accent_color\": \"#a855f7\",\n"
            "  \"always_on_top\": true,\n"
            "  \"auto_inject\": true,\n"
            "  \"demo_mode\": false,\n"
            "  \"history_max_entries\": 10000,\n"
            "  \"dismissed_update_version\": \"\",\n"
            "  \"terminal_integration_enabled\": false,\n"
            "  \"terminal_integration_mode\": \"ingest_only\",\n"
            "  \"terminal_project_id\": \"\",\n"
            "  \"terminal_requested_profile\": \"default\",\n"
            "  \"sentry_enabled\": false,\n"
            "  \"speculative_transcription\": true,\n"
            "  \"space_between_dictations\": true\n"
            "}");
}

TEST_F(ConfigTest, PartialFileKeepsDefaultsAndDropsUnknownMembersOnSave) {
  // The load fills the members that are missing from the defaults. The unknown one has no place in
  // the record, and because a save writes the record and does not merge into the old file, it is
  // gone afterwards.
  write_config(R"({"hotkey": "ctrl+alt+d", "no_such_field": 1, "widget_position": [120, 340]})");
  Config config = config::load();

  Config expected;
  expected.hotkey = "ctrl+alt+d";
  expected.widget_position = {120, 340};
  EXPECT_EQ(config, expected);

  config::save(config);
  const Json file = saved();
  EXPECT_EQ(file.size(), 29u);
  EXPECT_FALSE(file.contains("no_such_field"));
  EXPECT_EQ(file["widget_position"], Json::array({120, 340}));
}

TEST_F(ConfigTest, ValuesThatNeedNormalising) {
  struct Case {
    const char* file;
    Config expected;
  };
  Config delegate;
  delegate.terminal_integration_mode = "delegate_task";
  Config auto_language;
  auto_language.language = std::nullopt;
  Config opacity;
  opacity.widget_opacity = 1.0;
  Config microphone;
  microphone.microphone_device_id = 3;
  // An unknown terminal mode, launch, becomes the default ingest_only. A null language is a value
  // of its own, nullopt, and must not turn into the default "en".
  const std::vector<Case> cases = {
      {R"({"terminal_integration_mode": "launch"})", Config{}},
      {R"({"terminal_integration_mode": "delegate_task"})", delegate},
      {R"({"language": null})", auto_language},
      {R"({"widget_opacity": 1})", opacity},
      {R"({"microphone_device_id": 3})", microphone},
  };
  for (const auto& c : cases) {
    write_config(c.file);
    EXPECT_EQ(config::load(), c.expected) << c.file;
  }
}

// Saving the defaults over a damaged file would cost the user every setting, the Groq key
// among them: the file is set aside, bytes intact, before anything is written.
TEST_F(ConfigTest, DamagedFileIsSetAsideAndTheDefaultsUsedWithoutFirstRun) {
  Config with_key;
  with_key.groq_api_key = "gsk_precious";
  config::save(with_key);
  const std::string whole = testing::read_text(config_file());
  // The only text of the loop that is a well-formed JSON object, so nothing but its size can make
  // the load refuse it. The others are no JSON, cut off, empty, or JSON whose root is no object.
  const std::string five_megabytes =
      R"({"groq_api_key": "gsk_precious", "padding": ")" + std::string(5 << 20, 'x') + "\"}";
  for (const std::string& text : {std::string("[1, 2]"), std::string("not json {"), std::string(), std::string("\"text\""),
                                  whole.substr(0, whole.size() / 2), five_megabytes}) {
    // Failure messages carry the first 40 bytes; the whole text would put five megabytes into the
    // test output.
    const std::string label = text.substr(0, 40);
    // Removes the copy of the round before, so that the single copy expected further down is the
    // one made from this text.
    for (const auto& copy : testing::set_aside_copies(config_file())) std::filesystem::remove(copy);
    write_config(text);
    LogCapture log("talvix.config");
    const Config config = config::load();
    Config expected;
    // The one difference from plain defaults. _is_first_run stays false, since a user with a
    // damaged file is not a new user.
    expected._set_aside = true;
    EXPECT_EQ(config, expected) << label;
    EXPECT_EQ(log.count("[warning]"), 1) << label;
    EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to load config (")) << label;
    EXPECT_THAT(log.text(), HasSubstr("set aside as " + config_file().string() + ".unreadable-")) << label;
    EXPECT_THAT(log.text(), HasSubstr(") — using defaults")) << label;
    // The load moves the damaged file away and writes nothing in its place; the defaults reach the
    // disk with the save that follows.
    EXPECT_FALSE(std::filesystem::exists(config_file())) << label;

    config::save(config);
    const auto aside = testing::set_aside_copies(config_file());
    ASSERT_EQ(aside.size(), 1u) << label;
    EXPECT_EQ(testing::read_text(aside[0]), text) << label;
    EXPECT_EQ(saved()["hotkey"], Config{}.hotkey) << label;
    // The next start finds the defaults it saved and has nothing to say.
    EXPECT_FALSE(config::load()._set_aside) << label;
  }
}

TEST_F(ConfigTest, WrongTypedFieldFallsBackAloneWithWarning) {
  // Each value misses its field's type in another way: a string for a boolean, one coordinate
  // where two are needed, a fraction for a whole number, and digits in quotes for a number. The
  // valid hotkey among them has to survive.
  write_config(R"({"always_on_top": "no", "hotkey": "alt+q", "widget_position": [1], "history_max_entries": 2.5,
                   "microphone_device_id": "2"})");
  LogCapture log("talvix.config");
  const Config config = config::load();

  Config expected;
  expected.hotkey = "alt+q";
  EXPECT_EQ(config, expected);
  EXPECT_THAT(log.text(), HasSubstr("Config field always_on_top has a value of the wrong type (string)"));
  EXPECT_THAT(log.text(), HasSubstr("Config field widget_position"));
  EXPECT_THAT(log.text(), HasSubstr("Config field history_max_entries"));
  EXPECT_THAT(log.text(), HasSubstr("Config field microphone_device_id"));
}

TEST_F(ConfigTest, NonAsciiIsEscapedAndReadsBackEqual) {
  Config config;
  config.microphone_device_name = "Mikrofon (Größe) 🎤";
  config.terminal_project_id = "tab\there \"quoted\"";
  config::save(config);

  const std::string text = testing::read_text(config_file());
  // In a raw string the backslashes are the file's own characters. ö and ß take one escape each,
  // while the microphone, U+1F3A4, lies beyond 16 bits and is written as the surrogate pair d83c
  // dfa4.
  EXPECT_THAT(text, HasSubstr(R"("microphone_device_name": "Mikrofon (Gr\u00f6\u00dfe) \ud83c\udfa4")"));
  EXPECT_THAT(text, HasSubstr(R"("terminal_project_id": "tab\there \"quoted\"")"));
  EXPECT_EQ(config::load(), config);
}

TEST_F(ConfigTest, ConcurrentSavesNeverInterleave) {
  Config a;
  // The two records differ in length and letter, so a file mixed from both, or a short one with
  // the tail of a long one behind it, could equal neither.
  a.terminal_project_id = std::string(20000, 'a');
  Config b;
  b.terminal_project_id = std::string(30000, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads save a and even ones b, 100 saves in all, so both records compete for the same
      // file.
      for (int i = 0; i < 25; ++i) config::save(t % 2 ? a : b);
    });
  }
  for (auto& thread : threads) thread.join();

  const Config loaded = config::load();
  EXPECT_TRUE(loaded == a || loaded == b);
  // No temporary file is left beside the configuration.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_file().parent_path()), {}), 1);
}

TEST_F(ConfigTest, UnusableDirectoryRunsOnWithDefaults) {
  // A plain file where the directory should be.
  testing::write_text(dir_.path() / "Talvix", "");
  LogCapture log("talvix.config");
  const Config config = config::load();
  // Neither flag is set: no defaults were written, so it is no first run, and no config file was
  // there to set aside.
  EXPECT_EQ(config, Config{});
  EXPECT_THAT(log.text(), HasSubstr("[warning] Cannot use the configuration directory"));

  // With the directory unusable the save must come back with a warning and not throw, or changing
  // a setting would end the program.
  config::save(config);
  EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to save config: "));
}

TEST_F(ConfigTest, AConfigFileThatIsNoFileGivesDefaults) {
  const auto make = [&](const std::function<void(const std::filesystem::path&)>& create) {
    // The case before may have left a directory, a link or a file here. For a link, remove_all
    // deletes the link itself and not what it points to, which matters for /dev/zero.
    std::filesystem::remove_all(config_file());
    std::filesystem::create_directories(config_file().parent_path());
    create(config_file());
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> create;
  };
  // Reading /dev/zero to its end would never finish, so the load has to refuse it or stop at a
  // limit. The link to itself cannot be opened at all. The last case is valid JSON, "{}" and two
  // mebibytes of spaces, so its size alone is the objection.
  const std::vector<Case> cases = {
      {"a directory", [](const auto& path) { std::filesystem::create_directory(path); }},
      {"a link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"a link to itself (unreadable)", [](const auto& path) { std::filesystem::create_symlink(path, path); }},
      {"far too large", [](const auto& path) { testing::write_text(path, std::string("{}").append(2 << 20, ' ')); }},
  };
  Config set_aside;
  set_aside._set_aside = true;
  for (const auto& c : cases) {
    make(c.create);
    LogCapture log("talvix.config");
    EXPECT_EQ(config::load(), set_aside) << c.name;
    EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to load config (")) << c.name;
  }
}

// A secret store whose every request waits until the test answers it, or forever: a store that
// hangs is one whose requests the test leaves alone.
class ScriptedSecretStore : public SecretStore {
 public:
  struct Request {
    std::string name;
    std::optional<std::string> written;  // none for a read
    OnAnswer answer;
  };

  void read(const std::string& name, OnAnswer on_answer) override { add({name, std::nullopt, std::move(on_answer)}); }
  void write(const std::string& name, const std::string& value, OnAnswer on_answer) override {
    add({name, value, std::move(on_answer)});
  }

  // The next request; fails the test when none comes.
  Request next() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait as well, so a request that came before this
    // call is found at once. The lock is released while waiting, which lets add() put a request
    // in.
    const bool came = arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return !requests_.empty(); });
    if (!came) {
      ADD_FAILURE() << "no request reached the store";
      return {};
    }
    Request request = std::move(requests_.front());
    requests_.erase(requests_.begin());
    return request;
  }

  // Whether no request is waiting, once everything sent so far has reached the store: the
  // secret-store thread handles what it is given in order.
  bool untouched() {
    std::promise<void> reached;
    // Posts a marker behind everything sent so far and waits until it has run. Calling this on the
    // secret-store thread itself would block for good, as the marker could not run while its
    // thread waits for it.
    run_on_secret_store_thread([&] { reached.set_value(); });
    reached.get_future().wait();
    std::lock_guard lock(mutex_);
    return requests_.empty();
  }

 private:
  // Runs on the secret-store thread while the test waits in next(), hence the lock around the list
  // and the wake-up after each request.
  void add(Request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    arrived_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Request> requests_;
};

using Outcome = SecretStore::Answer::Outcome;
using Answer = SecretStore::Answer;

// The live record of a run whose Groq key lives in a scripted store.
class StoredKeyTest : public ConfigTest {
 protected:
  // Short, so that the cases with a hanging store finish quickly. The expected warnings spell it
  // out as "0.05 s" and have to change along with it.
  static constexpr std::chrono::milliseconds ANSWER_LIMIT{50};

  ~StoredKeyTest() override {
    // Requests still on their way to the store must not find it gone.
    store_.untouched();
  }

  // Loads the file, as a start does, and hands the key over to the store.
  LiveConfig& start() {
    // emplace destroys the record of an earlier start, so a test can go through several starts in
    // a loop with the same store.
    live_.emplace(config::load());
    config::use_secret_store(*live_, store_, ANSWER_LIMIT);
    return *live_;
  }
  // The store's answer to the start's read.
  void answer_read(const Answer& answer) {
    const auto request = store_.next();
    EXPECT_EQ(request.name, "groq_api_key");
    // A request without a written value is a read. A start must not write to the store before it
    // knows what is in there.
    EXPECT_FALSE(request.written);
    // The answer is given on the test's own thread, and its effect on the record is checked right
    // after this call without waiting.
    request.answer(answer);
  }
  std::string key_in_file() const { return saved()["groq_api_key"]; }
  std::string key_in_record() const { return live_->snapshot().groq_api_key; }
  // A change that has nothing to do with the key, saved.
  void save_a_theme_change() {
    // Flips between two themes, so that a second call in a row is a real change again and not a
    // save of equal values.
    live_->update([](Config& c) { c.theme_mode = c.theme_mode == "dark" ? "light" : "dark"; });
    config::save(*live_);
  }

  // Declared before live_ and therefore destroyed after it: the record that was handed this store
  // goes first.
  ScriptedSecretStore store_;
  std::optional<LiveConfig> live_;
};

TEST_F(StoredKeyTest, ApiKeyLivesInTheSecretStore) {
  write_config(R"({"hotkey": "f9"})");
  start();
  // Nothing waits for the store: the record is there, without the key yet.
  EXPECT_EQ(key_in_record(), "");
  answer_read({Outcome::Done, "gsk_stored"});
  EXPECT_EQ(key_in_record(), "gsk_stored");

  save_a_theme_change();
  // The key came from the store and has not changed since, so a save of other settings has no
  // reason to send it back, nor to put it into the file.
  EXPECT_TRUE(store_.untouched());
  EXPECT_EQ(key_in_file(), "");
}

// What the AI settings tab says about where a saved key goes.
TEST_F(StoredKeyTest, TheKeyGoesToTheStoreUnlessItSaysThereIsNone) {
  // Failed counts as a store that exists: a locked one may be unlocked later. Only Unavailable, no
  // store at all, sends the key to the file.
  const std::pair<Answer, bool> answers[] = {
      {{Outcome::Done, "gsk_stored"}, true},
      {{Outcome::Failed, "", "locked"}, true},
      {{Outcome::Unavailable, "", "no Secret Service"}, false},
  };
  for (const auto& [answer, in_store] : answers) {
    SCOPED_TRACE(answer.reason);
    LiveConfig& live = start();
    // Before the first answer the store is taken to be there.
    EXPECT_TRUE(config::key_in_secret_store(live));
    answer_read(answer);
    EXPECT_EQ(config::key_in_secret_store(live), in_store);
  }
}

// Whatever keeps the stored key from being read, the key stays in the store: saves leave the
// store alone, and one WARNING says why.
TEST_F(StoredKeyTest, AStoreThatCannotBeReadKeepsItsKey) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: the store hangs
    std::string warning;
  };
  // Done with a value that cannot serve as a key is treated like a refusal: the bytes ff and fe do
  // not occur in UTF-8, and 5000 characters exceed the limit of 4096.
  const std::vector<Case> cases = {
      {"refuses", Answer{Outcome::Failed, "", "access denied"},
       "Could not read the Groq API key from the secret store (access denied) — the stored key is left untouched"},
      {"hangs", std::nullopt, "The secret store has not answered within 0.05 s — the stored Groq API key is left"},
      {"answers with control characters", Answer{Outcome::Done, "gsk_a\r\nX-Other: 1"},
       "The secret store holds an unusable Groq API key (control characters)"},
      {"answers with bytes that are no text", Answer{Outcome::Done, "gsk_\xff\xfe"},
       "The secret store holds an unusable Groq API key (not UTF-8 text)"},
      {"answers with a huge value", Answer{Outcome::Done, std::string(5000, 'k')},
       "The secret store holds an unusable Groq API key (longer than 4096 bytes)"},
  };
  for (const auto& c : cases) {
    write_config(R"({"hotkey": "f9"})");
    LogCapture log("talvix.config");
    start();
    if (c.answer) answer_read(*c.answer);
    // Has to wait, because with a hanging store the warning comes only after ANSWER_LIMIT has
    // passed, without any action of the test.
    ASSERT_TRUE(log.wait_for("[warning] " + c.warning)) << c.name << "\n" << log.text();

    // Saves twice, so that a warning repeated on each save would show in the count below.
    save_a_theme_change();
    save_a_theme_change();
    EXPECT_EQ(key_in_record(), "") << c.name;
    EXPECT_EQ(key_in_file(), "") << c.name;
    // The unanswered read still sits in the list; once it is taken out, whatever untouched() finds
    // was sent by the saves.
    if (!c.answer) store_.next();  // the hung read
    EXPECT_TRUE(store_.untouched()) << c.name;
    EXPECT_EQ(log.count("[warning]"), 1) << c.name << "\n" << log.text();
  }
}

TEST_F(StoredKeyTest, ADamagedFileStillFindsTheStoredKey) {
  // The damaged file costs the settings but not the key, which is fetched by name from the store
  // and needs nothing from the file.
  write_config("not json {");
  start();
  answer_read({Outcome::Done, "gsk_stored"});
  EXPECT_EQ(key_in_record(), "gsk_stored");
  save_a_theme_change();
  EXPECT_TRUE(store_.untouched());
  EXPECT_EQ(key_in_file(), "");
}

TEST_F(StoredKeyTest, AnAnswerAfterTheLimitStillBringsTheKey) {
  write_config("{}");
  LogCapture log("talvix.config");
  start();
  // Takes the read but holds back the answer until the warning is logged, which puts the answer
  // after the limit for certain. Giving up waiting must not mean dropping the answer.
  auto read = store_.next();
  ASSERT_TRUE(log.wait_for("[warning] The secret store has not answered within"));
  read.answer({Outcome::Done, "gsk_stored"});
  EXPECT_EQ(key_in_record(), "gsk_stored");
  EXPECT_THAT(log.text(), HasSubstr("[info] The secret store has answered after all — the Groq API key is in use"));
}

// A key the user changes goes to the store and is in the file only until the store has it.
TEST_F(StoredKeyTest, AChangedKeyGoesToTheStore) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: the store hangs
    std::string file_key;          // config.json's once the store answered
    std::string warning;           // "" for none
  };
  const std::vector<Case> cases = {
      {"stores it", Answer{Outcome::Done, "gsk_new"}, "", ""},
      {"refuses", Answer{Outcome::Failed, "", "the collection is locked"}, "gsk_new",
       "The secret store did not take the Groq API key (the collection is locked) — it is kept in"},
      {"hangs", std::nullopt, "gsk_new",
       "The secret store has not answered within 0.05 s — the Groq API key is kept in"},
  };
  for (const auto& c : cases) {
    write_config("{}");
    LogCapture log("talvix.config");
    start();
    answer_read({Outcome::Done, "gsk_old"});

    live_->update([](Config& config) { config.groq_api_key = "gsk_new"; });
    config::save(*live_);
    // The save puts the new key into the file before the store has confirmed it; otherwise a crash
    // in between would lose the key.
    EXPECT_EQ(key_in_file(), "gsk_new") << c.name;
    const auto write = store_.next();
    EXPECT_EQ(write.written, "gsk_new") << c.name;
    if (c.answer) write.answer(*c.answer);
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.wait_for("[warning] " + c.warning)) << c.name << "\n" << log.text();
    }
    // Nothing is saved again here: the answer itself has the file rewritten without the key. With
    // a refusal or no answer the file stays its only new home.
    EXPECT_EQ(key_in_file(), c.file_key) << c.name;
    EXPECT_EQ(log.count("[warning]"), c.warning.empty() ? 0 : 1) << c.name << "\n" << log.text();
    // The old and the new key both start with gsk_, so this one check covers both.
    EXPECT_THAT(log.text(), Not(HasSubstr("gsk_"))) << c.name;
    EXPECT_TRUE(store_.untouched()) << c.name;
  }
}

TEST_F(StoredKeyTest, ClearingTheKeyRemovesItFromTheStore) {
  write_config("{}");
  LogCapture log("talvix.config");
  start();
  answer_read({Outcome::Done, "gsk_old"});
  live_->update([](Config& config) { config.groq_api_key.clear(); });
  config::save(*live_);
  const auto removal = store_.next();
  // A removal is sent as a write of the empty string, which is not the same as written being
  // nullopt, the mark of a read.
  EXPECT_EQ(removal.written, "");
  EXPECT_EQ(key_in_file(), "");

  // A save before the store confirmed, as the one at exit may be, says what may still happen.
  config::save(*live_);
  // Until the store confirms, the old key may still be in it and return with the next start,
  // though file and record no longer have it.
  EXPECT_THAT(log.text(), HasSubstr("[warning] The secret store has not confirmed the removal of the Groq API key"));
  removal.answer({Outcome::Done, ""});
  // The second save gave the warning but sent no second removal.
  EXPECT_TRUE(store_.untouched());
}

TEST_F(StoredKeyTest, AnOldFileKeyMovesIntoTheStore) {
  write_config(R"({"groq_api_key": "gsk_from_file"})");
  start();
  // Done with an empty value means that the store works and holds no key.
  answer_read({Outcome::Done, ""});
  // The file's key wins over an empty store.
  EXPECT_EQ(key_in_record(), "gsk_from_file");
  config::save(*live_);
  const auto write = store_.next();
  EXPECT_EQ(write.written, "gsk_from_file");
  // The move has two steps: the file keeps the key while the write is under way and loses it once
  // the store has confirmed, so that one of the two has it throughout.
  EXPECT_EQ(key_in_file(), "gsk_from_file");
  write.answer({Outcome::Done, "gsk_from_file"});
  EXPECT_EQ(key_in_file(), "");
}

TEST_F(StoredKeyTest, ASettingsCopyTakenBeforeTheKeyArrivedKeepsIt) {
  write_config("{}");
  start();
  // This copy has an empty key because the store has not answered yet. Copying it back as it
  // stands would wipe the key that arrives on the next line, and the save would then remove it
  // from the store.
  Config settings = live_->snapshot();
  answer_read({Outcome::Done, "gsk_stored"});

  settings.hotkey = "f9";
  live_->update([&](Config& config) { copy_persisted_fields(settings, config); });
  config::save(*live_);
  EXPECT_EQ(live_->snapshot().hotkey, "f9");
  EXPECT_EQ(key_in_record(), "gsk_stored");
  EXPECT_TRUE(store_.untouched());
}

TEST_F(StoredKeyTest, EnvironmentKeyOverridesButIsNeverWritten) {
  ScopedEnv key("GROQ_API_KEY", "gsk_env");
  EXPECT_EQ(config::environment_key(), "gsk_env");
  EXPECT_EQ(config::load().groq_api_key, "gsk_env");
  // The load found no file and wrote the defaults while the environment key was already in the
  // record, so this shows that writing leaves it out.
  EXPECT_EQ(key_in_file(), "");

  start();
  answer_read({Outcome::Done, "gsk_stored"});
  // The store's answer does not displace the environment key, and the saves that follow do not
  // carry that key into the store either.
  EXPECT_EQ(key_in_record(), "gsk_env");
  save_a_theme_change();
  EXPECT_TRUE(store_.untouched());
  EXPECT_EQ(key_in_file(), "");
}

TEST_F(StoredKeyTest, AnEmptyEnvironmentKeyIsIgnoredWithAWarning) {
  ScopedEnv empty_key("GROQ_API_KEY", "");
  EXPECT_EQ(config::environment_key(), std::nullopt);
  write_config("{}");
  LogCapture log("talvix.config");
  start();
  answer_read({Outcome::Done, "gsk_stored"});
  // An empty variable counts as none; taken as a key, it would hide the stored one.
  EXPECT_EQ(key_in_record(), "gsk_stored");
  EXPECT_THAT(log.text(), HasSubstr("[warning] GROQ_API_KEY is set but empty — ignored"));
}

TEST_F(ConfigTest, ApiKeyStaysInTheOwnerOnlyFileWithoutASecretStore) {
  LogCapture log("talvix.config");
  LiveConfig live(config::load());
  // No use_secret_store call was made for this record, so its key belongs in the file, and it
  // stays there after the save.
  EXPECT_FALSE(config::key_in_secret_store(live));
  live.update([](Config& config) { config.groq_api_key = "gsk_secret"; });
  config::save(live);
  EXPECT_EQ(saved()["groq_api_key"], "gsk_secret");
  struct stat info {};
  ASSERT_EQ(::stat(config_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(config::load().groq_api_key, "gsk_secret");
  EXPECT_THAT(log.text(), Not(HasSubstr("gsk_secret")));
}

TEST(ConfigFieldsTest, CopyTakesEveryPersistedFieldButTheFirstRunFlag) {
  Config from;
  // These values all differ from the defaults, so a copy that missed one of them would leave the
  // two records unequal.
  from.hotkey = "f9";
  from.language = std::nullopt;
  from.widget_position = {7, 8};
  from.widget_opacity = 0.5;
  from.history_max_entries = 3;
  from.sentry_enabled = true;
  from.speculative_transcription = false;
  from.space_between_dictations = false;
  from._is_first_run = true;
  Config to;
  copy_persisted_fields(from, to);
  // The copy must not have carried the flag over. Clearing it in the source leaves it out of the
  // comparison, which then covers the remaining fields.
  from._is_first_run = false;
  EXPECT_EQ(to, from);
}

TEST(ConfigFieldsTest, CopyTakesTheKeyOnlyWhenTheCopyChangedIt) {
  LiveConfig live;
  Config copy = live.snapshot();
  live.update([](Config& config) { config.groq_api_key = "gsk_arrived"; });

  // The target already has the arrived key, while the older copy still has the empty one it was
  // taken with. That emptiness is no change by the user and must not be copied.
  Config to = live.snapshot();
  copy_persisted_fields(copy, to);
  EXPECT_EQ(to.groq_api_key, "gsk_arrived");

  copy.groq_api_key = "gsk_typed";
  copy_persisted_fields(copy, to);
  EXPECT_EQ(to.groq_api_key, "gsk_typed");
}

TEST(LiveConfigTest, ReadersNeverSeeAHalfWrittenRecord) {
  LiveConfig live;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      live.update([&](Config& c) {
        // Even rounds write cuda with true, odd ones cpu with false. A reader between the two
        // assignments would see a pair that does not match, such as cuda with false. The default
        // record, auto with false, fits the rule as well.
        c.device = i % 2 ? "cpu" : "cuda";
        c.gpu_accel_enabled = !(i % 2);
      });
    }
    done = true;
  });
  while (!done) {
    const Config seen = live.snapshot();
    EXPECT_EQ(seen.device == "cuda", seen.gpu_accel_enabled) << seen.device;
  }
  writer.join();
}

}  // namespace
}  // namespace talvix
