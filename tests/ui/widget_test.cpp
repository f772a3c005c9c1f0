/*
 * Drives a live floating widget with synthetic mouse events and direct calls, then checks its
 * labels, geometry, painted pixels and the callbacks it makes. The fixture builds the widget on a
 * live config, waits until its history is loaded and its window is exposed, and hands it to the
 * test in that settled state. Callbacks append short strings to one list, so a test can check
 * which were made, how often and in what order. Calls to the platform are checked in the same way,
 * through a recording window manager. Theme and accent live outside the widget and are put back
 * after each test.
 */
#include "ui/widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "core/records/config.h"
#include "core/records/stats.h"
#include "platform/base.h"
#include "mouse_events.h"
#include "test_support.h"
#include "ui/components/glyph_button.h"
#include "ui/components/status_indicator.h"
#include "ui/components/transcript_panel.h"
#include "ui/components/update_banner.h"
#include "ui/components/waveform.h"
#include "ui/correction_dialog.h"
#include "ui/theme.h"
#include "ui/widget_menu.h"
#include "url_catcher.h"

namespace talvix::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using talvix::testing::LogCapture;
using talvix::testing::right_click;
using talvix::testing::send_mouse;
using talvix::testing::ScopedEnv;
using talvix::testing::TempDir;
using Glyph = GlyphButton::Glyph;

// Sends the press alone, without a release, so a test can show that something reacts to the press
// itself.
void press(QWidget* target, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint(2, 2)) {
  send_mouse(target, QEvent::MouseButtonPress, at, button, button);
}

