#include "app.h"

#include <stdexcept>

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "core/base/log.h"
#include "core/base/version.h"
#include "core/dictation/pipeline.h"
#include "core/services/terminal_client.h"
#include "core/services/updater.h"
#include "platform/base.h"
#include "platform/command_trigger.h"
#include "platform/dictation_spacing.h"
#include "platform/factory.h"
#include "platform/injection_thread.h"
#include "single_instance.h"
#include "ui/components/transcript_panel.h"
#include "ui/first_run_wizard.h"
#include "ui/settings/settings_pages.h"
#include "ui/settings/settings_window.h"
#include "ui/theme.h"
#include "ui/widget.h"

namespace talvix {
namespace {

constexpr int POST_START_DELAY_MS = 100;
// After the widget has been drawn, so that the wizard opens over it.
constexpr int FIRST_RUN_WIZARD_DELAY_MS = 200;
// How long the window manager is given to move the focus back after the settings hide.
constexpr int FOCUS_RETURN_MS = 200;
// How long a notice at start (a native Wayland window, an unusable hotkey) stays in the widget's
// status line.
constexpr int START_NOTICE_MS = 12000;
// How long a passing notice (a press while transcribing, the CPU in place of the GPU) stays.
constexpr int NOTICE_MS = 3000;
// How long a demo's phrase stays in the widget's status line.
constexpr int DEMO_PHRASE_MS = 4000;

auto app_logger() { return log::get("talvix.app"); }

std::string quoted(const std::string& text) { return "'" + text + "'"; }

const char* state_name(State state) {
  switch (state) {
    case State::Idle: return "IDLE";
    case State::Recording: return "RECORDING";
    case State::Transcribing: return "TRANSCRIBING";
    case State::Cleaning: return "CLEANING";
    case State::Done: return "DONE";
    case State::Error: return "ERROR";
  }
  return "?";
}

std::string device_label(const Config& config) {
  return config.microphone_device_name.empty() ? "system default" : config.microphone_device_name;
}

}  // namespace

std::string title_case(const std::string& text) {
  QString result = QString::fromStdString(text);
  bool after_letter = false;
  for (QChar& c : result) {
    if (c.isLetter()) {
      c = after_letter ? c.toLower() : c.toUpper();
      after_letter = true;
    } else {
      after_letter = false;
    }
  }
  return result.toStdString();
}

std::string terminal_ack_text(const std::string& mode, const std::string& status, const std::string& run_id,
                              bool quorin_context_used) {
  if (mode != "delegate_task") return "";
  std::string text;
  if (!run_id.empty()) text = (status.empty() ? "Queued" : title_case(status)) + " " + run_id;
  else if (!status.empty()) text = title_case(status);
  else text = "Delegated";
  if (quorin_context_used) text += " · Quorin";
  return text;
}

std::string transcript_for_log(const std::string& text) {
  const QString whole = QString::fromStdString(text);
  const auto code_points = whole.toUcs4();
  if (code_points.size() <= static_cast<qsizetype>(TRANSCRIPT_LOG_CHARS)) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), TRANSCRIPT_LOG_CHARS)
             .toStdString() +
         "…";
}

