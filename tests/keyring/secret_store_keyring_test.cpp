// The Groq key against a real Secret Service (gnome-keyring on a private D-Bus session, see
// run_with_keyring.sh) and with no secret store at all.

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/json_io.h"
#include "core/records/config.h"
#include "test_support.h"

namespace talvix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using Outcome = SecretStore::Answer::Outcome;

constexpr auto ANSWER_TIMEOUT = std::chrono::seconds(10);

// Checks the condition about every 10 ms, on the calling thread, until it holds or ANSWER_TIMEOUT
// has passed. A condition that calls stored_key() can itself block for that long, so the whole
// wait may exceed the limit.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + ANSWER_TIMEOUT;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Asks the system store directly, as the program's own requests do, and waits for the answer.
SecretStore::Answer ask_store(const std::function<void(SecretStore&, SecretStore::OnAnswer)>& request) {
  // The callback shares ownership of the promise, because an answer may still arrive after this
  // function has given up waiting and returned.
  auto answer = std::make_shared<std::promise<SecretStore::Answer>>();
  run_on_secret_store_thread([=] {
    request(system_secret_store(), [answer](const SecretStore::Answer& a) { answer->set_value(a); });
  });
  auto future = answer->get_future();
  if (future.wait_for(ANSWER_TIMEOUT) != std::future_status::ready) return {Outcome::Failed, "", "no answer"};
  return future.get();
}

// Keeps two cases apart: a read that does not end in Done gives nullopt, while a cleared key gives
// an empty string.
std::optional<std::string> stored_key() {
  const auto answer = ask_store([](SecretStore& store, auto done) { store.read("groq_api_key", done); });
  if (answer.outcome != Outcome::Done) return std::nullopt;
  return answer.value;
}

// Waits for the store's answer, or the time limit, so that a start() right after it does not race
// with the write.
void store_key(const std::string& value) {
  ask_store([value](SecretStore& store, auto done) { store.write("groq_api_key", value, done); });
}

// Each test has its own configuration directory and no GROQ_API_KEY, but tests in one session
// share the secret store. A test that depends on what the store holds must therefore set it first.
class KeyStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run this under run_with_keyring.sh";
  }

  std::filesystem::path config_file() const { return dir_.path() / "Talvix" / "config.json"; }
  std::string key_in_file() const { return json_io::read_file(config_file())["groq_api_key"]; }
  void write_config(const std::string& text) const {
    std::filesystem::create_directories(config_file().parent_path());
    testing::write_text(config_file(), text);
  }
  // A start: the file is loaded and the key handed over to the system's secret store.
  LiveConfig& start() {
    // A second call replaces the LiveConfig, which is how a test restarts the program; references
    // from an earlier start() are then no longer valid.
    live_.emplace(config::load());
    config::use_secret_store(*live_, system_secret_store());
    return *live_;
  }
  std::string key_in_record() const { return live_->snapshot().groq_api_key; }
  // Makes a save that has nothing to do with the key, to show that the key survives it. Toggling
  // guarantees a changed value: "dark" becomes "light", anything else becomes "dark".
  void save_a_theme_change() {
    live_->update([](Config& c) { c.theme_mode = c.theme_mode == "dark" ? "light" : "dark"; });
    config::save(*live_);
  }

  // The order of these members matters: config_home_ needs the path of dir_ when it is built, and
  // live_, declared last, is destroyed before the environment and the directory.
  TempDir dir_;
  ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_.path().string()};
  ScopedEnv no_env_key_{"GROQ_API_KEY", std::nullopt};
  std::optional<LiveConfig> live_;
};

TEST_F(KeyStorageTest, TheKeyLivesInTheSecretStoreAndAnOldPlainTextKeyMovesThere) {
  // Removes a key that an earlier test may have left in the shared store.
  store_key("");
  write_config(R"({"groq_api_key": "gsk_plain_old"})");
  LogCapture log("talvix.config");

  start();
  EXPECT_EQ(key_in_record(), "gsk_plain_old");
  config::save(*live_);
  // The store answers on its own time, so the file is polled until the key has left it.
  ASSERT_TRUE(eventually([&] { return key_in_file().empty(); }));
  EXPECT_THAT(testing::read_text(config_file()), Not(HasSubstr("gsk_plain_old")));
  EXPECT_EQ(stored_key(), "gsk_plain_old");

  // The next start finds it in the store.
  start();
  // The file no longer holds the key, so the record can only have it from the store.
  ASSERT_TRUE(eventually([&] { return key_in_record() == "gsk_plain_old"; }));

  live_->update([](Config& c) { c.groq_api_key = "gsk_replaced"; });
  config::save(*live_);
  ASSERT_TRUE(eventually([&] { return stored_key() == "gsk_replaced" && key_in_file().empty(); }));
  {
    ScopedEnv env_key("GROQ_API_KEY", "gsk_from_env");
    // A fresh load() takes the key from the environment, although the file holds none and the
    // store holds another.
    EXPECT_EQ(config::load().groq_api_key, "gsk_from_env");
  }

  live_->update([](Config& c) { c.groq_api_key = ""; });
  config::save(*live_);
  ASSERT_TRUE(eventually([&] { return stored_key() == ""; }));
  // Every key in this test starts with this prefix, so one check covers them all.
  EXPECT_THAT(log.text(), Not(HasSubstr("gsk_")));
  EXPECT_THAT(log.text(), Not(HasSubstr("[warning]")));
}