// A press and release, as a click arrives.
void click(QWidget* target, QPoint at = QPoint(2, 2)) {
  press(target, Qt::LeftButton, at);
  // Qt reports the held buttons as they are after the event, so a release no longer includes its
  // own button while a press does.
  send_mouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Remembers the calls the widget makes on its window manager, in order.
class RecordingWindowManager : public platform::WindowManager {
 public:
  std::vector<std::string> calls;
  void apply_always_on_top(QWidget*) override { calls.push_back("always_on_top"); }
  void apply_no_focus_steal(QWidget*) override { calls.push_back("no_focus_steal"); }
  // The window's height is recorded beside the radius, so the list shows at which size the corners
  // were cut: "rounded_corners 15 80" comes from the collapsed card.
  void apply_rounded_corners(QWidget* window, int radius) override {
    calls.push_back("rounded_corners " + std::to_string(radius) + " " + std::to_string(window->height()));
  }
  std::uint64_t active_window() override {
    calls.push_back("active_window");
    return focused;
  }
  void activate_window(std::uint64_t window) override { calls.push_back("activate " + std::to_string(window)); }
  // What active_window() answers. A test sets it to a recognisable number and looks for that
  // number in a later "activate" entry.
  std::uint64_t focused = 0;
};

// gtest builds a new fixture object for each test, so the directory, the config and the recorded
// calls do not carry over. The widget itself belongs to the test body and is destroyed before the
// members it was built on.
class FloatingWidgetTest : public ::testing::Test {
 protected:
  // A test that changes the palette or the accent would otherwise alter the colours that the next
  // one expects to find in its pixels.
  void TearDown() override {
    theme::set_mode("dark");
    theme::set_accent(theme::ACCENT_PRESETS[0].accent);
  }

  // A shown widget whose history has been read, with every callback recorded.
  std::unique_ptr<FloatingWidget> open(Config config = {}, std::string hotkey = "ctrl+shift+space",
                                       std::pair<int, int> position = {120, 140}) {
    // The whole config is replaced, not merged, so a second open() in one test does not inherit
    // what was changed in between. It happens before construction because the widget is given
    // config_ itself.
    config_.update([&](Config& live) { live = config; });
    FloatingWidget::Options options{
        .position = position,
        .opacity = 0.9,
        .amplitude_queue = queue_,
        .hotkey = std::move(hotkey),
        .demo_mode = config.demo_mode,
        .history_dir = dir_.path(),
        .on_quit = [this] { calls_.push_back("quit at " + std::to_string(widget_->get_position().first)); },
        .on_inject = [this](const std::string& text) { calls_.push_back("inject " + text); },
        .on_theme_change = [this](const std::string& mode) { calls_.push_back("theme " + mode); },
        .on_config_save = {},
        .on_add_correction = {},
        .on_toggle = [this] { calls_.push_back("toggle"); },
        .on_update_dismiss = [this](const std::string& version) { calls_.push_back("dismiss " + version); },
    };
    auto widget = std::make_unique<FloatingWidget>(config_, corrections_, stats_, std::move(options));
    // on_quit reads the position through this pointer, so it has to be set before anything can
    // make the widget quit.
    widget_ = widget.get();
    // wait() succeeds only for a signal that arrives while it runs the event loop. This therefore
    // relies on the history being reported from a later event, not from inside the constructor.
    QSignalSpy loaded(widget->transcript_panel(), &TranscriptPanel::history_loaded);
    EXPECT_TRUE(loaded.wait(30000));
    widget->show();
    // show() may return before the window system has put the window up, so the wait goes on until
    // it is exposed.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    return widget;
  }

  TempDir dir_;
  LiveConfig config_;
  SharedCorrections corrections_;
  Stats stats_;
  AmplitudeQueuePtr queue_ = std::make_shared<AmplitudeQueue>();
  // Does not own the widget; valid only as long as the pointer returned by open() is alive.
  FloatingWidget* widget_ = nullptr;
  std::vector<std::string> calls_;
};

TEST_F(FloatingWidgetTest, StartsAsAFramelessNeverFocusedCardWhereItWasPut) {
  auto widget = open();
  EXPECT_EQ(widget->size(), QSize(280, 80));
  EXPECT_EQ(widget->get_position(), std::make_pair(120, 140));
  EXPECT_NEAR(widget->windowOpacity(), 0.9, 0.01);
  const Qt::WindowFlags flags = widget->windowFlags();
  // Window types are overlapping bit patterns in one masked field, not separate flags.
  // testFlag(Qt::Window) would hold for a Qt::Tool as well, so the masked value is compared whole.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowDoesNotAcceptFocus, Qt::WindowStaysOnTopHint}) {
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  }
  EXPECT_TRUE(widget->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(widget->status_label()->text(), "Ready");
  EXPECT_EQ(widget->title_label()->text(), "Talvix");
  // Either answer will do: the badge was hidden explicitly, or it would not show even with the
  // widget on screen.
  EXPECT_TRUE(widget->demo_badge()->isHidden() || !widget->demo_badge()->isVisibleTo(widget.get()));
  EXPECT_EQ(widget->theme_button()->text(), "\u2600");
  EXPECT_EQ(widget->expand_button()->text(), "\u25BE");
  EXPECT_FALSE(widget->hint_label()->isVisibleTo(widget.get()));
  EXPECT_FALSE(widget->transcript_panel()->isVisibleTo(widget.get()));
  EXPECT_TRUE(widget->spectrum()->is_compact());
  EXPECT_EQ(widget->indicator()->cursor().shape(), Qt::PointingHandCursor);

  // The card: see-through outside its rounded corners, a border in the accent, the title strip
  // on the surface colour, the body on the background.
  const QImage picture = widget->grab().toImage();
  // The second point is at half of the 80 pixel height, far from any corner, and is still
  // transparent. The card is thus inset from the window's edge, and its border is found further
  // in, at x = 4.
  EXPECT_EQ(picture.pixelColor(1, 1).alpha(), 0);
  EXPECT_EQ(picture.pixelColor(1, 40).alpha(), 0);
  EXPECT_EQ(picture.pixelColor(4, 40), QColor("#a855f7"));
  EXPECT_EQ(picture.pixelColor(100, 12), QColor("#1a1a30"));
  EXPECT_EQ(picture.pixelColor(100, 72), QColor("#0f0f1a"));
}

TEST_F(FloatingWidgetTest, APlaceOffTheScreenIsBroughtBackWhollyOntoIt) {
  // The available geometry leaves out space reserved for panels and docks, so a widget hidden
  // behind one would fail too.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The widget is 280 wide, so at x = -279 it spans -279 to 0 and shows one column on a screen
  // that starts at 0. Overlapping the screen is not enough; the whole window has to be inside.
  const std::pair<int, int> saved_places[] = {
      {5000, -3000},                        // a screen that is no longer there
      {area.right() - 10, area.bottom() - 10},  // mostly past the corner
      {-279, 100},                          // one pixel showing
  };
  for (const auto& place : saved_places) {
    SCOPED_TRACE(std::to_string(place.first) + "," + std::to_string(place.second));
    auto widget = open({}, "ctrl+shift+space", place);
    EXPECT_TRUE(area.contains(widget->frameGeometry())) << widget->frameGeometry().x() << "," << widget->frameGeometry().y();
    // When the screens change, a window left outside them comes back too.
    widget->move(place.first, place.second);
    // Called directly, since no screen is really added or removed here.
    widget->_keep_on_screen();
    EXPECT_TRUE(area.contains(widget->geometry()));
  }
}

// One widget goes through the cases in sequence, so they also check that nothing is left of the
// case before. Cleaning follows a Transcribing with a detail, for example, and must show its own
// label again.
TEST_F(FloatingWidgetTest, EachStateHasItsLabelOrItsDetailAndOnlyRecordingRunsTheSpectrum) {
  auto widget = open();
  struct Case {
    State state;
    const char* detail;
    const char* text;
  };
  const Case cases[] = {
      {State::Recording, "", "Recording\u2026"},
      {State::Transcribing, "", "Transcribing\u2026"},
      {State::Transcribing, "Downloading model\u2026 (~1 min)", "Downloading model\u2026 (~1 min)"},
      {State::Cleaning, "", "Cleaning\u2026"},
      {State::Done, "", "Done!"},
      {State::Done, "Copied \u2014 not typed", "Copied \u2014 not typed"},
      {State::Error, "", "Error"},
      {State::Error, "Model not downloaded \u2014 click to download", "Model not downloaded \u2014 click to download"},
      {State::Idle, "Nothing detected", "Nothing detected"},
      {State::Idle, "", "Ready"},
  };
  for (const auto& [state, detail, text] : cases) {
    widget->set_state(state, detail);
    // status_text() is compared instead of the strip's label, because a long detail is not put
    // into that label: for the download message the strip says just "Error".
    EXPECT_EQ(widget->status_text(), QString::fromUtf8(text));
    EXPECT_EQ(widget->indicator()->state(), state);
    EXPECT_EQ(widget->spectrum()->is_active(), state == State::Recording) << text;
  }
}

// The title strip has room for a few words; a longer message is shown whole in the spectrum's
// place, beside the status circle it asks the user to click, until recording starts.
TEST_F(FloatingWidgetTest, AMessageTooLongForTheStripIsShownWholeBelowIt) {
  auto widget = open();
  const QString long_message = QString::fromUtf8("Model not downloaded \u2014 click to download");
  widget->set_state(State::Error, long_message.toStdString());
  EXPECT_EQ(widget->status_text(), long_message);
  EXPECT_EQ(widget->status_label()->text(), "Error");
  EXPECT_FALSE(widget->spectrum()->isVisible());
  // The message is looked up by its text and visibility among the child labels, so the test does
  // not depend on which label carries it.
  QLabel* message = nullptr;
  for (QLabel* label : widget->findChildren<QLabel*>()) {
    if (label->text() == long_message && label->isVisible()) message = label;
  }
  ASSERT_NE(message, nullptr);
  // With word wrap, boundingRect() lays the text out within the label's own rectangle and returns
  // the space it needs. If either that width or that height exceeded the label's, part of the
  // message would be cut off.
  EXPECT_GE(message->width(), message->fontMetrics().boundingRect(message->rect(), Qt::TextWordWrap, long_message).width());
  EXPECT_LE(message->fontMetrics().boundingRect(message->rect(), Qt::TextWordWrap, long_message).height(), message->height());

  widget->set_state(State::Recording);
  EXPECT_TRUE(widget->spectrum()->isVisible());
  EXPECT_EQ(widget->status_label()->text(), QString::fromUtf8("Recording\u2026"));
  // This detail is short enough for the strip, so the spectrum keeps its place.
  widget->set_state(State::Idle, "Nothing detected");
  EXPECT_EQ(widget->status_label()->text(), "Nothing detected");
  EXPECT_TRUE(widget->spectrum()->isVisible());
}

// show_failure_reason() replaces the text of the error set just before it. The next set_state()
// must drop the reason, or it would stand beside a state it has nothing to do with.
TEST_F(FloatingWidgetTest, AFailureReasonShowsUntilTheNextState) {
  auto widget = open();
  widget->set_state(State::Error, "Model load failed: cannot reach the model server");
  widget->show_failure_reason("No network \u2014 click to retry");
  EXPECT_EQ(widget->status_text(), QString::fromUtf8("No network \u2014 click to retry"));
  widget->set_state(State::Transcribing);
  EXPECT_EQ(widget->status_label()->text(), QString::fromUtf8("Transcribing\u2026"));
}

// During an acknowledgement set_state() still reaches the indicator and the spectrum at once; the
// label alone is held back. The state set last is kept and its text shown when the acknowledgement
// ends.
TEST_F(FloatingWidgetTest, AnAcknowledgementHoldsTheLabelThenTheLastStateShowsAgain) {
  auto widget = open();
  widget->show_terminal_ack("Accepted r1");
  widget->set_state(State::Recording);
  EXPECT_EQ(widget->status_label()->text(), "Accepted r1");
  EXPECT_EQ(widget->indicator()->state(), State::Recording);
  EXPECT_TRUE(widget->spectrum()->is_active());
  // Arrives while the first acknowledgement is still up, so this text has to be remembered and not
  // displayed yet.
  widget->set_state(State::Done, "Copied \u2014 not typed");

  // A second one replaces the text; when it ends, the last state is shown again in full.
  widget->show_terminal_ack("Queued", 20);
  EXPECT_EQ(widget->status_label()->text(), "Queued");
  EXPECT_TRUE(widget->terminal_ack_active());
  // qWaitFor() runs the event loop between its checks, which the widget needs in order to end the
  // acknowledgement by itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !widget->terminal_ack_active(); }));
  EXPECT_EQ(widget->status_text(), QString::fromUtf8("Copied \u2014 not typed"));
  // The restored state includes the indicator's flash for Done, not just the text.
  EXPECT_TRUE(widget->indicator()->done_flash_pending());
}

// Expanding goes through the direct call and collapsing through a click on the button, so both
// ways in are covered. The height grows by 200, from 80 to 280, while the top left corner stays
// where the user put it.
TEST_F(FloatingWidgetTest, ExpandingShowsTheHintAndTheListAndKeepsThePosition) {
  auto widget = open();
  widget->move(300, 200);
  widget->_toggle_expanded();
  EXPECT_TRUE(widget->expanded());
  EXPECT_EQ(widget->size(), QSize(280, 280));
  EXPECT_EQ(widget->pos(), QPoint(300, 200));
  EXPECT_EQ(widget->expand_button()->text(), "\u25B4");
  EXPECT_TRUE(widget->hint_label()->isVisible());
  EXPECT_EQ(widget->hint_label()->text(), "[ CTRL + SHIFT + SPACE ]  or click to record");
  EXPECT_TRUE(widget->transcript_panel()->isVisible());
  // The hint takes its share of the added 200 pixels too; the list must get the greater part.
  EXPECT_GT(widget->transcript_panel()->height(), 150);

  click(widget->expand_button(), QPoint(5, 5));
  EXPECT_FALSE(widget->expanded());
  EXPECT_EQ(widget->size(), QSize(280, 80));
  EXPECT_EQ(widget->expand_button()->text(), "\u25BE");
  EXPECT_FALSE(widget->hint_label()->isVisible());
}

// hint_text() is a free function and needs neither the fixture nor a window. An empty hotkey
// yields the placeholder word instead of empty brackets.
TEST(FloatingWidgetHintTest, ShowsTheHotkeyInCapitalsOrTheWordHotkey) {
  EXPECT_EQ(hint_text("ctrl+shift+space"), "[ CTRL + SHIFT + SPACE ]  or click to record");
  EXPECT_EQ(hint_text("alt+d"), "[ ALT + D ]  or click to record");
  EXPECT_EQ(hint_text(""), "[ hotkey ]  or click to record");
}

TEST_F(FloatingWidgetTest, TheBannerShowsOnceAndClosingItReportsItsVersion) {
  auto widget = open();
  LogCapture log("talvix.ui.widget");
  widget->show_update_banner({.latest_version = "1.2.0", .download_url = "https://example.org/get"});
  // Ignored, because a banner is already up. The log is compared as a whole below, so a second
  // line for 9.9.9 would fail the test.
  widget->show_update_banner({.latest_version = "9.9.9"});
  ASSERT_NE(widget->update_banner(), nullptr);
  EXPECT_EQ(widget->update_banner()->version(), "1.2.0");
  EXPECT_EQ(widget->update_banner()->message_label()->text(), "v1.2.0 available \u2014 ");
  EXPECT_EQ(widget->update_banner()->link_label()->text(), "click here");
  EXPECT_EQ(log.text(), "[info] Update banner shown: 1.2.0\n");
  // The banner adds 28 pixels in both shapes: 80 + 28 = 108 collapsed and 280 + 28 = 308 expanded.
  EXPECT_EQ(widget->height(), 108);
  widget->_toggle_expanded();
  EXPECT_EQ(widget->height(), 308);
  widget->_toggle_expanded();
  EXPECT_EQ(widget->height(), 108);

  click(widget->update_banner()->close_button(), QPoint(5, 5));
  EXPECT_EQ(widget->update_banner(), nullptr);
  EXPECT_EQ(widget->height(), 80);
  EXPECT_THAT(calls_, ElementsAre("dismiss 1.2.0"));

  // A banner without a version closes without telling anyone.
  widget->show_update_banner({});
  widget->_dismiss_update_banner();
  // The list still holds the one entry from the first banner, so the empty version was not
  // reported.
  EXPECT_THAT(calls_, ElementsAre("dismiss 1.2.0"));
}

TEST_F(FloatingWidgetTest, TheBannerOpensTheDemoPageOrTheDownloadInTheBrowser) {
  // The demo page's address is this value with "/demo" added, as the expected list at the end
  // shows.
  ScopedEnv website("TALVIX_WEBSITE", "https://talvix.example");
  UrlCatcher browser;
  // https addresses now go to the catcher's "open" slot within this process, and no real browser
  // starts.
  QDesktopServices::setUrlHandler("https", &browser, "open");
  auto widget = open();
  widget->show_update_banner({.latest_version = "1.2.0", .download_url = "https://example.org/get"});
  UpdateBanner* banner = widget->update_banner();
  click(banner->link_label());
  click(banner->message_label());
  // A point 40 pixels in from the right edge is used for the banner's own background, and the
  // event is sent to the banner itself, not to one of its labels.
  click(banner, QPoint(banner->width() - 40, 10));
  widget->_dismiss_update_banner();
  // Without a download address the background leads nowhere.
  widget->show_update_banner({.latest_version = "1.3.0"});
  click(widget->update_banner(), QPoint(widget->update_banner()->width() - 40, 10));
  // The handler is registered for the whole application, so it is removed before other tests run.
  QDesktopServices::unsetUrlHandler("https");
  // Four clicks were made and two addresses are expected, the demo page before the download. The
  // click on the 1.3.0 banner must add nothing.
  EXPECT_THAT(browser.opened, ElementsAre("https://talvix.example/demo", "https://example.org/get"));
}

TEST_F(FloatingWidgetTest, TheThemeButtonSwitchesThePaletteAndReportsIt) {
  auto widget = open();
  QSignalSpy restyled(widget.get(), &FloatingWidget::theme_applied);
  widget->_toggle_expanded();  // rows exist only in the open list
  widget->add_transcript("one two three", 1.5);
  ASSERT_EQ(widget->transcript_panel()->row_count(), 1);
  // The count comes from the text: add_transcript() was given the words and a second value of 1.5,
  // but no number of words.
  EXPECT_EQ(widget->transcript_panel()->row(0)->entry().word_count, 3);

  click(widget->theme_button(), QPoint(5, 5));
  EXPECT_FALSE(theme::is_dark());
  EXPECT_THAT(calls_, ElementsAre("theme light"));
  EXPECT_EQ(restyled.count(), 1);
  EXPECT_EQ(widget->theme_button()->text(), "\U0001F319");
  EXPECT_EQ(widget->theme_button()->glyph_color(), QColor("#555570"));
  EXPECT_EQ(widget->status_label()->palette().color(QPalette::WindowText), QColor("#1a1a2e"));
  // The same point that shows #0f0f1a in the dark palette. It proves that the card is repainted,
  // not just that the labels have new colours.
  EXPECT_EQ(widget->grab().toImage().pixelColor(100, 72), QColor("#f0f0f5"));

  // The palette that is current already: nothing happens, nothing is rebuilt or reported.
  TranscriptRow* row = widget->transcript_panel()->row(0);
  widget->apply_theme("light");
  // The same row object must still be in the list; rebuilding the list would have replaced it.
  EXPECT_EQ(widget->transcript_panel()->row(0), row);
  EXPECT_EQ(restyled.count(), 1);
  EXPECT_THAT(calls_, ElementsAre("theme light"));
}

TEST_F(FloatingWidgetTest, ANewAccentReachesTheBorderTheBadgeTheBannerAndTheButtons) {
  // The flag is set in the config, and open() copies it into the widget's options.
  auto widget = open(Config{.demo_mode = true});
  EXPECT_TRUE(widget->demo_badge()->isVisible());
  widget->show_update_banner({.latest_version = "1.2.0"});
  QSignalSpy restyled(widget.get(), &FloatingWidget::accent_applied);
  // set_accent() changes the shared value; the widget takes it up when apply_accent() is called.
  theme::set_accent("#22c55e");
  widget->apply_accent();
  EXPECT_EQ(restyled.count(), 1);
  EXPECT_THAT(widget->demo_badge()->styleSheet().toStdString(), HasSubstr("#22c55e"));
  EXPECT_EQ(widget->expand_button()->hover_color(), QColor("#22c55e"));
  EXPECT_EQ(widget->update_banner()->close_button()->hover_color(), QColor("#22c55e"));
  const QImage picture = widget->grab().toImage();
  EXPECT_EQ(picture.pixelColor(4, 40), QColor("#22c55e"));
  // The picture is of the whole widget, so the banner's point has to be mapped into the widget's
  // coordinates. At y = 3 it lies near the banner's top edge, where its background colour can be
  // sampled.
  const QPoint in_banner = widget->update_banner()->mapTo(widget.get(), QPoint(widget->update_banner()->width() - 40, 3));
  EXPECT_EQ(picture.pixelColor(in_banner), QColor("#22c55e"));

  widget->set_demo_mode(false);
  EXPECT_FALSE(widget->demo_badge()->isVisible());
}

// Presses are sent without releases, so dictation toggles on the press. The right button goes
// first and must leave no entry: one "toggle" is expected from two presses.
TEST_F(FloatingWidgetTest, TheStatusCircleStartsAndStopsDictationWithTheLeftButton) {
  auto widget = open();
  press(widget->indicator(), Qt::RightButton);
  press(widget->indicator());
  EXPECT_THAT(calls_, ElementsAre("toggle"));
}

TEST_F(FloatingWidgetTest, TheTitleStripAndItsTitleDragTheWindowItsOtherControlsDoNot) {
  auto widget = open();
  QWidget* handle = widget->drag_handle();
  const QPoint start = widget->pos();
  const QPoint empty(handle->width() / 2 - 20, 10);
  // Guards the chosen point. If a child covered it, a real press there would go to that child and
  // not to the strip.
  ASSERT_EQ(handle->childAt(empty), nullptr);

  struct Case {
    QWidget* grip;
    bool drags;
  };
  for (const Case& test : {Case{handle, true}, Case{widget->title_label(), true}, Case{widget->status_label(), false}}) {
    widget->move(start);
    const QPoint at = test.grip == handle ? empty : QPoint(3, 3);
    // The grip moves along with the window, so positions within it say little about the pointer's
    // travel. The moves are given in screen coordinates, measured from this point.
    const QPoint screen = test.grip->mapToGlobal(at);
    send_mouse(test.grip, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // The pointer moves on the screen; the window follows it.
    send_mouse(test.grip, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, screen + QPoint(40, 25));
    // Both offsets count from the press, not from the previous move. The window has to end at (70,
    // 30) from its start; adding up the two moves would wrongly give (110, 55).
    send_mouse(test.grip, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, screen + QPoint(70, 30));
    send_mouse(test.grip, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, screen + QPoint(70, 30));
    EXPECT_EQ(widget->pos(), test.drags ? start + QPoint(70, 30) : start) << test.grip->metaObject()->className();
    EXPECT_EQ(widget->size(), QSize(280, 80));
  }
}

TEST_F(FloatingWidgetTest, RightClicksOpenTheMenuExceptOnATranscriptRow) {
  auto widget = open();
  widget->add_transcript("hello there");
  // Rows exist only while the list is open, and the row's own menu is tested below.
  widget->_toggle_expanded();
  for (QWidget* target : std::initializer_list<QWidget*>{widget->drag_handle(), widget->indicator(), widget->spectrum(),
                                                         widget->status_label(), widget.get()}) {
    right_click(target);
    ASSERT_NE(widget->open_menu(), nullptr) << target->metaObject()->className();
    EXPECT_TRUE(widget->open_menu()->isVisible());
    widget->open_menu()->close();
    // Lets the closing finish, so that the next right click is judged by a menu of its own.
    QApplication::processEvents();
  }
  // A scroll area receives its mouse events through its viewport, so the click is sent there, as a
  // real one would be.
  right_click(widget->transcript_panel()->row(0)->text_box()->viewport());
  // The widget's menu stays closed because the row answers the click with its own menu.
  EXPECT_EQ(widget->open_menu(), nullptr);
  ASSERT_NE(widget->transcript_panel()->open_row_menu(), nullptr);
  widget->transcript_panel()->open_row_menu()->close();
}

TEST_F(FloatingWidgetTest, TheMenuOffersSettingsOnlyOnceThereIsAWayToOpenThem) {
  auto widget = open();
  WidgetMenu* menu = widget->_show_menu(QPoint(400, 300));
  EXPECT_THAT(menu->item_texts(), ElementsAre("About", "Quit"));
  EXPECT_EQ(menu->pos(), QPoint(400, 300));
  EXPECT_TRUE(menu->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(menu->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  int opened = 0;
  widget->set_settings_opener([&] { ++opened; });
  // Opening the menu again closes the first one.
  QPointer<WidgetMenu> first(menu);
  menu = widget->_show_menu(QPoint(400, 300));
  QApplication::processEvents();
  // A plain processEvents() may leave deferred deletions waiting, so they are sent explicitly. The
  // QPointer turns null once the first menu is really destroyed, not merely hidden.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_THAT(menu->item_texts(), ElementsAre("Settings\u2026", "About", "Quit"));
  click(menu->item("Settings\u2026"), QPoint(5, 5));
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(FloatingWidgetTest, APressElsewhereInTheProgramClosesTheMenuAndStillArrives) {
  auto widget = open();
  widget->_show_menu(QPoint(400, 300));
  // The press is aimed at the indicator and not at the menu, so the menu has to notice events
  // meant for other widgets without swallowing them.
  press(widget->indicator());
  // A menu that is already gone and one that is merely hidden both count as closed.
  EXPECT_FALSE(widget->open_menu() && widget->open_menu()->isVisible());
  EXPECT_THAT(calls_, ElementsAre("toggle"));
}

TEST_F(FloatingWidgetTest, AboutShowsTheVersionAndQuitHandsOverBeforeTheWindowGoes) {
  auto widget = open();
  WidgetMenu* menu = widget->_show_menu(QPoint(400, 300));
  click(menu->item("About"), QPoint(5, 5));
  // The click has returned and the box exists, so About must not wait for its answer in a nested
  // event loop. The box is found as a child of the widget.
  auto* box = widget->findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Talvix");
  EXPECT_EQ(box->text(),
            "Talvix\nVersion 0.3.2 (build dev)\n\nPress the hotkey to record, transcribe, and inject text into any "
            "focused input field.");
  box->close();

  widget->move(210, 90);
  menu = widget->_show_menu(QPoint(400, 300));
  click(menu->item("Quit"), QPoint(5, 5));
  // on_quit reads the position while it runs, so the 210 shows that the widget still exists and is
  // in place when the handler is called.
  EXPECT_THAT(calls_, ElementsAre("quit at 210"));
  EXPECT_FALSE(widget->isVisible());
}

TEST_F(FloatingWidgetTest, AWindowManagersCloseRequestQuitsLikeTheMenu) {
  auto widget = open();
  widget->move(230, 90);
  widget->close();
  // By now the widget has quit through close(). A second request must not call on_quit again, so a
  // single entry is expected.
  widget->_quit();
  EXPECT_THAT(calls_, ElementsAre("quit at 230"));
  EXPECT_FALSE(widget->isVisible());
}

// The inner block destroys the first widget before the second is opened with another config.
TEST_F(FloatingWidgetTest, TheTopmostReassertRunsOnlyWhileTheWidgetIsToStayOnTop) {
  {
    auto widget = open();
    EXPECT_TRUE(widget->topmost_reassert_pending());
    // Called by hand instead of waiting for its turn. While the setting is on, the call schedules
    // the next one, so the cycle keeps itself going.
    widget->_reassert_topmost();
    EXPECT_TRUE(widget->topmost_reassert_pending());
    // Asks the native window, not the QWidget, whose flags could differ from what is in effect.
    EXPECT_TRUE(widget->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

    // The user turned it off: the next re-assert ends the cycle.
    config_.update([](Config& live) { live.always_on_top = false; });
    widget->_reassert_topmost();
    EXPECT_FALSE(widget->topmost_reassert_pending());
    // Ending the cycle and clearing the window flag are separate steps; this call does the second.
    widget->set_always_on_top(false);
    EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a window when its flags are changed, so it has to be shown again afterwards.
    EXPECT_TRUE(widget->isVisible());
  }
  auto widget = open(Config{.always_on_top = false});
  EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(widget->topmost_reassert_pending());
  EXPECT_FALSE(widget->_show_menu(QPoint(10, 10))->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // The config is changed before the call because the re-assert cycle reads it: with the old value
  // still there, the cycle would end at its next turn.
  config_.update([](Config& live) { live.always_on_top = true; });
  widget->set_always_on_top(true);
  EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(widget->topmost_reassert_pending());
}

TEST_F(FloatingWidgetTest, PlatformHintsComeOnceAndTheCornersAgainAfterEveryResize) {
  auto widget = open();
  RecordingWindowManager manager;
  widget->apply_platform_hints(manager);
  widget->_toggle_expanded();
  widget->show_update_banner({.latest_version = "1.2.0"});
  // The heights follow the three steps: 80 when the hints are applied, 280 after expanding, 308
  // with the 28 pixel banner. The focus hint must not be repeated on a resize.
  EXPECT_THAT(manager.calls,
              ElementsAre("no_focus_steal", "rounded_corners 15 80", "rounded_corners 15 280", "rounded_corners 15 308"));
}

// The widget never takes the keyboard focus, so when the correction dialog (which does) goes,
// the focus must go back to the window the user was typing in, however the dialog ends.
TEST_F(FloatingWidgetTest, TheFocusGoesBackWhereItWasWhenTheCorrectionDialogCloses) {
  auto widget = open();
  RecordingWindowManager manager;
  manager.focused = 4242;
  widget->apply_platform_hints(manager);
  using End = void (*)(CorrectionDialog&);
  // The lambdas capture nothing and so convert to plain function pointers. Saving needs a
  // replacement first, here "brown" for "brwn"; the other two endings leave the field alone.
  const std::pair<const char*, End> endings[] = {
      {"saved", [](CorrectionDialog& dialog) {
         dialog.right_field()->setText(QStringLiteral("brown"));
         dialog._save();
       }},
      {"cancelled", [](CorrectionDialog& dialog) { dialog.cancel_button()->click(); }},
      {"closed by the window manager", [](CorrectionDialog& dialog) { dialog.close(); }},
  };
  for (const auto& [how, end] : endings) {
    SCOPED_TRACE(how);
    // Without this, entries from the previous ending would remain and the exact lists below would
    // not match.
    manager.calls.clear();
    CorrectionDialog* dialog = widget->transcript_panel()->_open_correction_dialog(QStringLiteral("brwn"));
    // The active window must be asked for while the dialog opens; once the dialog has the focus,
    // the user's window could no longer be found this way.
    EXPECT_THAT(manager.calls, ElementsAre("active_window"));
    end(*dialog);
    EXPECT_THAT(manager.calls, ElementsAre("active_window", "activate 4242"));
  }
}

}  // namespace
}  // namespace talvix::ui

