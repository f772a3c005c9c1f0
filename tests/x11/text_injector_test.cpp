// The Linux text injector against Xvfb, typing into a separate application that has the focus.

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <QClipboard>
#include <QObject>
#include <QGuiApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/x11/platform.h"
#include "x11_support.h"

namespace talvix::platform {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using talvix::testing::LogCapture;
using talvix::testing::ScopedEnv;
using talvix::testing::TempDir;
using talvix::testing::TextTarget;
using talvix::testing::wait_until;

// Holds accented letters, an emoji and a line break, so the injector pastes it even with xdotool
// at hand. The leading "-n" looks like a command-line option but must arrive as text.
const std::string TEXT = "-n leading dash, spaces, Grüße çà ñ, emoji 🎙️ and\na second line";
const std::string PREVIOUS_CLIPBOARD = "what the user had copied ✓";

void set_clipboard(const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }
std::string clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }

// Injects from a worker thread while this (the UI) thread goes on serving its events.
void inject_from_worker(const std::string& text) {
  talvix::testing::run_on_worker([&] { LinuxTextInjector().inject(text); });
}

class X11TextInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clipboard(PREVIOUS_CLIPBOARD);
    // Connected after the clipboard is filled, so the count leaves out the set-up's own write.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &receiver_, [this] { ++clipboard_changes_; });
  }
  TextTarget target_;
  // Context of the connection: the application's clipboard outlives the test, and destroying this
  // object disconnects the lambda that captures the fixture.
  QObject receiver_;
  int clipboard_changes_ = 0;
};

TEST_F(X11TextInjectorTest, XdotoolTypesTextOfTheKeyboardAndLeavesTheClipboardAlone) {
  const std::string text = "-n leading dash, spaces,\ttab & punctuation: !@#$%^*()[]{}'\"<>?/~`|";
  LogCapture log("talvix.platform.x11");
  inject_from_worker(text);
  EXPECT_EQ(target_.wait_for_text(text), text);
  // Counting changes catches a clipboard that was replaced and put back, which comparing its
  // contents would miss.
  EXPECT_EQ(clipboard_changes_, 0);
  EXPECT_EQ(log.text(), "");
}

// Characters no key carries and line breaks would come out garbled from xdotool.
TEST_F(X11TextInjectorTest, TextXdotoolWouldGarbleIsPastedInstead) {
  LogCapture log("talvix.platform.x11");
  inject_from_worker(TEXT);
  EXPECT_EQ(target_.wait_for_text(TEXT), TEXT);
  EXPECT_GT(clipboard_changes_, 0);
  EXPECT_EQ(clipboard(), PREVIOUS_CLIPBOARD);
  // A failed xdotool run logs a warning before it falls back, so its absence shows that pasting
  // was the first choice.
  EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr("[warning]")));
}

TEST_F(X11TextInjectorTest, ClipboardPathPastesTheTextAndPutsTheClipboardBack) {
  ScopedEnv no_xdotool("PATH", "/nonexistent");
  for (const bool ui_thread : {false, true}) {
    SCOPED_TRACE(ui_thread ? "called on the UI thread" : "called on a worker thread");
    // The field keeps the first round's text, so the second round must end with TEXT twice.
    const std::string before = target_.text();
    LogCapture log("talvix.platform.x11");
    if (ui_thread) LinuxTextInjector().inject(TEXT);  // returns at once; the text follows
    else inject_from_worker(TEXT);
    EXPECT_EQ(target_.wait_for_text(before + TEXT), before + TEXT);
    // On the UI thread the clipboard is put back some time after inject() returns, so its contents
    // are polled.
    wait_until([&] { return clipboard() == PREVIOUS_CLIPBOARD; });
    EXPECT_EQ(clipboard(), PREVIOUS_CLIPBOARD);
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(X11TextInjectorTest, ConcurrentClipboardInjectionsStayWhole) {
  ScopedEnv no_xdotool("PATH", "/nonexistent");
  std::atomic<bool> done = false;
  std::thread worker([&] {
    LinuxTextInjector().inject("from the worker. ");
    done = true;
  });
  LinuxTextInjector().inject("from the UI thread. ");
  // Waiting comes before join(), which would block the UI thread and its events while the worker
  // still injects. Once done is set, the worker has nothing left to do.
  wait_until([&] { return done.load(); });
  worker.join();

  // Either injection may go first, but a mix of the two, or one text pasted twice, matches neither
  // string.
  const std::string a = "from the worker. from the UI thread. ";
  const std::string b = "from the UI thread. from the worker. ";
  wait_until([&] { return target_.text() == a || target_.text() == b; });
  EXPECT_THAT(target_.text(), AnyOf(a, b));
  wait_until([&] { return clipboard() == PREVIOUS_CLIPBOARD; });
  EXPECT_EQ(clipboard(), PREVIOUS_CLIPBOARD);
}

TEST_F(X11TextInjectorTest, HangingXdotoolIsEndedAndTheClipboardPastes) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // exec puts sleep in the shell's place under the same process id, so the id written to the file
  // is that of the process that hangs. PATH will hold only this directory, hence the full path to
  // sleep.
  talvix::testing::write_text(dir.path() / "xdotool", "#!/bin/sh\necho $$ > " + pid_file.string() + "\nexec /bin/sleep 60\n");
  ::chmod((dir.path() / "xdotool").c_str(), 0755);
  ScopedEnv fake_xdotool("PATH", dir.path().string());
  LogCapture log("talvix.platform.x11");

  inject_from_worker("pasted after the time-out");

  EXPECT_EQ(target_.wait_for_text("pasted after the time-out"), "pasted after the time-out");
  EXPECT_EQ(log.text(),
            "[warning] xdotool injection failed: xdotool did not finish within 5 s and was ended — falling back to "
            "clipboard\n");
  const pid_t hung = std::stoi(talvix::testing::read_text(pid_file));
  // Signal 0 only asks whether the process exists. A killed but unreaped child would still be
  // found, so ESRCH shows that it was reaped too.
  EXPECT_EQ(::kill(hung, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(clipboard(), PREVIOUS_CLIPBOARD);
}

}  // namespace
}  // namespace talvix::platform