// A configuration file that cannot be used gives the defaults, but the key stays in the store
// and still comes from there.
TEST_F(KeyStorageTest, ABadConfigFileLeavesTheStoredKeyAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> create;
  };
  const std::vector<Case> cases = {
      {"damaged", [](const auto& path) { testing::write_text(path, "not json {"); }},
      {"a directory", [](const auto& path) { std::filesystem::create_directory(path); }},
      {"a link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
  };
  for (const auto& c : cases) {
    store_key("gsk_kept");
    // Clears whatever the previous case left at this path. For the symbolic link, remove_all()
    // deletes the link and not its target.
    std::filesystem::remove_all(config_file());
    std::filesystem::create_directories(config_file().parent_path());
    c.create(config_file());

    LogCapture log("talvix.config");
    start();
    EXPECT_TRUE(eventually([&] { return key_in_record() == "gsk_kept"; })) << c.name;
    // The record now rests on defaults and not on the file, so this save would show whether a
    // failed load can wipe the stored key.
    save_a_theme_change();
    EXPECT_THAT(log.text(), HasSubstr("[warning] Failed to load config (")) << c.name;
    EXPECT_EQ(stored_key(), "gsk_kept") << c.name;
  }
}

TEST_F(KeyStorageTest, GarbageInTheStoreIsIgnoredAndLeftThere) {
  // In an HTTP header the line break would end the value and begin a header of its own.
  const std::string garbage = "gsk_a\r\nX-Other: 1";
  store_key(garbage);
  write_config("{}");
  LogCapture log("talvix.config");
  start();
  // The warning shows that the store has answered. Without this wait the empty record below would
  // prove nothing, since it is empty before the answer too.
  ASSERT_TRUE(log.wait_for("[warning] The secret store holds an unusable Groq API key (control characters)"));
  save_a_theme_change();
  EXPECT_EQ(key_in_record(), "");
  EXPECT_EQ(stored_key(), garbage);
}

TEST_F(KeyStorageTest, WithoutASecretStoreTheKeyStaysInAPrivateFileWithOneWarning) {
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  write_config("{}");
  LogCapture log("talvix.config");
  start();
  live_->update([](Config& c) { c.groq_api_key = "gsk_fallback"; });
  config::save(*live_);
  // Waits until the missing store has been noticed, so that the second save tests whether the
  // warning is repeated.
  ASSERT_TRUE(log.wait_for("[warning] No system secret store is available"));
  config::save(*live_);

  EXPECT_EQ(key_in_file(), "gsk_fallback");
  struct stat info {};
  ASSERT_EQ(::stat(config_file().c_str(), &info), 0);
  // The mask drops the file type bits; 0600 lets only the owner read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(config::load().groq_api_key, "gsk_fallback");
  EXPECT_EQ(log.count("[warning]"), 1) << "one warning, not one per save";
  EXPECT_THAT(log.text(), Not(HasSubstr("gsk_fallback")));
}

// At namespace scope because the signal handler is a lambda without captures, the only kind that
// converts to a plain function pointer.
std::atomic<bool> terminated{false};

// Runs alone on a session bus of its own (see tests/CMakeLists.txt), which it ends.
TEST_F(KeyStorageTest, SessionEndsWhileRunning) {
  // Without a handler, a SIGTERM raised when the session ends would kill the test program before
  // it could report the failure.
  struct sigaction action {};
  action.sa_handler = [](int) { terminated = true; };
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &action, nullptr), 0);

  store_key("gsk_kept");
  write_config("{}");
  LogCapture log("talvix.config");
  start();
  // The store must have answered once before the bus goes, so that the session ends under a
  // program already using it.
  ASSERT_TRUE(eventually([&] { return key_in_record() == "gsk_kept"; }));

  // The bus is asked for the process id of its own daemon, which the test then ends.
  const auto bus = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.DBus"));
  ASSERT_TRUE(bus.isValid()) << bus.error().message().toStdString();
  ASSERT_EQ(::kill(static_cast<pid_t>(bus.value()), SIGTERM), 0);

  // The program goes on with the key it has; a changed key stays in the file.
  live_->update([](Config& c) { c.groq_api_key = "gsk_changed"; });
  config::save(*live_);
  // Refused at once, or unanswered until the time limit: either way the file keeps the key.
  ASSERT_TRUE(log.wait_for("is kept in " + config_file().string(), config::SECRET_STORE_ANSWER_LIMIT * 2)) << log.text();
  EXPECT_EQ(key_in_file(), "gsk_changed");
  save_a_theme_change();
  EXPECT_EQ(key_in_record(), "gsk_changed");
  EXPECT_EQ(stored_key(), std::nullopt) << "the store went with the session";
  EXPECT_EQ(log.count("[warning]"), 1) << log.text();
  EXPECT_FALSE(terminated) << "the end of the session bus must not end the program";
}

}  // namespace
}  // namespace talvix

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Qt's D-Bus classes need an application object, which must exist before the first test and
  // outlive the last.
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
