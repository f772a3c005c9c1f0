// The floating widget against Xvfb and openbox: clicking any part of it leaves the keyboard
// focus in the application being dictated into, its card is cut to its rounded shape when no
// compositing manager runs, it stays a topmost utility window, and Quit ends the event loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include "core/records/config.h"
#include "core/records/stats.h"
#include "platform/x11/platform.h"
#include "ui/components/glyph_button.h"
#include "ui/components/status_indicator.h"
#include "ui/components/transcript_panel.h"
#include "ui/components/update_banner.h"
#include "ui/widget.h"
#include "ui/widget_menu.h"
#include "screen_position.h"
#include "x11_support.h"

// Last: Xlib's macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvix::ui {
namespace {

using ::testing::Contains;
using talvix::testing::atom_property;
using talvix::testing::click_at;
using talvix::testing::screen_pixel;
using talvix::testing::screen_position;
using talvix::testing::settle;
using talvix::testing::TempDir;
using talvix::testing::TextTarget;
using talvix::testing::wait_until;
using talvix::testing::xdotool;

QPoint centre_of(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// Claims the selection by which a compositing manager announces itself, as one would.
class CompositorStandIn {
 public:
  CompositorStandIn() : display_(XOpenDisplay(nullptr)) {
    const Window owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(display_, False);
  }
  // Closing the connection gives the selection up.
  ~CompositorStandIn() { XCloseDisplay(display_); }
  CompositorStandIn(const CompositorStandIn&) = delete;
  CompositorStandIn& operator=(const CompositorStandIn&) = delete;

 private:
  Display* display_;
};

class FloatingWidgetX11Test : public ::testing::Test {
 protected:
  // Shown and given the platform hints as the controller does once the event loop runs.
  std::unique_ptr<FloatingWidget> show_widget() {
    FloatingWidget::Options options{
        .position = {700, 500},
        .opacity = 1.0,
        .history_dir = dir_.path(),
        .on_quit =
            [this] {
              ++quits_;
              QCoreApplication::quit();  // as the controller does once its background work stopped
            },
        .on_inject = [this](const std::string& text) {
          if (before_typing_) before_typing_();
          if (type_for_real_) platform::LinuxTextInjector().inject(text);
          else injected_.push_back(text);
        },
        .on_toggle = [this] { ++toggles_; },
    };
    auto widget = std::make_unique<FloatingWidget>(config_, corrections_, stats_, std::move(options));
    QSignalSpy loaded(widget->transcript_panel(), &TranscriptPanel::history_loaded);
    EXPECT_TRUE(loaded.wait(30000));
    widget->show();
    manager_.apply_always_on_top(widget.get());
    widget->apply_platform_hints(manager_);
    EXPECT_TRUE(wait_until([&] { return widget->windowHandle() && widget->windowHandle()->isExposed(); }));
    EXPECT_TRUE(wait_until([&] { return screen_position(*widget) == QPoint(700, 500); }));
    EXPECT_EQ(widget->pos(), QPoint(700, 500));
    settle();
    return widget;
  }

  TempDir dir_;
  LiveConfig config_;
  SharedCorrections corrections_;
  Stats stats_;
  platform::LinuxWindowManager manager_;
  int toggles_ = 0;
  int quits_ = 0;
  bool type_for_real_ = false;  // transcripts go to the real injector, as in the program
  std::function<void()> before_typing_;
  std::vector<std::string> injected_;
};

// Typing a transcript again from its row, with the real injector: the text is typed into the
// focused application while the widget goes on serving the user, and nothing the click started
// from (the row, its menu) is used after the widget let go of it.
class TranscriptReinjectX11Test : public FloatingWidgetX11Test {
 protected:
  std::unique_ptr<FloatingWidget> widget_with_transcripts() {
    type_for_real_ = true;
    auto widget = show_widget();
    // The tick is on no key: the text goes the slower way, through the clipboard.
    widget->add_transcript("the clicked transcript ✓", 1.0);
    widget->_toggle_expanded();
    EXPECT_TRUE(wait_until([&] { return widget->transcript_panel()->row_count() == 1; }));
    settle();
    return widget;
  }
};

TEST_F(TranscriptReinjectX11Test, FromTheRowMenu) {
  TextTarget target;
  auto widget = widget_with_transcripts();
  TranscriptPanel* panel = widget->transcript_panel();
  ASSERT_TRUE(click_at(centre_of(panel->row(0)->text_box()->viewport()), 3));
  ASSERT_TRUE(wait_until([&] { return panel->open_row_menu() && panel->open_row_menu()->isVisible(); }));
  settle();
  QMenu* menu = panel->open_row_menu();
  ASSERT_EQ(menu->actions().at(0)->text(), "Type again");
  ASSERT_TRUE(click_at(menu->mapToGlobal(menu->actionGeometry(menu->actions().at(0)).center())));
  EXPECT_EQ(target.wait_for_text("the clicked transcript ✓"), "the clicked transcript ✓");
  EXPECT_TRUE(wait_until([&] { return !panel->open_row_menu(); })) << "the menu was not closed and deleted";
}

TEST_F(TranscriptReinjectX11Test, ByClickWhileANewTranscriptRebuildsTheList) {
  TextTarget target;
  auto widget = widget_with_transcripts();
  // A dictation ends while the click's text is being pasted: the rows are rebuilt meanwhile.
  before_typing_ = [&] {
    QTimer::singleShot(0, widget.get(), [&] { widget->add_transcript("a newer transcript", 1.0); });
  };
  ASSERT_TRUE(click_at(centre_of(widget->transcript_panel()->row(0)->text_box()->viewport())));
  EXPECT_EQ(target.wait_for_text("the clicked transcript ✓"), "the clicked transcript ✓");
  EXPECT_TRUE(wait_until([&] { return widget->transcript_panel()->row_count() == 2; }));
}


TEST_F(FloatingWidgetX11Test, ClickingAnyPartLeavesTheKeyboardFocusInTheTargetApplication) {
  TextTarget target;
  auto widget = show_widget();
  widget->add_transcript("hello from the history");

  ASSERT_TRUE(click_at(centre_of(widget->indicator())));
  EXPECT_TRUE(wait_until([&] { return toggles_ == 1; }));
  ASSERT_TRUE(click_at(centre_of(widget->expand_button())));
  ASSERT_TRUE(wait_until([&] { return widget->expanded() && widget->transcript_panel()->isVisible(); }));
  settle();
  EXPECT_EQ(screen_position(*widget), QPoint(700, 500));
  ASSERT_TRUE(click_at(centre_of(widget->transcript_panel()->row(0)->text_box())));
  EXPECT_TRUE(wait_until([&] { return injected_.size() == 1; }));

  // Dragging by the title strip.
  const QPoint grip = widget->drag_handle()->mapToGlobal(QPoint(widget->drag_handle()->width() / 2 - 20, 10));
  const QString x = QString::number(grip.x()), y = QString::number(grip.y());
  ASSERT_TRUE(xdotool({"mousemove", x, y, "mousedown", "1", "mousemove", QString::number(grip.x() + 30),
                       QString::number(grip.y() + 20), "mousemove", QString::number(grip.x() + 60),
                       QString::number(grip.y() + 40), "mouseup", "1"}));
  EXPECT_TRUE(wait_until([&] { return screen_position(*widget) == QPoint(760, 540); }));
  EXPECT_EQ(widget->get_position(), std::make_pair(760, 540));

  // The menu, closed again by a click on the status circle, which still starts dictating.
  ASSERT_TRUE(click_at(centre_of(widget->drag_handle()), 3));
  ASSERT_TRUE(wait_until([&] { return widget->open_menu() && widget->open_menu()->isVisible(); }));
  settle();
  ASSERT_TRUE(click_at(centre_of(widget->indicator())));
  EXPECT_TRUE(wait_until([&] { return !widget->open_menu() && toggles_ == 2; }));

  widget->show_update_banner({.latest_version = "1.2.0"});
  settle();
  ASSERT_TRUE(click_at(centre_of(widget->update_banner()->close_button())));
  EXPECT_TRUE(wait_until([&] { return widget->update_banner() == nullptr; }));

  settle(std::chrono::milliseconds(500));
  EXPECT_TRUE(target.has_focus());
  EXPECT_EQ(target.focus_losses(), 0);
  ASSERT_TRUE(xdotool({"type", "--delay", "20", "still here"}));
  EXPECT_EQ(target.wait_for_text("still here"), "still here");
}

TEST_F(FloatingWidgetX11Test, WithoutACompositorTheWindowIsCutToTheRoundedCard) {
  // Something of a known colour behind the widget's corners.
  QWidget backdrop;
  backdrop.setGeometry(650, 450, 400, 300);
  QPalette magenta = backdrop.palette();
  magenta.setColor(QPalette::Window, QColor("#ff00ff"));
  backdrop.setPalette(magenta);
  backdrop.setAutoFillBackground(true);
  backdrop.show();
  ASSERT_TRUE(wait_until([] { return screen_pixel(QPoint(660, 460)) == QColor("#ff00ff"); }));

  auto widget = show_widget();
  const QPoint origin(700, 500);
  EXPECT_FALSE(widget->mask().isEmpty());
  struct Spot {
    QPoint at;
    const char* colour;
  };
  const Spot spots[] = {
      {{100, 12}, "#1a1a30"},  // the title strip
      {{100, 72}, "#0f0f1a"},  // the card's body
      {{4, 40}, "#a855f7"},    // its border
      {{1, 1}, "#ff00ff"},     // the window's corner
      {{5, 5}, "#ff00ff"},     // outside the card's rounded corner
      {{1, 40}, "#ff00ff"},    // the margin around the card
      {{278, 78}, "#ff00ff"},
  };
  for (const Spot& spot : spots) {
    EXPECT_TRUE(wait_until([&] { return screen_pixel(origin + spot.at) == QColor(spot.colour); }))
        << spot.at.x() << "," << spot.at.y() << " shows " << screen_pixel(origin + spot.at).name().toStdString();
  }

  // With a compositing manager the see-through corners blend by themselves; the cut goes.
  {
    CompositorStandIn compositor;
    widget->_toggle_expanded();
    EXPECT_TRUE(widget->mask().isEmpty());
  }
  widget->_toggle_expanded();
  EXPECT_FALSE(widget->mask().isEmpty());
  EXPECT_TRUE(wait_until([&] { return screen_pixel(origin + QPoint(1, 1)) == QColor("#ff00ff"); }));
}

TEST_F(FloatingWidgetX11Test, StaysATopmostUtilityWindowThroughTheReassert) {
  auto widget = show_widget();
  const auto window = widget->winId();
  EXPECT_THAT(atom_property(window, "_NET_WM_WINDOW_TYPE"), Contains("_NET_WM_WINDOW_TYPE_UTILITY"));
  EXPECT_THAT(atom_property(window, "_NET_WM_STATE"), Contains("_NET_WM_STATE_ABOVE"));
  widget->_reassert_topmost();
  settle();
  EXPECT_THAT(atom_property(window, "_NET_WM_STATE"), Contains("_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(widget->isVisible());
}

TEST_F(FloatingWidgetX11Test, QuitFromTheMenuHandsOverToTheController) {
  auto widget = show_widget();
  // The user's clicks, while the event loop runs: a right click, then "Quit" once it shows.
  QTimer user;
  bool menu_clicked = false;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (!widget->open_menu()) {
      click_at(centre_of(widget->indicator()), 3);
    } else if (widget->open_menu()->isVisible() && !menu_clicked) {
      menu_clicked = true;
      click_at(centre_of(widget->open_menu()->item("Quit")));
    }
  });
  user.start(300);
  QTimer give_up;
  give_up.setSingleShot(true);
  QObject::connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  give_up.start(30000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(widget->isVisible());
}

}  // namespace
}  // namespace talvix::ui