App::App(Config config) : config_(std::move(config)) {
  config::use_secret_store(config_, system_secret_store());
  const Config now = config_.snapshot();
  ui::theme::set_mode(now.theme_mode);
  ui::theme::set_accent(now.accent_color);

  stats_.update([](StatsRecord& record) { record = stats::load(); });

  window_manager_ = platform::get_window_manager();
  injector_ = platform::get_text_injector();
  platform::dictation_spacing().set_enabled(now.space_between_dictations);
  hotkey_listener_ = platform::get_hotkey_listener(now.mode);

  PipelineServices services = default_pipeline_services(now);
  services.inject_text = [injector = injector_.get()](const std::string& text) { injector->inject(text); };
  services.copy_text = [](const std::string& text) {
    QMetaObject::invokeMethod(qApp, [text] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); },
                              Qt::QueuedConnection);
  };
  pipeline_ = std::make_unique<Pipeline>(config_, &corrections_, &stats_, std::move(services));
  pipeline_->on_state_change = [this](State state, const std::string& sub) { _on_state_change(state, sub); };
  pipeline_->on_transcript = [this](const std::string& text, double secs) { _on_transcript(text, secs); };
  pipeline_->on_demo_transcript = [this](const std::string& text, double) { _on_demo_transcript(text); };
  pipeline_->on_model_unavailable = [this](const std::string& reason) {
    model_unavailable_ = true;
    widget_->show_failure_reason(reason);
  };
  pipeline_->on_notice = [this](const std::string& notice) { widget_->show_terminal_ack(notice, NOTICE_MS); };

  ui::FloatingWidget::Options options;
  options.position = now.widget_position;
  options.opacity = now.widget_opacity;
  options.amplitude_queue = pipeline_->amplitude_queue();
  options.hotkey = now.hotkey;
  options.demo_mode = now.demo_mode;
  options.on_quit = [this] { _on_quit(); };
  // On the UI thread the injector returns at once and types meanwhile.
  options.on_inject = [this](const std::string& text) { injector_->inject(text); };
  options.on_theme_change = [this](const std::string& mode) { _on_theme_change(mode); };
  options.on_config_save = [this](const Config& c, const CorrectionMap& m) { return _on_config_save(c, m); };
  options.on_add_correction = [this](const std::string& w, const std::string& r) { _on_add_correction(w, r); };
  options.on_toggle = [this] { _on_status_click(); };
  options.on_update_dismiss = [this](const std::string& version) { _on_update_banner_dismissed(version); };
  widget_ = std::make_unique<ui::FloatingWidget>(config_, corrections_, stats_, std::move(options));
  widget_->set_settings_opener([this] { open_settings(); });
  dictionary_keeper_.load([this] {
    QMetaObject::invokeMethod(widget_.get(), [this] { _on_dictionary_loaded(); }, Qt::QueuedConnection);
  });
}

App::~App() = default;

int App::run() {
  QTimer::singleShot(POST_START_DELAY_MS, widget_.get(), [this] { _post_start(); });
  // On a first start the wizard downloads the model the user picks; a preload now would fetch
  // the default one beside it.
  if (config_.snapshot()._is_first_run) {
    QTimer::singleShot(FIRST_RUN_WIZARD_DELAY_MS, widget_.get(), [this] { _show_first_run_wizard(); });
  } else {
    pipeline_->start_preload();
  }
  workers_.start("update-check", [this](std::stop_token) { _check_for_update(); });
  const Config now = config_.snapshot();
  try {
    _register_hotkey(*hotkey_listener_, now);
    app_logger()->info("Hotkey '{}' registered ({} mode)", now.hotkey, now.mode);
  } catch (const std::exception& e) {
    // The widget's own start/stop control still works.
    app_logger()->error("Failed to register hotkey: {}", e.what());
    _fall_back_to_default_hotkey(now);
  }

  widget_->show();
  QApplication::exec();

  // Whatever did not stop in time is left alone; nothing below waits for it.
  background_work_ended_ = pipeline_->shut_down(std::chrono::milliseconds(0)) &&
                           workers_.stop_and_wait(std::chrono::milliseconds(0)) && platform::injection_idle();
  if (!background_work_ended_) app_logger()->warn("Background work still running at exit — not waiting for it");
  if (interrupted_) {
    app_logger()->info("Interrupted — exiting");
    return 0;
  }
  try {
    config_.update([this](Config& c) { c.widget_position = quit_position_; });
    config::save(config_);
  } catch (...) {
  }
  try {
    stats::save(stats_);
  } catch (...) {
  }
  return 0;
}

void App::request_exit(bool interrupted) {
  interrupted_ = interrupted;
  _begin_exit();
}

