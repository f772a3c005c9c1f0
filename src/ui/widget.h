#pragma once
// The program's main window: a small frameless card that floats above the other windows and
// never takes the keyboard focus from the application being dictated into. It shows the
// pipeline's state (a label and the status indicator), the live spectrum while recording, an
// update banner when a newer version exists and, when expanded, the hotkey hint and the recent
// transcripts. Its right-click menu offers the settings (once there is a way to open them), the
// About box and Quit. UI thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/audio/spectrum_frame.h"
#include "core/dictation/state.h"
#include "core/services/updater.h"
#include "core/text/dictionary.h"
#include "ui/widget_menu.h"

class QLabel;
class QMessageBox;
class QSpacerItem;
class QStackedWidget;

namespace talvix {
struct Config;
class LiveConfig;
class Stats;
}  // namespace talvix

namespace talvix::platform {
class WindowManager;
}

namespace talvix::ui {

class GlyphButton;
class StatusIndicator;
class TranscriptPanel;
class UpdateBanner;
class WaveformDisplay;

class FloatingWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int TOPMOST_REASSERT_MS = 15000;
  static constexpr int ACK_DURATION_MS = 4000;
  static constexpr int BANNER_EXTRA_H = 28;
  static constexpr int CARD_MARGIN = 3;
  static constexpr int CARD_BORDER = 2;

  // Returns why the hotkey was refused ("" when it was not).
  using ConfigSaveFn = std::function<std::string(const Config& new_config, const CorrectionMap& new_corrections)>;

  struct Options {
    std::pair<int, int> position{50, 50};  // top-left corner on the screen
    double opacity = 0.92;                 // of the whole window, 0 to 1
    AmplitudeQueuePtr amplitude_queue;     // the recorder's spectrum frames
    std::string hotkey;                    // for the hint only
    bool demo_mode = false;                // DEMO badge at start
    std::filesystem::path history_dir;     // where history.json lives; empty: the user data dir

    // Called before the window goes, when the user chooses "Quit" (or the window manager closes
    // it); it then ends the event loop. Without it the loop ends at once.
    std::function<void()> on_quit;
    // Types a transcript again (row click, "Type again").
    std::function<void(std::string text)> on_inject;
    // After the user switched the palette with the title strip's button: "dark" or "light".
    std::function<void(const std::string& mode)> on_theme_change;
    // The settings window's save callback.
    ConfigSaveFn on_config_save;
    // From the transcript list's correction dialog.
    std::function<void(const std::string& wrong, const std::string& right)> on_add_correction;
    // A left-button press on the status indicator: start or stop dictating.
    std::function<void()> on_toggle;
    // The user closed the update banner of this version.
    std::function<void(const std::string& version)> on_update_dismiss;
  };

  // Builds the window (not yet shown) and arms the topmost re-assert. `config` is read for
  // always_on_top and history_max_entries; `config`, `corrections` and `stats` must outlive
  // the widget.
  FloatingWidget(LiveConfig& config, SharedCorrections& corrections, Stats& stats, Options options);

  // Operations of the controller.
  // Shows `state` (the label only when no acknowledgement is showing): `sub_text` in place of the
  // state's own label when there is one.
  void set_state(State state, const std::string& sub_text = {});
  void add_transcript(const std::string& text, double duration_secs = 0.0);
  // A few words after a failure, in place of the state's label until the next state comes.
  void show_failure_reason(const std::string& reason);
  // Puts `text` in the status label for `duration_ms`, then shows the last state again. A new
  // acknowledgement replaces the text and restarts the time.
  void show_terminal_ack(const std::string& text, int duration_ms = ACK_DURATION_MS);
  // Does nothing while a banner is shown.
  void show_update_banner(const updater::UpdateInfo& update_info);
  void set_demo_mode(bool enabled);
  // Restyles everything for "dark" or "light" unless that palette is current already. Never
  // calls on_theme_change.
  void apply_theme(const std::string& mode);
  // Restyles what shows the accent, after theme::set_accent.
  void apply_accent();
  void set_always_on_top(bool enabled);
  // Keeps `window_manager` (it must outlive the widget) and applies its focus and corner hints.
  void apply_platform_hints(platform::WindowManager& window_manager);
  // The window's top-left corner on the screen; valid while the window exists.
  std::pair<int, int> get_position();

