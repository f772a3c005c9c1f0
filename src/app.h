#pragma once
// The controller: owns every long-lived object of a run, wires the pipeline, the platform layer
// and the widget together, runs the event loop and saves what must outlive the run.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/worker_group.h"
#include "core/dictation/state.h"
#include "core/records/config.h"
#include "core/records/stats.h"
#include "core/text/dictionary.h"
#include "core/text/dictionary_keeper.h"

namespace talvix {

class Pipeline;
class InstanceServer;
namespace platform {
class WindowManager;
class TextInjector;
class HotkeyListener;
}  // namespace platform
namespace ui {
class FloatingWidget;
class SettingsWindow;
struct FirstRunResult;
}  // namespace ui
namespace terminal_client {
struct TerminalLaunchResult;
}

class App {
 public:
  // Needs the QApplication. Builds everything; starts nothing.
  explicit App(Config config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs until the user quits (or the process is asked to end), then saves the configuration
  // and the statistics. Returns the exit status.
  int run();

  // Ends the run from a signal: an interrupt skips the exit saves, a termination request
  // (logout, shutdown) saves like Quit.
  void request_exit(bool interrupted);

  // Answers the requests of later starts ("show", "settings") from now on.
  void serve(InstanceServer& server);

  // Shows the widget above other windows.
  void show_widget();
  // Shows the widget and opens the settings window beside it.
  void open_settings();

  // Whether every background thread had ended when run() returned; only then may the App be
  // destroyed (a thread stuck in a driver call would otherwise use what is gone).
  bool background_work_ended() const { return background_work_ended_; }

  // Longest wait at exit for the background work (dictation, downloads, injection) to stop.
  static constexpr int EXIT_WAIT_MS = 1500;

 private:
  void _post_start();
  void _show_first_run_wizard();
  void _on_first_run_complete(const ui::FirstRunResult& result);
  void _begin_exit();
  void _register_hotkey(platform::HotkeyListener& listener, const Config& config);
  void _on_state_change(State state, const std::string& sub_text);
  void _on_transcript(const std::string& text, double duration_secs);
  void _on_demo_transcript(const std::string& text);
  void _hand_off_to_terminal(const std::string& text);
  void _on_quit();
  void _on_status_click();
  void _on_theme_change(const std::string& mode);
  // Returns why the hotkey could not be registered ("" when it could); the old one then stays.
  std::string _on_config_save(const Config& new_config, const CorrectionMap& new_corrections);
  std::string _restart_hotkey(const Config& config);
  void _fall_back_to_default_hotkey(Config config);
  void _suspend_hotkey(bool suspended);
  void _reinject_from_settings(std::string text);
  void _on_dictionary_loaded();
  void _on_add_correction(const std::string& wrong, const std::string& right);
  void _on_update_banner_dismissed(const std::string& version);
  void _check_for_update();
  // Ostrel's answer to a hand-off, or that it did not answer.
  void _show_terminal_ack(const std::optional<terminal_client::TerminalLaunchResult>& result);

  LiveConfig config_;
  SharedCorrections corrections_;
  Stats stats_;
  std::unique_ptr<platform::WindowManager> window_manager_;
  std::unique_ptr<platform::TextInjector> injector_;
  std::unique_ptr<platform::HotkeyListener> hotkey_listener_;
  std::unique_ptr<Pipeline> pipeline_;
  std::unique_ptr<ui::FloatingWidget> widget_;
  std::unique_ptr<ui::SettingsWindow> settings_;  // made when first asked for
  // Ends first: its thread reports to the widget, and writes what is still waiting at exit.
  DictionaryKeeper dictionary_keeper_{corrections_};
  // Update check and terminal hand-offs; they report to the widget, so they end before it goes.
  WorkerGroup workers_;

  std::pair<int, int> quit_position_;
  bool exiting_ = false;
  bool model_unavailable_ = false;  // the last model download failed; a click retries it
  bool interrupted_ = false;
  bool settings_wanted_ = false;  // asked for while the dictionary was still being read
  bool background_work_ended_ = false;
};

// Title case as the acknowledgement shows it: a letter that starts the text or follows a
// non-letter is upper case, every other letter lower case.
std::string title_case(const std::string& text);

// The acknowledgement shown after a delegate-mode hand-off, or "" when there is none to show.
std::string terminal_ack_text(const std::string& mode, const std::string& status, const std::string& run_id,
                              bool quorin_context_used);

// Shown at start when config.json could not be used: it was set aside and the defaults are in
// use, so the user should look over the settings (the log says where the old file went).
inline constexpr const char* SETTINGS_SET_ASIDE_NOTICE = "Settings damaged, reset — open Settings";

// "Transcript: ..." shows at most this many characters of a transcript.
inline constexpr std::size_t TRANSCRIPT_LOG_CHARS = 80;
std::string transcript_for_log(const std::string& text);

}  // namespace talvix