void App::_begin_exit() {
  if (exiting_) return;
  exiting_ = true;
  quit_position_ = widget_->get_position();
  try {
    hotkey_listener_->stop();
  } catch (...) {
  }
  // The event loop keeps running until the background work has stopped: an injection in
  // progress still needs it for the clipboard. Each group reports once it is empty.
  auto groups_left = std::make_shared<int>(2);
  auto one_group_idle = [widget = widget_.get(), groups_left] {
    QMetaObject::invokeMethod(
        widget, [groups_left] {
          if (--*groups_left == 0) QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  };
  pipeline_->request_stop(one_group_idle);
  workers_.request_stop(one_group_idle);
  QTimer::singleShot(EXIT_WAIT_MS, widget_.get(), [] { QCoreApplication::quit(); });
}

void App::_post_start() {
  // The window manager makes the window topmost, so it is asked only when the user wants that.
  if (config_.snapshot().always_on_top) {
    try {
      window_manager_->apply_always_on_top(widget_.get());
    } catch (const std::exception& e) {
      app_logger()->warn("Could not keep the widget on top: {}", e.what());
    }
  }
  widget_->apply_platform_hints(*window_manager_);
  // Without XWayland the widget is a native Wayland window: the desktop may not keep it on top,
  // and a click on it takes the focus from the application being dictated into. The hotkey and
  // the typing do not depend on it, which is what the user is told to rely on.
  if (QGuiApplication::platformName().startsWith("wayland")) {
    app_logger()->info("The widget is a native Wayland window: dictate with the hotkey rather than a click on it");
    widget_->show_terminal_ack("Dictate with the hotkey", START_NOTICE_MS);
  }
  // Last, so that no other notice hides it: every setting is back at its default, and the log
  // says where the damaged file was set aside.
  if (config_.snapshot()._set_aside) widget_->show_terminal_ack(SETTINGS_SET_ASIDE_NOTICE, START_NOTICE_MS);
}

void App::_show_first_run_wizard() {
  auto* wizard = new ui::FirstRunWizard(widget_.get(), audio::portaudio_backend(), {},
                                        [this](const ui::FirstRunResult& result) { _on_first_run_complete(result); });
  wizard->show();
  wizard->activateWindow();
}

void App::_on_first_run_complete(const ui::FirstRunResult& result) {
  config_.update([&](Config& c) {
    c.model_size = result.model_size;
    c.microphone_device_id = result.microphone_device_id;
    c.microphone_device_name = result.microphone_device_name;
  });
  config::save(config_);
  // The wizard has downloaded the model; the new transcriber loads it on first use.
  pipeline_->set_model_size(result.model_size);
  pipeline_->set_microphone_device(result.microphone_device_id);
  app_logger()->info("First-run wizard complete: model={} microphone={}", result.model_size,
                 device_label(config_.snapshot()));
}

void App::_register_hotkey(platform::HotkeyListener& listener, const Config& config) {
  // The listener calls on its own thread; the pipeline takes its requests on the UI thread, in
  // the order the keys came.
  auto on_ui_thread = [widget = widget_.get(), pipeline = pipeline_.get()](void (Pipeline::*request)()) {
    return [widget, pipeline, request] {
      QMetaObject::invokeMethod(widget, [pipeline, request] { (pipeline->*request)(); }, Qt::QueuedConnection);
    };
  };
  if (config.mode == "push_to_talk") {
    listener.register_hotkey(config.hotkey, on_ui_thread(&Pipeline::push_to_talk_start),
                             on_ui_thread(&Pipeline::push_to_talk_stop));
  } else {
    listener.register_hotkey(config.hotkey, on_ui_thread(&Pipeline::toggle));
  }
  listener.start();
}

void App::_on_state_change(State state, const std::string& sub_text) {
  app_logger()->debug("State: {} {}", state_name(state), sub_text);
  widget_->set_state(state, sub_text);
}

void App::_on_transcript(const std::string& text, double duration_secs) {
  widget_->add_transcript(text, duration_secs);
  app_logger()->info("Transcript: {}", transcript_for_log(text));
  _hand_off_to_terminal(text);
}

// A scripted phrase is shown in the status line only: the history keeps what the user dictated.
void App::_on_demo_transcript(const std::string& text) {
  widget_->show_terminal_ack(text, DEMO_PHRASE_MS);
  app_logger()->info("Demo transcript: {}", text);
  _hand_off_to_terminal(text);
}

void App::_hand_off_to_terminal(const std::string& text) {
  terminal_client::send_transcript_async(
      text, config_.snapshot(), workers_,
      [widget = widget_.get(), this](const std::optional<terminal_client::TerminalLaunchResult>& r) {
        QMetaObject::invokeMethod(widget, [this, r] { _show_terminal_ack(r); }, Qt::QueuedConnection);
      });
}

void App::_on_quit() { _begin_exit(); }

void App::_on_status_click() {
  // After a failure the click does what the status line offers: the failed recording again (with
  // the download it lacked), or the download of the model, instead of a new recording.
  if (pipeline_->retry_failed()) {
    model_unavailable_ = false;
    return;
  }
  if (!model_unavailable_) {
    pipeline_->toggle();
    return;
  }
  model_unavailable_ = false;
  pipeline_->start_preload();
}

void App::_on_theme_change(const std::string& mode) {
  config_.update([&](Config& c) { c.theme_mode = mode; });
  config::save(config_);
}

void App::_on_update_banner_dismissed(const std::string& version) {
  config_.update([&](Config& c) { c.dismissed_update_version = version; });
  config::save(config_);
}

void App::_on_add_correction(const std::string& wrong, const std::string& right) {
  dictionary_keeper_.set(wrong, right);
  app_logger()->info("Correction added: {} → {}", quoted(wrong), quoted(right));
}

std::string App::_restart_hotkey(const Config& config) {
  try {
    hotkey_listener_->stop();
  } catch (...) {
  }
  hotkey_listener_ = platform::get_hotkey_listener(config.mode);
  try {
    _register_hotkey(*hotkey_listener_, config);
    app_logger()->info("Hotkey restarted: '{}' ({} mode)", config.hotkey, config.mode);
    return "";
  } catch (const std::exception& e) {
    app_logger()->error("Failed to restart hotkey listener: {}", e.what());
    return e.what();
  }
}

// A hotkey that config.json names but that cannot work here (an unknown key, a character no key
// of this layout types, a bare letter) leaves the default one working for this run. The file
// keeps the user's choice, to be mended in Settings.
void App::_fall_back_to_default_hotkey(Config config) {
  const std::string unusable = config.hotkey;
  config.hotkey = Config{}.hotkey;
  if (config.hotkey == unusable) return;  // the default itself cannot be had on this desktop
  hotkey_listener_ = platform::get_hotkey_listener(config.mode);
  try {
    _register_hotkey(*hotkey_listener_, config);
    app_logger()->warn("Hotkey '{}' is unusable — '{}' works instead until another is chosen in Settings", unusable,
                   config.hotkey);
    widget_->show_terminal_ack("Hotkey unusable — open Settings", START_NOTICE_MS);
  } catch (const std::exception& e) {
    app_logger()->error("Failed to register the default hotkey: {}", e.what());
  }
}

// While the settings record a new hotkey, the current one must neither start a dictation nor be
// kept from the settings window by the grab: the listener stops until the recording ends.
void App::_suspend_hotkey(bool suspended) {
  if (!suspended) {
    _restart_hotkey(config_.snapshot());
    return;
  }
  try {
    hotkey_listener_->stop();
  } catch (...) {
  }
  app_logger()->info("Hotkey suspended while a new one is recorded");
}

std::string App::_on_config_save(const Config& new_config, const CorrectionMap& new_corrections) {
  const Config before = config_.snapshot();
  config_.update([&](Config& live) { copy_persisted_fields(new_config, live); });
  std::string hotkey_refused;
  if (const Config wanted = config_.snapshot(); wanted.mode != before.mode || wanted.hotkey != before.hotkey) {
    hotkey_refused = _restart_hotkey(wanted);
    if (!hotkey_refused.empty()) {
      // The combination that worked before keeps working, and stays the saved one.
      config_.update([&](Config& live) {
        live.hotkey = before.hotkey;
        live.mode = before.mode;
      });
      _restart_hotkey(before);
    }
  }
  config::save(config_);
  const Config now = config_.snapshot();

  if (now.model_size != before.model_size || now.device != before.device) {
    pipeline_->set_model_size(now.model_size);
    pipeline_->start_reload();
    app_logger()->info("Transcriber reloading: model={} device={}", now.model_size, now.device);
  }
  if (now.microphone_device_id != before.microphone_device_id) {
    pipeline_->set_microphone_device(now.microphone_device_id);
    app_logger()->info("Microphone input changed: {}", device_label(now));
  }
  widget_->apply_theme(now.theme_mode);
  if (now.accent_color != before.accent_color) {
    ui::theme::set_accent(now.accent_color);
    widget_->apply_accent();
  }
  dictionary_keeper_.save(new_corrections);
  widget_->set_always_on_top(now.always_on_top);
  widget_->set_demo_mode(now.demo_mode);
  widget_->setWindowOpacity(now.widget_opacity);
  platform::dictation_spacing().set_enabled(now.space_between_dictations);
  app_logger()->info("Settings saved");
  return hotkey_refused;
}

void App::serve(InstanceServer& server) {
  server.on_command("show", [this] { show_widget(); });
  server.on_command("settings", [this] { open_settings(); });
  // talvix --toggle, --press, --release: the hotkey where the compositor binds it.
  for (const char* word : {"toggle", "press", "release"}) {
    server.on_command(word, [command = *platform::parse_trigger_command(word)] {
      if (!platform::deliver_trigger_command(command))
        throw std::runtime_error("this session's hotkey does not take commands (on X11 the hotkey is watched directly)");
    });
  }
}

void App::show_widget() {
  widget_->show();
  widget_->raise();
}

void App::_on_dictionary_loaded() {
  if (std::exchange(settings_wanted_, false)) open_settings();
}

void App::open_settings() {
  show_widget();
  // The Dictionary tab edits the live map: before the file is in it, an edit would save a map
  // without the user's corrections over them.
  if (!dictionary_keeper_.loaded()) {
    settings_wanted_ = true;
    return;
  }
  if (!settings_) {
    settings_ = std::make_unique<ui::SettingsWindow>(
        widget_.get(), config_, corrections_,
        [this](const Config& c, const CorrectionMap& m) { return _on_config_save(c, m); },
        ui::settings_pages({.history = &widget_->transcript_panel()->history(),
                            .stats = &stats_,
                            .inject = [this](std::string text) { _reinject_from_settings(std::move(text)); },
                            .key_in_keyring = [this] { return config::key_in_secret_store(config_); }}));
    QObject::connect(widget_.get(), &ui::FloatingWidget::theme_applied, settings_.get(),
                     &ui::SettingsWindow::refresh_theme);
    QObject::connect(widget_.get(), &ui::FloatingWidget::accent_applied, settings_.get(),
                     &ui::SettingsWindow::refresh_accent);
    QObject::connect(settings_.get(), &ui::SettingsWindow::hotkey_capture_changed, widget_.get(),
                     [this](bool capturing) { _suspend_hotkey(capturing); });
  }
  settings_->open();
}

void App::_reinject_from_settings(std::string text) {
  // The settings window has the keyboard focus; typed now, the text would land in it. Hidden,
  // the window gives the focus back to the application the user came from.
  settings_->hide();
  QTimer::singleShot(FOCUS_RETURN_MS, widget_.get(), [this, text = std::move(text)] { injector_->inject(text); });
}

void App::_check_for_update() {
  const auto info = updater::check_for_update(VERSION);
  if (!info) return;
  if (info->latest_version == config_.snapshot().dismissed_update_version) {
    app_logger()->info("Update {} previously dismissed; not showing banner", info->latest_version);
    return;
  }
  app_logger()->info("Update available: {}", info->latest_version);
  QPointer<ui::FloatingWidget> widget = widget_.get();
  QMetaObject::invokeMethod(
      qApp, [widget, update = *info] {
        if (widget) widget->show_update_banner(update);
      },
      Qt::QueuedConnection);
}

void App::_show_terminal_ack(const std::optional<terminal_client::TerminalLaunchResult>& result) {
  // The user may have switched the hand-off off while Ostrel was answering.
  if (!config_.snapshot().terminal_integration_enabled) return;
  if (!result) {
    widget_->show_terminal_ack("Not sent to Ostrel — is it running?");
    return;
  }
  const std::string text = terminal_ack_text(result->mode, result->status, result->run_id, result->quorin_context_used);
  if (!text.empty()) widget_->show_terminal_ack(text);
}

}  // namespace talvix
