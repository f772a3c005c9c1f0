// Renders the floating widget and its components off screen, in each of their states and in both
// palettes, into PNG files so that they can be looked at without a display:
//   talvix_screenshots OUTPUT_DIR
// Files are named <component>-<state>-<palette>.png ("@2x" before ".png" when rendered at twice
// the scale, e.g. with QT_SCALE_FACTOR=2), plus one sheet-<palette>.png with everything, and
// the widget, the correction dialog and the settings again in the amber accent ("amber-...").

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "core/audio/audio_backend.h"
#include "core/base/json_io.h"
#include "core/records/activity_days.h"
#include "core/records/config.h"
#include "core/records/history.h"
#include "core/records/stats.h"
#include "core/speech/download_cancelled.h"
#include "ui/components/status_indicator.h"
#include "ui/components/transcript_panel.h"
#include "ui/components/waveform.h"
#include "ui/correction_dialog.h"
#include "ui/first_run_wizard.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/settings_pages.h"
#include "ui/settings/settings_window.h"
#include "ui/settings/tab_strip.h"
#include "ui/theme.h"
#include "ui/update_dialog.h"
#include "ui/widget.h"
#include "ui/widget_menu.h"

namespace {

using namespace talvix;
using namespace talvix::ui;

// A picture with the middle part of its file name, which the sheet also prints as its label.
struct Shot {
  QString name;
  QPixmap picture;
};

// Takes several passes because handling one event can post others, such as a layout change that
// leads to a repaint.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// One frame of a voice: strong low bands with three moving formants, falling off upward.
SpectrumFrame speech_frame(int frame) {
  SpectrumFrame spectrum;
  // Centres in band numbers: the first swings between 4 and 6, the second between 10 and 14, the
  // third stays at 19.
  const double formants[] = {5.0 + std::sin(frame * 0.5), 12.0 + 2 * std::sin(frame * 0.3), 19.0};
  for (int i = 0; i < SPECTRUM_BANDS; ++i) {
    // The floor falls from 0.4 at band 0 to about 0.15 at band 9. Each formant adds 0.8 at its
    // centre and about 0.29 at 1.8 bands away, and the sine then varies each band by up to a
    // quarter.
    double value = 0.4 * std::exp(-i / 9.0);
    for (double centre : formants) value += 0.8 * std::exp(-std::pow((i - centre) / 1.8, 2));
    value *= 1.0 + 0.25 * std::sin(frame * 1.7 + i * 0.9);
    spectrum[i] = static_cast<float>(value * 3.0);
  }
  return spectrum;
}

// Steps the animation by hand instead of waiting for a timer, so the picture does not depend on
// how fast the machine is.
QPixmap indicator_in(State state) {
  StatusIndicator indicator;
  indicator.set_state(state);
  // Far enough for the easing to settle; for RECORDING this frame is near the pulse's top.
  for (int i = 0; i < (state == State::Recording ? 65 : 60); ++i) indicator._animate();
  return indicator.grab();
}

// Feeds the queue and steps the animation in turn, again without a timer. When not speaking, the
// queue stays empty and the display inactive, which gives the idle picture.
QPixmap spectrum(bool compact, bool speaking) {
  auto queue = std::make_shared<AmplitudeQueue>();
  WaveformDisplay display(nullptr, queue, compact);
  display.set_active(speaking);
  // Ends on a frame that brought a spectrum.
  for (int frame = 0; frame < 89; ++frame) {
    // The recorder delivers a spectrum about every second display frame.
    if (speaking && frame % 2 == 0) queue->put(speech_frame(frame / 2));
    display._animate();
  }
  return display.grab();
}

void write_history(const std::filesystem::path& dir) {
  json_io::Json entries = json_io::Json::array();
  // Newest first and over two days, with a very short text, a long one that has to wrap and one
  // with line breaks of its own.
  const std::pair<const char*, const char*> rows[] = {
      {"Ship it.", "2024-05-14T10:15:00"},
      {"Please move the weekly planning meeting to Thursday afternoon and send the agenda to the whole team.",
       "2024-05-14T10:02:00"},
      {"Groceries:\neggs, milk and bread\nthe good coffee", "2024-05-14T09:41:00"},
      {"Call the dentist about Friday.", "2024-05-14T09:12:00"},
      {"The build is green again.", "2024-05-13T17:55:00"},
  };
  for (const auto& [text, stamp] : rows) entries.push_back({{"text", text}, {"timestamp", stamp}, {"word_count", 3}});
  json_io::write_file(dir / "history.json", entries);
}

// Shows the panel, once its history has loaded, at the size the expanded widget gives it.
void show_loaded(TranscriptPanel& panel) {
  QEventLoop wait;
  QObject::connect(&panel, &TranscriptPanel::history_loaded, &wait, &QEventLoop::quit);
  // A fallback, so that a signal that never comes cannot hang the tool; the picture then shows
  // whatever has loaded after 30 seconds.
  QTimer::singleShot(30000, &wait, &QEventLoop::quit);
  wait.exec();
  panel.resize(theme::WIDGET_W - 20, theme::WIDGET_H_EXPANDED - theme::WIDGET_H_COLLAPSED - 10);
  panel.show();
  settle();
}

// The list as a new user sees it, before the first dictation (or after "Clear All").
QPixmap empty_panel() {
  // Holds no history.json. Declared before the panel, so the directory is removed only after the
  // panel is gone.
  QTemporaryDir empty;
  TranscriptPanel panel(nullptr, {}, {}, nullptr, empty.path().toStdString());
  show_loaded(panel);
  return panel.grab();
}

// Takes the filled list, the empty list and, if there is a second row, the menu for a selected
// word. With fewer rows the menu picture is left out rather than the run failing.
std::vector<Shot> panel_shots(const std::filesystem::path& data_dir) {
  TranscriptPanel panel(nullptr, {}, {}, nullptr, data_dir);
  show_loaded(panel);
  std::vector<Shot> shots{{"panel-entries", panel.grab()}, {"panel-empty", empty_panel()}};

  if (panel.row_count() > 1) {
    RowTextBox* box = panel.row(1)->text_box();
    QTextCursor word = box->textCursor();
    // In "Please move the weekly..." positions 7 to 11 cover the word "move". Keeping the anchor
    // turns the second call into a selection.
    word.setPosition(7);
    word.setPosition(11, QTextCursor::KeepAnchor);
    box->setTextCursor(word);
    settle();
    panel._show_row_menu(panel.row(1), panel.mapToGlobal(QPoint(40, 40)));
    settle();
    // The menu stays open while this code runs on, so it is fetched from the panel, pictured and
    // then closed.
    if (QMenu* menu = panel.open_row_menu()) {
      shots.push_back({"panel-row-menu", menu->grab()});
      menu->close();
    }
  }
  return shots;
}

QPixmap correction_dialog() {
  CorrectionDialog dialog(nullptr, {}, QStringLiteral("brwn"));
  // The dialog lives on the stack, so it must not delete itself when closed.
  dialog.setAttribute(Qt::WA_DeleteOnClose, false);
  dialog.show();
  dialog.right_field()->setText(QStringLiteral("brown"));
  settle();
  return dialog.grab();
}

// A floating widget with the sample history, shown off screen.
class WidgetHost {
 public:
  WidgetHost(const std::filesystem::path& data_dir, AmplitudeQueuePtr queue = nullptr, bool demo_mode = false)
      : widget_(config_, corrections_, stats_,
                FloatingWidget::Options{.position = {100, 100},
                                        .opacity = 1.0,
                                        .amplitude_queue = std::move(queue),
                                        .hotkey = "ctrl+shift+space",
                                        .demo_mode = demo_mode,
                                        .history_dir = data_dir}) {
    // Like show_loaded(), waits for the history or 30 seconds, so that the widget is first shown
    // with its rows in place.
    QEventLoop wait;
    QObject::connect(widget_.transcript_panel(), &TranscriptPanel::history_loaded, &wait, &QEventLoop::quit);
    QTimer::singleShot(30000, &wait, &QEventLoop::quit);
    wait.exec();
    widget_.show();
    settle();
  }