  // What "Settings…" runs: build the settings window on first use (with this widget as its
  // parent and config(), corrections(), stats() and on_config_save()), later show and focus
  // it again. Without an opener the menu has no "Settings…" item.
  void set_settings_opener(std::function<void()> open_settings);
  LiveConfig& config() const { return config_; }
  SharedCorrections& corrections() const { return corrections_; }
  Stats& stats() const { return stats_; }
  const ConfigSaveFn& on_config_save() const { return options_.on_config_save; }

 signals:
  // After apply_theme changed the palette and after apply_accent: a settings window restyles
  // itself on these.
  void theme_applied();
  void accent_applied();

 public:
  // The parts, for the controller's tests and the screenshots.
  QLabel* title_label() const { return title_; }
  QLabel* demo_badge() const { return demo_badge_; }
  QLabel* status_label() const { return status_label_; }
  // What the status says: the strip's label, or the message shown in the spectrum's place.
  QString status_text() const;
  GlyphButton* theme_button() const { return theme_button_; }
  GlyphButton* expand_button() const { return expand_button_; }
  QLabel* hint_label() const { return hint_label_; }
  QWidget* drag_handle() const { return handle_; }
  StatusIndicator* indicator() const { return indicator_; }
  WaveformDisplay* spectrum() const { return spectrum_; }
  TranscriptPanel* transcript_panel() const { return panel_; }
  UpdateBanner* update_banner() const { return banner_; }
  WidgetMenu* open_menu() const { return menu_; }
  bool expanded() const { return expanded_; }
  bool terminal_ack_active() const { return ack_timer_.isActive(); }
  bool topmost_reassert_pending() const { return topmost_timer_.isActive(); }

  // The user's actions, as the controls run them.
  void _toggle_theme();
  void _show_status(const QString& text);
  void _toggle_expanded();
  void _dismiss_update_banner();
  WidgetMenu* _show_menu(QPoint global_pos);
  QMessageBox* _show_about();
  // Hands over to on_quit (which ends the event loop) and closes the window.
  void _quit();
  void _reassert_topmost();
  // Moves the window wholly onto the screen it is on, or the nearest, if it is not there.
  void _keep_on_screen();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _build_layout();
  void _restyle();
  void _resize_for_current_state();
  void _schedule_topmost_reassert();
  void _update_shape();
  void _confirm_position();
  void _follow_screen_changes();
  bool _always_on_top() const;
  QRectF _card_rect() const;

  LiveConfig& config_;
  SharedCorrections& corrections_;
  Stats& stats_;
  Options options_;
  std::function<void()> open_settings_;
  platform::WindowManager* window_manager_ = nullptr;

  bool expanded_ = false;
  bool recording_ = false;
  State last_state_ = State::Idle;
  std::string last_sub_text_;
  QPoint drag_offset_;
  bool dragging_ = false;
  bool quitting_ = false;
  std::optional<QPoint> confirm_position_;  // where the window was put, until it first shows

  QWidget* handle_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* badge_holder_ = nullptr;  // the badge and the gap after it
  QLabel* demo_badge_ = nullptr;
  QLabel* status_label_ = nullptr;
  GlyphButton* theme_button_ = nullptr;
  GlyphButton* expand_button_ = nullptr;
  StatusIndicator* indicator_ = nullptr;
  WaveformDisplay* spectrum_ = nullptr;
  QSpacerItem* strip_space_ = nullptr;  // the title strip's free space, which a status may fill
  QStackedWidget* main_view_ = nullptr;  // the spectrum, or a message too long for the strip
  QLabel* message_label_ = nullptr;
  QWidget* hint_row_ = nullptr;
  QLabel* hint_label_ = nullptr;
  QWidget* banner_row_ = nullptr;
  UpdateBanner* banner_ = nullptr;
  QWidget* panel_row_ = nullptr;
  TranscriptPanel* panel_ = nullptr;
  QPointer<WidgetMenu> menu_;

  QTimer ack_timer_;
  QTimer topmost_timer_;
};

// "[ CTRL + SHIFT + SPACE ]  or click to record" for "ctrl+shift+space"; "[ hotkey ]  or …"
// when there is no hotkey.
QString hint_text(const std::string& hotkey);

}  // namespace talvix::ui
