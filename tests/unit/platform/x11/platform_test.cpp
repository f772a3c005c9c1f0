// The Linux platform's behaviour that needs no X server: the factory, bad hotkeys, a missing
// display, and the typing command (a stand-in xdotool records what it is given).

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/factory.h"
#include "platform/x11/platform.h"
#include "test_support.h"

namespace talvix::platform {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using talvix::testing::LogCapture;
using talvix::testing::read_text;
using talvix::testing::ScopedEnv;
using talvix::testing::TempDir;

TEST(PlatformFactoryTest, GivesNewLinuxObjectsAndPicksTheListenerMode) {
  auto manager = get_window_manager();
  EXPECT_NE(dynamic_cast<LinuxWindowManager*>(manager.get()), nullptr);
  // The first manager is still alive, so a different pointer means a new object and not the same
  // memory used again.
  EXPECT_NE(get_window_manager(), manager);
  auto injector = get_text_injector();
  EXPECT_NE(dynamic_cast<LinuxTextInjector*>(injector.get()), nullptr);
  EXPECT_NE(get_text_injector(), injector);

  // Of these words only "toggle" gives toggle mode; an unknown or empty one gives push-to-talk.
  // Leaving the argument out, as below, gives toggle.
  const std::pair<const char*, bool> modes[] = {{"toggle", false}, {"push_to_talk", true}, {"anything", true}, {"", true}};
  for (const auto& [mode, push_to_talk] : modes) {
    auto listener = get_hotkey_listener(mode);
    auto* linux_listener = dynamic_cast<LinuxHotkeyListener*>(listener.get());
    ASSERT_NE(linux_listener, nullptr);
    EXPECT_EQ(linux_listener->push_to_talk(), push_to_talk) << mode;
  }
  EXPECT_FALSE(dynamic_cast<LinuxHotkeyListener&>(*get_hotkey_listener()).push_to_talk());
}

// The environment of a machine without any display.
struct NoDisplay {
  // All three are cleared together, so the desktop session the tests are started from cannot
  // decide their result.
  ScopedEnv display{"DISPLAY", std::nullopt};
  ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv session{"XDG_SESSION_TYPE", std::nullopt};
};

// Gives the message of a failed start, or "started" when nothing was thrown, so one comparison
// covers both. The listener is stopped after the failure too, which checks that stop() copes with
// a start that did not succeed.
std::string start_failure(const std::string& mode, const std::string& hotkey) {
  LinuxHotkeyListener listener(mode);
  listener.register_hotkey(hotkey, [] {});
  try {
    listener.start();
  } catch (const HotkeyError& e) {
    listener.stop();
    return e.what();
  }
  return "started";
}

TEST(LinuxHotkeyListenerTest, UnusableHotkeysFailToStartWithTheReason) {
  // With no display, even a good hotkey fails to start. That the hotkey's own fault is reported
  // here shows that its names are checked before the display is.
  NoDisplay no_display;
  for (const char* mode : {"toggle", "push_to_talk"}) {
    EXPECT_EQ(start_failure(mode, ""), "hotkey '' cannot be used: a key name is empty (the '+' key cannot be part of a hotkey)");
    EXPECT_THAT(start_failure(mode, "+"), HasSubstr("hotkey '+' cannot be used: a key name is empty"));
    EXPECT_THAT(start_failure(mode, "ctrl++"), HasSubstr("hotkey 'ctrl++' cannot be used: a key name is empty"));
    EXPECT_EQ(start_failure(mode, "ctrl+f13"), "hotkey 'ctrl+f13' cannot be used: unknown key 'f13'");
  }
}

TEST(LinuxHotkeyListenerTest, NoDisplayFailsToStart) {
  NoDisplay no_display;
  EXPECT_EQ(start_failure("toggle", "ctrl+shift+space"), "no X display: DISPLAY is not set");
  EXPECT_EQ(start_failure("push_to_talk", "ctrl+shift+space"), "no X display: DISPLAY is not set");
  {
    // Now DISPLAY has a value but no server is expected behind it, so the failure comes from
    // opening the display, with a message that names it.
    ScopedEnv display("DISPLAY", ":4093");
    EXPECT_EQ(start_failure("toggle", "ctrl+shift+space"), "cannot open the X display ':4093'");
  }
  LinuxHotkeyListener never_started;
  // Stopping a listener that was never started must simply return.
  never_started.stop();
}

TEST(LinuxHotkeyListenerTest, WaylandWithoutX11IsNamedOnceInTheLog) {
  NoDisplay no_display;
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  LogCapture log("talvix.platform.x11");
  EXPECT_THAT(start_failure("toggle", "ctrl+shift+space"), HasSubstr("Wayland session offers no X11"));
  EXPECT_THAT(start_failure("toggle", "ctrl+shift+space"), HasSubstr("Wayland session offers no X11"));
  const std::string text = log.text();
  const std::string line = "[warning] Wayland session without X11 access";
  EXPECT_THAT(text, HasSubstr(line));
  // The first and the last place of the line are the same only when it occurs once, although the
  // start failed twice.
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

// A stand-in xdotool made of a shell script, alone on PATH (so the script names other programs
// by their full path).
class FakeXdotool {
 public:
  // The file has to be executable, or the search along PATH would not run it.
  explicit FakeXdotool(const std::string& script) {
    const auto program = dir_.path() / "xdotool";
    talvix::testing::write_text(program, "#!/bin/sh\n" + script);
    ::chmod(program.c_str(), 0755);
  }
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }

 private:
  // Must stay ahead of path_, which is built from this directory; members are initialized in the
  // order they are declared.
  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.path().string()};
};