  FloatingWidget& widget() { return widget_; }

  // A second of animation: the indicator settles, the spectrum moves.
  QPixmap picture(const AmplitudeQueuePtr& queue = nullptr) {
    for (int frame = 0; frame < 65; ++frame) {
      // A spectrum every second frame, as in spectrum(). The queue has to be the one given to the
      // constructor, since that is the one the widget knows.
      if (queue && frame % 2 == 0) queue->put(speech_frame(frame / 2));
      widget_.indicator()->_animate();
      widget_.spectrum()->_animate();
    }
    settle();
    return widget_.grab();
  }

 private:
  // These three come before the widget because it is constructed from them: members are built in
  // this order and destroyed in reverse, so they outlive it.
  LiveConfig config_;
  SharedCorrections corrections_;
  Stats stats_;
  FloatingWidget widget_;
};

// Each block builds a host of its own, so that a state, banner or expansion from one scene does
// not show in the next. Within a block the pictures build on each other, so their order matters.
std::vector<Shot> widget_shots(const std::filesystem::path& data_dir) {
  std::vector<Shot> shots;
  {
    WidgetHost host(data_dir);
    shots.push_back({"widget-collapsed", host.picture()});
    // Follows the collapsed picture on the same host, as the toggle goes from whatever state the
    // widget is in.
    host.widget()._toggle_expanded();
    shots.push_back({"widget-expanded", host.picture()});
  }
  {
    auto queue = std::make_shared<AmplitudeQueue>();
    WidgetHost host(data_dir, queue);
    host.widget().set_state(State::Recording);
    shots.push_back({"widget-recording", host.picture(queue)});
  }
  {
    WidgetHost host(data_dir, nullptr, true);
    host.widget().set_state(State::Done);
    host.widget().show_terminal_ack("Accepted r-1742 \u00b7 Quorin");
    shots.push_back({"widget-demo-acknowledgement", host.picture()});
  }
  {
    WidgetHost host(data_dir);
    host.widget().set_state(State::Error, "Model not downloaded \u2014 click to download");
    shots.push_back({"widget-failure-reason", host.picture()});
    // Set on the host that just showed the error, so this message has to replace the earlier one.
    host.widget().set_state(State::Idle, "Nothing detected");
    shots.push_back({"widget-nothing-detected", host.picture()});
  }
  {
    WidgetHost host(data_dir);
    host.widget().show_update_banner({.latest_version = "0.4.0", .download_url = "https://example.org"});
    shots.push_back({"widget-update-banner", host.picture()});
    WidgetMenu* menu = host.widget()._show_menu(QPoint(200, 200));
    settle();
    shots.push_back({"widget-menu", menu->grab()});
    // The opener is set between the two menu pictures, so the second menu is created with it in
    // place.
    host.widget().set_settings_opener([] {});
    menu = host.widget()._show_menu(QPoint(200, 200));
    settle();
    shots.push_back({"widget-menu-with-settings", menu->grab()});
    menu->close();
  }
  return shots;
}

// Everything of one palette on one page, each picture under its name.
// A year of dictation: busier on weekdays, with quieter and busier weeks, a few days off.
StatsRecord year_of_activity() {
  // The totals start at zero and are summed from the generated days below, so that they agree with
  // the daily counts. The session and error figures are fixed samples.
  StatsRecord record{.total_transcriptions = 0, .total_words = 0, .total_audio_secs = 0.0, .total_errors = 14,
                     .session_transcriptions = 12, .session_words = 347, .session_audio_secs = 151.6,
                     .session_errors = 1};
  // The days are counted back from now, so the weekday pattern follows the real calendar and the
  // pictures differ with the day of the run.
  const auto days = activity::last_days({}, std::chrono::system_clock::now(), static_cast<int>(stats::MAX_DAYS));
  for (std::size_t i = 0; i < days.size(); ++i) {
    // Swings between 0.4 and 1.6 and repeats about every 69 days.
    const double week = 1.0 + 0.6 * std::sin(static_cast<double>(i) / 11.0);
    // ISO numbering runs from Monday as 1 to Sunday as 7, so 6 and 7 are the weekend.
    const bool weekend = std::chrono::weekday{std::chrono::sys_days{days[i].date}}.iso_encoding() >= 6;
    // For the first day both sines are zero, giving 14 on a weekday or 3 at a weekend. A weekday
    // peaks at about 27, while a quiet weekend can fall below zero.
    const auto count = static_cast<std::int64_t>(week * (weekend ? 3 : 14) + 5 * std::sin(i * 2.3));
    // Such a day becomes a day off: it gets no entry at all instead of a zero or negative count.
    if (count <= 0) continue;
    record.daily_counts[days[i].key] = count;
    record.total_transcriptions += count;
  }
  // 27 words in 11.8 seconds for each dictation comes to about 137 words a minute, a natural
  // speaking rate.
  record.total_words = record.total_transcriptions * 27;
  record.total_audio_secs = static_cast<double>(record.total_transcriptions) * 11.8;
  return record;
}

// The settings window with each of its tabs selected, in the current palette.
std::vector<Shot> settings_shots(const std::filesystem::path& data_dir) {
  LiveConfig live;
  SharedCorrections corrections;
  for (const auto& [wrong, right] : {std::pair{"talvicks", "Talvix"}, {"get hub", "GitHub"}, {"kube cuddle", "kubectl"}})
    corrections.set(wrong, right);
  Stats stats(year_of_activity());
  // Applies edits to the config in memory alone and ignores the corrections, so nothing saved from
  // the window reaches a file through here.
  const SettingsSaveFn save = [&](const Config& config, const CorrectionMap&) {
    live.update([&](Config& c) { c = config; });
    return std::string();
  };
  // The window's pages receive the addresses of the history and the stats, so both are declared
  // before the window and outlive it. Loading is awaited first, so that the History tab has its
  // rows when pictured.
  HistoryStore history(data_dir, DEFAULT_HISTORY_MAX_ENTRIES);
  while (!history.is_loaded()) settle();
  SettingsWindow window(nullptr, live, corrections, save, settings_pages({.history = &history, .stats = &stats}));
  window.show();
  settle();
  std::vector<Shot> shots;
  for (const QString& name : SettingsWindow::TAB_NAMES()) {
    window.tabs()->set(name);
    settle();
    QString file_name = name.toLower();
    // Each run of other characters becomes one dash, so a tab called "A & B" would give "a-b".
    // Lower-casing has to come first, as capitals would be replaced too.
    file_name.replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-"));
    shots.push_back({QStringLiteral("settings-") + file_name, window.grab()});
  }
  // The History tab's word in place of rows: a search that matches nothing.
  window.tabs()->set(QStringLiteral("History"));
  for (QLineEdit* search : window.findChildren<QLineEdit*>()) {
    // findChildren also returns widgets on hidden pages, so both visibility and the placeholder
    // are needed to pick the right field.
    if (!search->isVisible() || search->placeholderText() != QStringLiteral("Search transcripts\u2026")) continue;
    search->setText(QStringLiteral("zebra"));
    settle();
    shots.push_back({QStringLiteral("settings-history-no-match"), window.grab()});
    // Empties the search again, so that the filter does not stay behind in the window.
    search->clear();
  }
  // The whole generated year on the Stats tab.
  window.tabs()->set(QStringLiteral("Stats"));
  for (QPushButton* range : window.findChildren<QPushButton*>()) {
    // Picks the button by its label; if no visible button reads "12M", the picture keeps the range
    // shown before.
    if (range->isVisible() && range->text() == QStringLiteral("12M")) range->click();
  }
  settle();
  shots.push_back({QStringLiteral("settings-stats-year"), window.grab()});
  window.tabs()->set(QStringLiteral("About"));
  settle();
  if (auto* about = window.findChild<AboutTab*>()) {
    // A check without a server to answer it.
    qputenv("TALVIX_UPDATE_SERVER", "http://127.0.0.1:9");
    about->check_button()->click();
    // Gives the check three seconds to fail while events are served, so that its outcome can reach
    // the tab before the picture.
    QEventLoop checked;
    QTimer::singleShot(3000, &checked, &QEventLoop::quit);
    checked.exec();
    shots.push_back({QStringLiteral("settings-about-check-failed"), window.grab()});
    // One ordinary and one critical update, each shown in its own dialog and closed before the
    // next one opens.
    const updater::UpdateInfo updates[] = {
        {"0.4.0", "Faster start-up.\nThe widget remembers its screen.", "https://example.org/get", false},
        {"0.4.1", "Fixes a crash when the microphone is unplugged while recording.", "https://example.org/get", true},
    };
    for (const updater::UpdateInfo& update : updates) {
      UpdateDialog* dialog = about->show_update_dialog(update);
      settle();
      shots.push_back({update.is_critical ? QStringLiteral("update-dialog-critical") : QStringLiteral("update-dialog"),
                       dialog->grab()});
      dialog->close();
    }
  }
  return shots;
}

// Two microphones, the second one hearing steady speech-loud sound, so that the wizard can be
// shown listing and testing without a sound card.
class ShowcaseMicrophones final : public audio::AudioBackend {
 public:
  std::vector<audio::DeviceInfo> devices() override {
    // The indices 0 and 3 leave a gap, so a device's index is not its place in the list and code
    // that mixes the two picks the wrong one.
    return {{.index = 0, .name = "Built-in Audio Analog Stereo", .hostapi = "ALSA", .max_input_channels = 2,
             .default_samplerate = 48000.0},
            {.index = 3, .name = "USB Headset", .hostapi = "ALSA", .max_input_channels = 1,
             .default_samplerate = 48000.0}};
  }
  int default_input_index() override { return 0; }
  // Accepts any format: returning without an exception is the whole check.
  void check_input_format(std::optional<int>, int, double) override {}
  // The arguments are ignored, so the tone is the same whichever device and rate are asked for.
  std::unique_ptr<audio::InputStream> open_input(std::optional<int>, int, double, int) override {
    return std::make_unique<Tone>();
  }

