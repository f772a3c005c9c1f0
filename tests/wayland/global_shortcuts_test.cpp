// The Wayland hotkey: the GlobalShortcuts portal in its two flavours, and the commands a
// compositor binding sends where no portal offers shortcuts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "fake_portal.h"
#include "platform/command_trigger.h"
#include "platform/hotkey_release.h"
#include "platform/wayland/platform.h"
#include "test_support.h"
#include "x11_support.h"

namespace talvix::platform {
namespace {

using testing::FakePortal;
using testing::FakePortalBehaviour;
using testing::LogCapture;
using testing::wait_until;

// Counts the callbacks a listener makes.
struct Presses {
  // Atomic, so the counts can be polled by the test while a callback raises them on another
  // thread.
  std::atomic<int> pressed = 0;
  std::atomic<int> released = 0;

  void register_on(WaylandHotkeyListener& listener, const std::string& hotkey = "ctrl+shift+space") {
    // A release callback is handed over only in push-to-talk mode. In toggle mode the listener
    // gets an empty one, so `released` stays 0 there whatever the portal reports.
    listener.register_hotkey(hotkey, [this] { ++pressed; }, listener.push_to_talk() ? [this] { ++released; } : HotkeyListener::Callback());
  }
  bool reach(int press_count, int release_count) {
    // Both counts must match exactly and at the same moment. It returns as soon as they do, so a
    // surplus callback that comes later shows only in a later check.
    return wait_until([&] { return pressed == press_count && released == release_count; });
  }
};

TEST(GlobalShortcutsTest, ActivationsDriveToggleAndPushToTalkInEveryPortalFlavour) {
  struct Case {
    const char* what;
    FakePortalBehaviour portal;
    // False for two reasons: CreateSession has already listed the shortcuts, or the method does
    // not exist. In both cases the portal must have recorded no BindShortcuts call.
    bool binds;  // the portal takes a BindShortcuts call
    const char* mode;
    int presses_after_release;
    int releases_after_release;
  };
  const Case cases[] = {
      {"BindShortcuts, toggle", {}, true, "toggle", 1, 0},
      {"BindShortcuts, push-to-talk", {}, true, "push_to_talk", 1, 1},
      // Its BindShortcuts would open System Settings at every start.
      {"bound by CreateSession, which lists them (Plasma 5.27)", {.create_lists_shortcuts = true}, false, "push_to_talk", 1, 1},
      {"no BindShortcuts at all", {.bind_shortcuts_exists = false}, false, "toggle", 1, 0},
  };
  // Kept outside the loop, so that the token of the first case is compared with those of the later
  // ones, each of which has a new portal and a new listener.
  QString first_session_token;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePortal portal(c.portal);
    LogCapture log("talvix.platform.wayland");
    WaylandHotkeyListener listener(c.mode);
    Presses presses;
    presses.register_on(listener);
    listener.start();
    // The shortcut may be pressed only after this line is logged: press_shortcut() signals for the
    // last session created, and before that there may be none to signal for.
    ASSERT_TRUE(log.wait_for("Hotkey: the desktop's GlobalShortcuts portal (CTRL+SHIFT+space)")) << log.text();
    const std::vector<std::string> dictation = {"dictation=CTRL+SHIFT+space"};
    EXPECT_EQ(portal.call("GlobalShortcuts.CreateSession").triggers, dictation);
    // Plasma 5.27 keeps the key with the session token: a new token would find it taken.
    const QString session_token = portal.call("GlobalShortcuts.CreateSession").options.value("session_handle_token").toString();
    if (first_session_token.isEmpty()) first_session_token = session_token;
    EXPECT_EQ(session_token, first_session_token) << "every session under a token of its own";
    if (c.binds) EXPECT_EQ(portal.call("GlobalShortcuts.BindShortcuts").triggers, dictation);
    else EXPECT_TRUE(portal.call("GlobalShortcuts.BindShortcuts").method.empty()) << "BindShortcuts taken";

    // A foreign id must not count. If it did, this and the next activation would make two presses,
    // and the checks below expect one.
    portal.press_shortcut(true, "some-other-shortcut");
    portal.press_shortcut(true);
    EXPECT_TRUE(presses.reach(1, 0));
    portal.press_shortcut(false);
    EXPECT_TRUE(presses.reach(c.presses_after_release, c.releases_after_release));
    listener.stop();
    // The closing reaches the portal over the bus, so it is waited for rather than read once.
    EXPECT_TRUE(wait_until([&] {
      const auto closed = portal.closed_sessions();
      return std::find(closed.begin(), closed.end(), portal.shortcuts_session().toStdString()) != closed.end();
    }));
    portal.press_shortcut(true);
    // That nothing happens cannot be waited for as a condition, so a stray callback is given time
    // to arrive before the count is read.
    testing::settle();
    EXPECT_EQ(presses.pressed, c.presses_after_release) << "a callback after stop()";
  }
}

// A Wayland client sees no keys but its own: the portal's activations tell the injector when the
// hotkey is let go, once the portal has shown that it reports releases at all.
TEST(GlobalShortcutsTest, TheInjectorLearnsFromThePortalWhenTheHotkeyIsLetGo) {
  FakePortal portal(FakePortalBehaviour{});
  LogCapture log("talvix.platform.wayland");
  WaylandHotkeyListener listener("toggle");
  Presses presses;
  presses.register_on(listener);
  listener.start();
  ASSERT_TRUE(log.wait_for("Hotkey: the desktop's GlobalShortcuts portal")) << log.text();
  portal.press_shortcut(true);
  ASSERT_TRUE(presses.reach(1, 0));
  // One activation alone proves nothing about releases, so the set of held keys must still be
  // empty although the shortcut is down.
  EXPECT_EQ(hotkey_keys_reported_held(), KeySet{}) << "trusted before the portal reported a release";
  // This first release is the proof. The next activation is then expected to report all three keys
  // of the hotkey as held.
  portal.press_shortcut(false);
  portal.press_shortcut(true);
  ASSERT_TRUE(presses.reach(2, 0));
  EXPECT_EQ(hotkey_keys_reported_held(), (KeySet{KeyId::named(Key::Ctrl), KeyId::named(Key::Shift), KeyId::named(Key::Space)}));
  portal.press_shortcut(false);
  // Toggle mode makes no callback on release, so the reported keys themselves are polled.
  EXPECT_TRUE(wait_until([] { return hotkey_keys_reported_held().empty(); }));
  portal.press_shortcut(true);
  listener.stop();
  // The last activation had no release, so the listener stops with its hotkey down and must
  // withdraw the keys itself.
  EXPECT_EQ(published_hotkey_keys(), KeySet{}) << "keys left behind by a stopped listener";
}

TEST(GlobalShortcutsTest, DeclinedOrMissingPortalPointsToTheCommandsWhichStillWork) {
  struct Case {
    const char* what;
    // With nullopt no fake portal is started, unlike a portal that runs but lacks the interface.
    // Both must end in the same log line.
    std::optional<FakePortalBehaviour> portal;
    const char* log_line;
  };
  const Case cases[] = {
      {"declined in the dialog", FakePortalBehaviour{.bind_response = 1}, "the shortcut was declined"},
      {"a portal without GlobalShortcuts", FakePortalBehaviour{.global_shortcuts = false}, "offers no GlobalShortcuts portal"},
      {"no portal at all", std::nullopt, "offers no GlobalShortcuts portal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the listener, so it is destroyed after it and the portal is still there
    // while the listener shuts down.
    std::optional<FakePortal> portal;
    if (c.portal) portal.emplace(*c.portal);
    LogCapture log("talvix.platform.wayland");
    WaylandHotkeyListener listener("toggle");
    Presses presses;
    presses.register_on(listener);
    listener.start();
    ASSERT_TRUE(log.wait_for(c.log_line)) << log.text();
    EXPECT_NE(log.text().find("talvix --toggle"), std::string::npos);
    // The command takes the place of the portal's activation: a listener left without a shortcut
    // must accept it and make the same press callback.
    EXPECT_TRUE(deliver_trigger_command(TriggerCommand::Toggle));
    EXPECT_TRUE(presses.reach(1, 0));
  }
}

TEST(GlobalShortcutsTest, CommandsInEachMode) {
  using enum TriggerCommand;
  struct Case {
    const char* mode;
    std::vector<TriggerCommand> commands;
    int presses;
    int releases;
  };
  // In the last case the first Toggle presses, the second releases, and the Release then finds
  // nothing held: one press and one release.
  const Case cases[] = {
      // A toggle hotkey starts or stops on toggle and press; release has nothing to let go.
      {"toggle", {Toggle, Press, Release}, 2, 0},
      // Push-to-talk ignores a repeated press and a release with nothing held; toggle flips.
      {"push_to_talk", {Press, Press, Release, Release}, 1, 1},
      {"push_to_talk", {Toggle, Toggle, Release}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    WaylandHotkeyListener listener(c.mode);
    Presses presses;
    presses.register_on(listener);
    listener.start();
    // True means that a listener took the command, not that it led to a callback: the ignored
    // repeats in these cases must return true as well.
    for (const TriggerCommand command : c.commands) EXPECT_TRUE(deliver_trigger_command(command));
    EXPECT_TRUE(presses.reach(c.presses, c.releases));
    listener.stop();
    EXPECT_FALSE(deliver_trigger_command(Toggle)) << "a stopped listener still takes commands";
  }
}

TEST(GlobalShortcutsTest, HotkeyNamingNoKeyIsRefusedAtStart) {
  WaylandHotkeyListener listener;
  // Registering must accept the bad hotkey without throwing, as only start() is expected to raise
  // the error.
  listener.register_hotkey("ctrl+f13", [] {});
  EXPECT_THROW(listener.start(), HotkeyError);
}

TEST(CommandTriggerTest, ParsesTheThreeWords) {
  EXPECT_EQ(parse_trigger_command("toggle"), TriggerCommand::Toggle);
  EXPECT_EQ(parse_trigger_command("press"), TriggerCommand::Press);
  EXPECT_EQ(parse_trigger_command("release"), TriggerCommand::Release);
  // The words are matched by exact case, and anything else gives nullopt rather than a default
  // command.
  EXPECT_EQ(parse_trigger_command("Toggle"), std::nullopt);
}

}  // namespace
}  // namespace talvix::platform