// As the pipeline calls it: from a worker, waiting until the text is typed.
void inject_from_worker(const std::string& text) {
  std::thread([&] { LinuxTextInjector().inject(text); }).join();
}

TEST(LinuxTextInjectorTest, TypesTheTextAsOneArgumentWithoutAShell) {
  NoDisplay no_display;  // xdotool gets every text then
  TempDir out;
  // Ends each argument with a NUL byte, because the text itself holds blanks and a line break and
  // would otherwise hide where one argument stops.
  FakeXdotool xdotool("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + (out.path() / "args").string() + "\n");
  // A shell would expand or strip $HOME, the backquotes and the quotes, and the leading -n could
  // be taken for an option were it not for the "--" before the text.
  const std::string text = "-n $HOME `id` 'quoted' \"ünïcødé\" 🎙️\nsecond line";
  LogCapture log("talvix.platform.x11");
  inject_from_worker(text);

  // The literal is split before the 0 because "\00" would be read as a single octal escape. The s
  // suffix keeps the NUL bytes inside; a plain char pointer would end at the first one.
  const std::string expected = "type\0--clearmodifiers\0--delay\0" "0\0--\0"s + text + '\0';
  EXPECT_EQ(read_text(out.path() / "args"), expected);
  EXPECT_EQ(log.text(), "");  // the clipboard was never needed
}

TEST(LinuxTextInjectorTest, EmptyTextDoesNothing) {
  TempDir out;
  // All this script does is create the file, so a missing file shows that xdotool was not run.
  FakeXdotool xdotool(": > " + (out.path() / "ran").string() + "\n");
  LogCapture log("talvix.platform.x11");
  inject_from_worker("");
  EXPECT_FALSE(std::filesystem::exists(out.path() / "ran"));
  EXPECT_EQ(log.text(), "");
}

TEST(LinuxTextInjectorTest, FailuresAreLoggedAndTheCallReturns) {
  NoDisplay no_display;
  struct Case {
    const char* name;
    std::optional<std::string> xdotool_script;  // no value: xdotool is not installed
    std::string expected_log;
  };
  // The test program creates only a QCoreApplication, so the clipboard fallback finds no GUI
  // application and ends in this warning. It thus also shows that the fallback was tried.
  const std::string no_clipboard =
      "[warning] Clipboard injection failed: no clipboard: the program has no GUI application object\n";
  // An xdotool that fails is reported with its status and error output before the fallback. A
  // missing one is passed over without a warning of its own.
  const Case cases[] = {
      {"xdotool fails", "echo 'Cannot open display' >&2; exit 1\n",
       "[warning] xdotool injection failed: xdotool exited with status 1: Cannot open display — falling back to "
       "clipboard\n" + no_clipboard},
      {"xdotool missing", std::nullopt, no_clipboard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one of these two is filled in per case. They are declared outside the if so that the
    // changed PATH lasts through the injection.
    std::optional<FakeXdotool> xdotool;
    std::optional<ScopedEnv> empty_path;
    if (c.xdotool_script) xdotool.emplace(*c.xdotool_script);
    else empty_path.emplace("PATH", "/nonexistent");
    LogCapture log("talvix.platform.x11");
    inject_from_worker("hello");
    EXPECT_EQ(log.text(), c.expected_log);
  }
}

TEST(LinuxTextInjectorTest, ConcurrentCallsRunOneAfterTheOther) {
  TempDir out;
  const std::string journal = (out.path() / "journal").string();
  // $6 is the text, after type, --clearmodifiers, --delay, 0 and --. The sleep leaves each run
  // open for 0.2 s, so that runs not kept apart would show another "begin" before the "end".
  FakeXdotool xdotool("echo \"begin $6\" >> " + journal + "; /bin/sleep 0.2; echo \"end $6\" >> " + journal + "\n");
  // Two workers at the same time, and the UI thread (this one), which does not wait.
  std::thread first([] { LinuxTextInjector().inject("first"); });
  std::thread second([] { LinuxTextInjector().inject("second"); });
  LinuxTextInjector().inject("ui");
  // Had the call waited for its text, "end ui" would already be in the journal.
  EXPECT_EQ(read_text(journal).find("end ui"), std::string::npos) << "the UI thread waited for its text";
  first.join();
  second.join();
  const auto line_count = [&] {
    const std::string text = read_text(journal);
    return std::count(text.begin(), text.end(), '\n');
  };
  // The joins cover only the two workers; the text from the UI thread may still be on its way.
  // Three texts with two lines each make 6, waited for at most 1000 times 10 ms, about 10 s.
  for (int tries = 0; tries < 1000 && line_count() < 6; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Whole begin/end pairs, never interleaved.
  const std::string text = read_text(journal);
  std::istringstream lines(text);
  // Which text comes first is left open; only the pairs matter. "begin" has five letters, so
  // substr(5) of "begin ui" is " ui" and the next line must be "end ui".
  for (std::string begin, end; std::getline(lines, begin) && std::getline(lines, end);)
    EXPECT_EQ(end, "end" + begin.substr(5)) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
}

}  // namespace
}  // namespace talvix::platform
