// Pasting what the keyboard cannot type: the clipboard of a headless sway through the
// data-control protocol, set and put back as other programs see it (wl-copy, wl-paste), and the
// RemoteDesktop keyboard falling back to it for characters its layout lacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QProcess>
#include <QStandardPaths>

#include "eis_server.h"
#include "fake_portal.h"
#include "other_programs_clipboard.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/remote_desktop.h"
#include "sway_session.h"
#include "us_keyboard.h"
#include "x11_support.h"

namespace talvix::platform {
namespace {

using testing::copy_elsewhere;
using testing::EisServer;
using testing::FakePortal;
using testing::paste_elsewhere;
using testing::ScopedEnv;
using testing::SwaySession;
using testing::TempDir;
using testing::TextTarget;
using testing::UsKeyboard;

class SwayClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QStandardPaths::findExecutable("wl-copy").isEmpty()) {
      skip_reason_ = "no wl-clipboard to play the other programs";
      return;
    }
    try {
      sway_ = std::make_unique<SwaySession>();
    } catch (const std::exception& e) {
      skip_reason_ = std::string("no headless sway: ") + e.what();
    }
  }
  static void TearDownTestSuite() { sway_.reset(); }

  void SetUp() override {
    if (!sway_) GTEST_SKIP() << skip_reason_;
  }

  static std::unique_ptr<SwaySession> sway_;
  static std::string skip_reason_;
  ScopedEnv qt_platform_{"QT_QPA_PLATFORM", "wayland"};
};

std::unique_ptr<SwaySession> SwayClipboardTest::sway_;
std::string SwayClipboardTest::skip_reason_;

TEST_F(SwayClipboardTest, WhatItSetsOthersPasteAndWhatItKeepsComesBackWhole) {
  DataControlClipboard clipboard;
  std::string image(70000, '\0');  // more than a pipe holds at once, with bytes text would not survive
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  copy_elsewhere(image, "image/png");
  const ClipboardContents kept = clipboard.contents();
  ASSERT_EQ(kept.formats.size(), 1u);
  EXPECT_EQ(kept.formats[0].first, "image/png");
  EXPECT_EQ(kept.formats[0].second, image);

  clipboard.set(text_contents("Talvix ✓ 漢字"));
  EXPECT_EQ(paste_elsewhere(), "Talvix ✓ 漢字");
  EXPECT_EQ(paste_elsewhere("UTF8_STRING"), "Talvix ✓ 漢字") << "X11 applications ask by this name";
  EXPECT_EQ(clipboard.contents(), text_contents("Talvix ✓ 漢字")) << "reading what we serve ourselves";

  clipboard.set(kept);
  EXPECT_EQ(paste_elsewhere("image/png"), image);
  clipboard.set({});
  EXPECT_EQ(paste_elsewhere(), std::nullopt) << "an empty clipboard stays empty";
  EXPECT_TRUE(clipboard.contents().formats.empty());
}

// The whole fall-back into a real application: the chord comes from another virtual keyboard,
// as the desktop's would.
TEST_F(SwayClipboardTest, PasteThroughTypesIntoTheFocusedFieldAndPutsTheClipboardBack) {
  if (QStandardPaths::findExecutable("wtype").isEmpty()) GTEST_SKIP() << "no wtype to press the chord with";
  DataControlClipboard clipboard;
  copy_elsewhere("the user's own words");
  TextTarget target;
  const std::string text = "ok ✓ 漢字 😀";
  // A new keyboard's first keys may be dropped by the application: a Shift tap and a moment
  // first, as the program's own keyboards do.
  paste_through(clipboard, text, [] {
    ASSERT_EQ(QProcess::execute("wtype", {"-M", "shift", "-m", "shift", "-s", "50", "-M", "ctrl", "-M", "shift", "-k",
                                          "v", "-m", "shift", "-m", "ctrl"}),
              0);
  });
  EXPECT_EQ(target.wait_for_text(text), text);
  EXPECT_EQ(paste_elsewhere(), "the user's own words");
}

// The portal's keyboard pastes a text with a character off its layout, whichever way its keys
// go; the clipboard holds the text at the chord and the user's again afterwards.
TEST_F(SwayClipboardTest, RemoteDesktopKeyboardPastesWhatItsLayoutLacks) {
  const TempDir data;
  const ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
  const UsKeyboard seat_keyboard;  // keysyms go through the seat's layout
  copy_elsewhere("before");
  // Shift tap, then Ctrl+Shift+V.
  const std::vector<std::pair<int, unsigned>> chord_keysyms = {
      {0xffe1, 1}, {0xffe1, 0}, {0xffe3, 1}, {0xffe1, 1}, {'v', 1}, {'v', 0}, {0xffe1, 0}, {0xffe3, 0}};
  const std::vector<std::pair<std::uint32_t, bool>> chord_keys = {{42, true}, {42, false}, {29, true}, {42, true},
                                                                  {47, true}, {47, false}, {42, false}, {29, false}};
  for (const bool through_libei : {false, true}) {
    SCOPED_TRACE(through_libei ? "libei" : "keysyms");
    EisServer eis;
    std::mutex mutex;
    std::optional<std::string> at_chord;
    FakePortal portal({.eis_connection = through_libei ? std::function<int()>([&eis] { return eis.client_fd(); })
                                                       : std::function<int()>(),
                       .on_keysym = [&](int keysym, unsigned state) {
                         if (keysym != 'v' || !state) return;
                         const auto pasted = paste_elsewhere();
                         std::lock_guard lock(mutex);
                         at_chord = pasted;
                       }});
    RemoteDesktopKeyboard keyboard;
    keyboard.type("check ✓");
    if (through_libei) {
      EXPECT_EQ(eis.keys(), chord_keys);
    } else {
      EXPECT_EQ(portal.keysyms(), chord_keysyms);
      std::lock_guard lock(mutex);
      EXPECT_EQ(at_chord, "check ✓");
    }
    EXPECT_EQ(paste_elsewhere(), "before");
  }
}

// Where the desktop shares its clipboard with the keyboard session (GNOME), the paste goes
// through it rather than data control, and the user's clipboard comes back there.
TEST_F(SwayClipboardTest, RemoteDesktopKeyboardPastesThroughTheSessionsOwnClipboard) {
  const TempDir data;
  const ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
  const UsKeyboard seat_keyboard;
  FakePortal portal({.clipboard = true, .clipboard_text = "the user's own"});
  RemoteDesktopKeyboard keyboard;
  keyboard.type("naïve ✓");
  EXPECT_EQ(portal.pasted_at_chord(), std::vector<std::string>{"naïve ✓"});
  EXPECT_EQ(portal.paste(), "the user's own");
  std::vector<std::string> methods;
  for (const auto& call : portal.calls()) methods.push_back(call.method);
  const auto asked = std::find(methods.begin(), methods.end(), "Clipboard.RequestClipboard");
  EXPECT_LT(asked, std::find(methods.begin(), methods.end(), "RemoteDesktop.Start")) << "asked before the session started";
  keyboard.type("plain");
  EXPECT_EQ(portal.pasted_at_chord().size(), 1u) << "what the layout types is typed";
}

}  // namespace
}  // namespace talvix::platform
