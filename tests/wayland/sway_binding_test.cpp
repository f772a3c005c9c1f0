// The hotkey where the compositor binds it: sway runs `talvix --toggle`, `--press` and
// `--release` for a key combination, and the commands reach the listener of the running
// instance over its socket. The keys come from a virtual keyboard (wtype), as a user's would.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <QProcess>
#include <QStandardPaths>

#include "platform/command_trigger.h"
#include "platform/wayland/platform.h"
#include "single_instance.h"
#include "sway_session.h"
#include "x11_support.h"

namespace talvix::platform {
namespace {

using testing::SwaySession;
using testing::wait_until;

const std::string BINDINGS = std::string("bindsym --no-repeat ctrl+shift+space exec ") + TALVIX_PROGRAM + " --press\n" +
                             "bindsym --release ctrl+shift+space exec " + TALVIX_PROGRAM + " --release\n" +
                             "bindsym ctrl+alt+t exec " + TALVIX_PROGRAM + " --toggle\n";

bool wtype(const QStringList& arguments) { return QProcess::execute("wtype", arguments) == 0; }

TEST(SwayBindingTest, BoundKeysDriveToggleAndPushToTalk) {
  if (QStandardPaths::findExecutable("wtype").isEmpty()) GTEST_SKIP() << "no wtype to press keys with";
  std::unique_ptr<SwaySession> sway;
  try {
    sway = std::make_unique<SwaySession>(BINDINGS);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no headless sway: " << e.what();
  }
  // The running instance, as the program serves it.
  InstanceClaim claim = claim_instance("show", sway->runtime_dir());
  ASSERT_EQ(claim.outcome, InstanceClaim::Outcome::Claimed) << claim.detail;
  for (const char* word : {"toggle", "press", "release"}) {
    claim.server->on_command(word, [command = *parse_trigger_command(word)] { deliver_trigger_command(command); });
  }

  struct Case {
    const char* mode;
    QStringList keys;
    int presses;
    int releases;
  };
  const Case cases[] = {
      {"toggle", {"-M", "ctrl", "-M", "alt", "-k", "t", "-m", "alt", "-m", "ctrl"}, 1, 0},
      {"push_to_talk", {"-M", "ctrl", "-M", "shift", "-P", "space", "-s", "300", "-p", "space", "-m", "shift", "-m", "ctrl"}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::atomic<int> presses = 0;
    std::atomic<int> releases = 0;
    WaylandHotkeyListener listener(c.mode);
    listener.register_hotkey("ctrl+shift+space", [&] { ++presses; }, [&] { ++releases; });
    listener.start();
    ASSERT_TRUE(wtype(c.keys));
    EXPECT_TRUE(wait_until([&] { return presses == c.presses && releases == c.releases; }))
        << presses << " presses, " << releases << " releases";
  }
}

}  // namespace
}  // namespace talvix::platform