 private:
  struct Tone final : audio::InputStream {
    Read read(float* out, int frames, std::stop_token) override {
      // A sine with a peak of 0.15 and a period of about 90 samples. The position carries over
      // between reads, so the wave has no jump at block borders. A read fills the whole block and
      // returns at once.
      for (int i = 0; i < frames; ++i) out[i] = 0.15F * static_cast<float>(std::sin(0.07 * (position++)));
      return {.frames = frames};
    }
    long position = 0;
  };
};

// The first-run wizard on each of its steps, and a download running, failed and done.
std::vector<Shot> wizard_shots() {
  const auto backend = std::make_shared<ShowcaseMicrophones>();
  // Clicks the first visible button with exactly this text, including a doubled ampersand, which
  // is how Qt writes a literal one. If none matches, nothing is clicked and the wizard stays on
  // its step.
  const auto press = [](QWidget& wizard, const QString& text) {
    for (QPushButton* button : wizard.findChildren<QPushButton*>()) {
      if (button->isVisible() && button->text() == text) {
        // A click can rebuild the wizard's body, and the rest of the list with it.
        button->click();
        break;
      }
    }
    settle();
  };
  // Runs the event loop until the wizard's threads have reported.
  const auto wait = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  // Each wizard gets fresh services in which only the download is replaced. It is created on the
  // heap, without a parent, and goes away through close() below.
  const auto open = [&](auto download) {
    ModelTabServices services;
    services.download_model = download;
    auto* wizard = new FirstRunWizard(nullptr, backend, std::move(services), [](const FirstRunResult&) {});
    wizard->show();
    settle();
    return wizard;
  };
  const auto close = [](FirstRunWizard* wizard) {
    wizard->close();
    // Carries out deletions posted by the closing now, since no event loop is running that would
    // do it, so that one wizard is gone before the next opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  constexpr std::uint64_t MIB = 1048576;

  std::vector<Shot> shots;
  // Reports 31 of 78 MiB once, about 40 percent, then holds there so that the picture catches a
  // download under way. It ends only on a stop request, so closing the wizard has to bring one.
  FirstRunWizard* wizard = open([](const std::string&, const ModelTabServices::ByteProgress& progress,
                                   std::stop_token stop) {
    progress(31 * MIB, 78 * MIB);
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    throw DownloadCancelled();
  });
  shots.push_back({"wizard-welcome", wizard->grab()});
  press(*wizard, QStringLiteral("Next"));
  // Gives the microphone step time to list its devices before the test button is pressed.
  wait(100);
  press(*wizard, QStringLiteral("Test Microphone"));
  // Long enough for the microphone test to run and show its result.
  wait(2500);
  shots.push_back({"wizard-microphone-tested", wizard->grab()});
  press(*wizard, QStringLiteral("Next"));
  shots.push_back({"wizard-model", wizard->grab()});
  press(*wizard, QStringLiteral("Download && Start"));
  wait(100);
  shots.push_back({"wizard-downloading", wizard->grab()});
  close(wizard);

  // Fails at once with a long message, which shows how the wizard copes with text of that length.
  wizard = open([](const std::string&, const ModelTabServices::ByteProgress&, std::stop_token) {
    throw std::runtime_error("cannot reach the model server: Could not resolve host: huggingface.co");
  });
  press(*wizard, QStringLiteral("Next"));
  press(*wizard, QStringLiteral("Next"));
  press(*wizard, QStringLiteral("Download && Start"));
  wait(100);
  shots.push_back({"wizard-download-failed", wizard->grab()});
  close(wizard);

  // Returning without an exception counts as a finished download, so this wizard reaches its last
  // step.
  wizard = open([](const std::string&, const ModelTabServices::ByteProgress&, std::stop_token) {});
  press(*wizard, QStringLiteral("Next"));
  press(*wizard, QStringLiteral("Next"));
  press(*wizard, QStringLiteral("Download && Start"));
  wait(1000);
  shots.push_back({"wizard-finish", wizard->grab()});
  close(wizard);
  return shots;
}

// Lays the pictures out in rows from left to right. The places are worked out first, because the
// page's height is known only after the last row; the drawing follows in a second pass over the
// same order.
QImage sheet(const std::vector<Shot>& shots, qreal scale) {
  const int margin = 12, label_h = 16, width = 620;
  int x = margin, y = margin, row_h = 0;
  std::vector<QPoint> places;
  for (const Shot& shot : shots) {
    // Logical size, so that the layout is the same at any scale.
    const QSize size = shot.picture.deviceIndependentSize().toSize();
    // With 620 across, a picture 300 wide at x 12 puts the next at 324; another 300 would end at
    // 624, past 608, so it starts a new row. The second test keeps a picture that is too wide by
    // itself from leaving an empty row above it.
    if (x + size.width() > width - margin && x > margin) {
      x = margin;
      y += row_h + margin;
      row_h = 0;
    }
    places.emplace_back(x, y);
    // Reserves at least 110 for a narrow picture, to leave room for its label beside the next one.
    x += std::max(size.width(), 110) + margin;
    row_h = std::max(row_h, size.height() + label_h);
  }
  // The image has real pixels, 1240 across at scale 2, and the ratio set next lets the painter go
  // on using logical coordinates. It has to be set before the painter starts.
  QImage page(QSize(width, y + row_h + margin) * scale, QImage::Format_RGB32);
  page.setDevicePixelRatio(scale);
  // A factor below 100 makes darker() lighten. The page is thus lighter than the dark background
  // and a little darker than the light one, and the pictures stand out in both.
  page.fill(theme::qcolor(theme::BG()).darker(theme::is_dark() ? 70 : 110));
  QPainter painter(&page);
  QFont font = theme::FONT_SMALL.qfont();
  painter.setFont(font);
  painter.setPen(theme::qcolor(theme::TEXT_SECONDARY()));
  for (std::size_t i = 0; i < shots.size(); ++i) {
    // Text is placed by its baseline: 12 below the top of the 16 kept for the label, which leaves
    // 4 for descenders.
    painter.drawText(places[i] + QPoint(0, label_h - 4), shots[i].name);
    painter.drawPixmap(places[i] + QPoint(0, label_h), shots[i].picture);
  }
  return page;
}

}  // namespace

// Renders the full set in both palettes with a sheet for each, then a smaller set in amber.
// Returns 2 for wrong usage and 1 at the first file or directory that cannot be written, leaving
// the files already saved in place.
int main(int argc, char** argv) {
  // Has to happen before the application object exists, which reads it while starting. A platform
  // chosen by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: talvix_screenshots OUTPUT_DIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  const qreal scale = application.devicePixelRatio();
  // A scale of 2 gives "@2x", a scale of 1 nothing.
  const QString suffix = scale == 1.0 ? QString() : QStringLiteral("@%1x").arg(scale);

  // Written once and read by the panels, widgets and settings windows of both rounds; the
  // directory is removed when main returns.
  QTemporaryDir data_dir;
  write_history(data_dir.path().toStdString());

  int written = 0;
  // Writes each picture as <prefix><name>-<palette><suffix>.png; false when one cannot be written.
  const auto save = [&](const std::vector<Shot>& shots, const QString& prefix, const char* mode) {
    for (const Shot& shot : shots) {
      // With the prefix "amber-", the name "widget-menu" and the mode "dark" this gives
      // "amber-widget-menu-dark.png". Passing all four to one arg() call keeps a percent sign in
      // one of them from being taken for a placeholder.
      const QString file = out.filePath(QStringLiteral("%1%2-%3%4.png").arg(prefix, shot.name, mode, suffix));
      if (!shot.picture.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
      }
      ++written;
    }
    return true;
  };
  for (const char* mode : {"dark", "light"}) {
    // The palette is set before this round's widgets are built, so that they are created and drawn
    // in its colours.
    theme::set_mode(mode);
    theme::set_appearance_mode(mode);
    // Collected in full before anything is saved, since the sheet needs the whole palette; the
    // order here is the order on the sheet.
    std::vector<Shot> shots;
    const std::pair<State, const char*> states[] = {
        {State::Idle, "idle"},           {State::Recording, "recording"}, {State::Transcribing, "transcribing"},
        {State::Cleaning, "cleaning"},   {State::Done, "done"},           {State::Error, "error"},
    };
    for (const auto& [state, name] : states) shots.push_back({QStringLiteral("indicator-%1").arg(name), indicator_in(state)});
    shots.push_back({"spectrum-compact-idle", spectrum(true, false)});
    shots.push_back({"spectrum-compact-speech", spectrum(true, true)});
    shots.push_back({"spectrum-full-idle", spectrum(false, false)});
    shots.push_back({"spectrum-full-speech", spectrum(false, true)});
    // The loop keeps the returned vector alive until it ends, so its elements can be moved out.
    for (Shot& shot : panel_shots(data_dir.path().toStdString())) shots.push_back(std::move(shot));
    shots.push_back({"correction-dialog", correction_dialog()});
    for (Shot& shot : widget_shots(data_dir.path().toStdString())) shots.push_back(std::move(shot));
    for (Shot& shot : settings_shots(data_dir.path().toStdString())) shots.push_back(std::move(shot));
    for (Shot& shot : wizard_shots()) shots.push_back(std::move(shot));

    if (!save(shots, QString(), mode)) return 1;
    const QString file = out.filePath(QStringLiteral("sheet-%1%2.png").arg(mode, suffix));
    if (!sheet(shots, scale).save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
    ++written;
  }

  // Amber, the lightest accent, whose buttons and badges carry dark labels.
  theme::set_accent("#f59e0b");
  // Comes after the plain rounds because the accent stays set from here on. Only the correction
  // dialog, widget and settings are taken again, and no sheet is made.
  for (const char* mode : {"dark", "light"}) {
    theme::set_mode(mode);
    theme::set_appearance_mode(mode);
    std::vector<Shot> shots{{"correction-dialog", correction_dialog()}};
    for (Shot& shot : widget_shots(data_dir.path().toStdString())) shots.push_back(std::move(shot));
    for (Shot& shot : settings_shots(data_dir.path().toStdString())) shots.push_back(std::move(shot));
    if (!save(shots, QStringLiteral("amber-"), mode)) return 1;
  }
  std::printf("%d pictures in %s\n", written, qPrintable(out.absolutePath()));
  return 0;
}
