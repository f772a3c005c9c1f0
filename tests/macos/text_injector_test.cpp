/*
 * Checks pasting by Command+V: the clipboard takes the text, four tagged key events are posted
 * between two waits, and the former clipboard text returns. The injector gets its clipboard and
 * its wait function from a traced desktop that records writes and waits in one list, while the
 * keys go to the fake desktop. Failures are set up beforehand as refused key events, refused
 * writes or an unreadable clipboard.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fake_quartz.h"
#include "mac_keyboard.h"
#include "platform/macos/keys.h"
#include "platform/macos/text_injector.h"
#include "test_support.h"

namespace talvix::platform {
namespace {

using namespace std::chrono_literals;
using fake_quartz::PostedKey;
using talvix::testing::LogCapture;

// A clipboard and waits that write what happens into one trace, each wait with the number of
// keys posted before it, so that the trace shows the order of clipboard, keys and waits.
class TracedDesktop {
 public:
  class Clipboard final : public TextClipboard {
   public:
    explicit Clipboard(TracedDesktop& desktop) : desktop_(desktop) {}
    std::string text() override {
      if (desktop_.unreadable) throw std::runtime_error("the clipboard holds no text we can read");
      return desktop_.clipboard;
    }
    void set_text(const std::string& text) override {
      // Counts down, so only the first writes fail: with 1, writing the dictated text throws and
      // putting the old text back succeeds. A refused write leaves no line in the trace.
      if (desktop_.writes_refused > 0) {
        --desktop_.writes_refused;
        throw std::runtime_error("the clipboard refused the text");
      }
      desktop_.clipboard = text;
      desktop_.trace.push_back("clipboard: " + text);
    }

   private:
    TracedDesktop& desktop_;
  };

  // Both seams refer back to this object, so it must outlive their use. The wait only records its
  // length and returns at once, so the tests do not sleep.
  PasteSeams seams() {
    return {std::make_shared<Clipboard>(*this), [this](std::chrono::milliseconds wait) {
              trace.push_back("wait " + std::to_string(wait.count()) + " ms after " +
                              std::to_string(fake_quartz::posted().size()) + " keys");
            }};
  }

  std::string clipboard = "the user's own text";
  bool unreadable = false;
  int writes_refused = 0;
  std::vector<std::string> trace;
};

class MacPasteTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_quartz::reset(); }
  void TearDown() override {
    EXPECT_EQ(fake_quartz::violations(), std::vector<std::string>{});
    EXPECT_EQ(fake_quartz::live_objects(), 0);
  }
  TracedDesktop desktop_;
  LogCapture log_{"talvix.platform.macos"};
};

TEST_F(MacPasteTest, PastesWithCommandVBetweenTheWaitsAndPutsTheClipboardBack) {
  paste_with_command_v("Hello there.", desktop_.seams());
  const auto tag = mac::OWN_INPUT_TAG;
  // Command's own release carries no flag, as the key is up by then, while both V events carry
  // Command's. The tag is what lets the hotkey listener pass over these keys.
  EXPECT_EQ(fake_quartz::posted(), (std::vector<PostedKey>{
                                       {mac_keyboard::COMMAND, true, kCGEventFlagMaskCommand, tag},
                                       {mac_keyboard::V, true, kCGEventFlagMaskCommand, tag},
                                       {mac_keyboard::V, false, kCGEventFlagMaskCommand, tag},
                                       {mac_keyboard::COMMAND, false, 0, tag},
                                   }));
  EXPECT_EQ(desktop_.trace, (std::vector<std::string>{"clipboard: Hello there.", "wait 50 ms after 0 keys",
                                                      "wait 100 ms after 4 keys", "clipboard: the user's own text"}));
  EXPECT_EQ(log_.text(), "");
}

struct InjectionFailureCase {
  const char* name;
  int key_events_made;   // before the system makes no more; -1: no limit
  int writes_refused;    // clipboard writes that fail first
};

// A failure of any step leaves no key held, logs the warning, and still puts the clipboard back.
TEST_F(MacPasteTest, AFailedStepIsAWarningAndTheClipboardIsPutBack) {
  // With two events allowed, the third, V up, is refused. Nothing at all may have been posted by
  // then, so all four events have to be made before the first is posted; otherwise Command and V
  // would stay down.
  const InjectionFailureCase cases[] = {
      {"no key event at all", 0, 0},
      {"key events run out after Cmd and V down", 2, 0},
      {"the clipboard refuses the text", -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_quartz::reset();
    // Assigned in place, so the trace and the clipboard text start afresh for each case.
    desktop_ = TracedDesktop();
    if (c.key_events_made >= 0) fake_quartz::refuse_key_events_after(c.key_events_made);
    desktop_.writes_refused = c.writes_refused;
    const LogCapture log("talvix.platform.macos");
    paste_with_command_v("Hello", desktop_.seams());
    EXPECT_EQ(fake_quartz::posted(), std::vector<PostedKey>{});
    EXPECT_EQ(log.count("[warning] Text injection failed: "), 1) << log.text();
    EXPECT_EQ(desktop_.clipboard, "the user's own text");
    EXPECT_EQ(desktop_.trace.back(), "clipboard: the user's own text");
    EXPECT_EQ(fake_quartz::live_objects(), 0);
    EXPECT_EQ(fake_quartz::violations(), std::vector<std::string>{});
  }
}

TEST_F(MacPasteTest, AnUnreadableClipboardIsLeftEmpty) {
  desktop_.unreadable = true;
  paste_with_command_v("Hello", desktop_.seams());
  EXPECT_EQ(fake_quartz::posted().size(), 4u);
  // The failed read does not stop the paste: all four keys are posted. With no old text to put
  // back, the clipboard is emptied so that the dictated text does not stay in it.
  EXPECT_EQ(desktop_.trace.front(), "clipboard: Hello");
  EXPECT_EQ(desktop_.trace.back(), "clipboard: ");
}

TEST_F(MacPasteTest, AnEmptyTextTouchesNeitherClipboardNorKeyboard) {
  MacOSTextInjector(desktop_.seams()).inject("");
  EXPECT_EQ(desktop_.trace, std::vector<std::string>{});
  EXPECT_EQ(fake_quartz::posted(), std::vector<PostedKey>{});
}

}  // namespace
}  // namespace talvix::platform
