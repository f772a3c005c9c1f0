// What the floating widget costs the UI thread: one animation frame of the spectrum display and
// of the status indicator (drain, compute and paint, as the frame timer runs them), and the
// start-up load of a full history with its rows. And the settings window: opening it the first
// time, rebuilding it for the other palette, switching tabs, and one paint of the Stats tab's
// activity chart over a year. And the first-run wizard's opening over the widget.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <future>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "core/base/json_io.h"
#include "core/records/history.h"
#include "core/text/csv.h"
#include "ui/components/bar_chart.h"
#include "ui/components/status_indicator.h"
#include "ui/components/transcript_panel.h"
#include "ui/components/waveform.h"
#include "ui/first_run_wizard.h"
#include "ui/settings/dictionary_list.h"
#include "ui/settings/dictionary_tab.h"
#include "ui/settings/history_list.h"
#include "ui/settings/history_tab.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/settings_pages.h"
#include "ui/settings/settings_window.h"
#include "ui/settings/tab_strip.h"
#include "ui/theme.h"

namespace {

using namespace talvix;
using namespace talvix::ui;

SpectrumFrame speech_frame(int frame) {
  SpectrumFrame spectrum;
  for (int i = 0; i < SPECTRUM_BANDS; ++i) {
    spectrum[i] = static_cast<float>(3.0 * std::exp(-i / 9.0) * (1.0 + 0.5 * std::sin(frame * 1.3 + i * 0.7)));
  }
  return spectrum;
}

// Paints whatever the frame marked for repainting, as the event loop would.
void paint_pending() { QApplication::processEvents(); }

void waveform_frame_us(benchmark::State& state) {
  auto queue = std::make_shared<AmplitudeQueue>();
  WaveformDisplay display(nullptr, queue, true);
  display.show();
  display.set_active(true);
  paint_pending();
  int frame = 0;
  for (auto _ : state) {
    // A spectrum arrives about every second frame, as from the recorder.
    if (frame % 2 == 0) queue->put(speech_frame(frame / 2));
    display._animate();
    paint_pending();
    ++frame;
  }
}
BENCHMARK(waveform_frame_us)->Unit(benchmark::kMicrosecond)->UseRealTime();

void indicator_frame_us(benchmark::State& state) {
  StatusIndicator indicator;
  indicator.show();
  // The spinner turns every frame, so every frame repaints.
  indicator.set_state(State::Transcribing);
  paint_pending();
  for (auto _ : state) {
    indicator._animate();
    paint_pending();
  }
}
BENCHMARK(indicator_frame_us)->Unit(benchmark::kMicrosecond)->UseRealTime();

// history.json with 10,000 transcripts of ordinary length.
void write_full_history(const QTemporaryDir& dir) {
  json_io::Json entries = json_io::Json::array();
  for (int i = 0; i < 10000; ++i) {
    entries.push_back({{"text", "Transcript number " + std::to_string(i) + ", a sentence of ordinary length."},
                       {"timestamp", "2024-05-14T10:15:00.123456"},
                       {"word_count", 8},
                       {"duration_secs", 2.304}});
  }
  json_io::write_file(std::filesystem::path(dir.path().toStdString()) / "history.json", entries);
}

std::unique_ptr<HistoryStore> loaded_store(const QTemporaryDir& dir) {
  std::promise<void> loaded;
  auto store = std::make_unique<HistoryStore>(dir.path().toStdString(), DEFAULT_HISTORY_MAX_ENTRIES,
                                              [&loaded] { loaded.set_value(); });
  loaded.get_future().wait();
  return store;
}

void history_load_ms_10000(benchmark::State& state) {
  QTemporaryDir dir;
  write_full_history(dir);

  for (auto _ : state) {
    auto panel = std::make_unique<TranscriptPanel>(nullptr, TranscriptPanel::InjectFn{},
                                                   TranscriptPanel::AddCorrectionFn{}, nullptr, dir.path().toStdString());
    // A panel builds its rows only while it is shown.
    panel->show();
    QEventLoop loaded;
    QObject::connect(panel.get(), &TranscriptPanel::history_loaded, &loaded, &QEventLoop::quit);
    QTimer::singleShot(60000, &loaded, &QEventLoop::quit);
    loaded.exec();
    state.PauseTiming();
    if (panel->row_count() != TranscriptPanel::MAX_ENTRIES) state.SkipWithError("the rows were not built");
    panel.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(history_load_ms_10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The activity chart at its widest range: a year of days, one bar each.
void stats_chart_paint_us_365(benchmark::State& state) {
  BarChart chart;
  std::vector<BarChart::Bar> bars;
  for (int day = 0; day < 365; ++day) bars.push_back({(day * 7) % 23, QStringLiteral("day %1").arg(day)});
  chart.set_bars(std::move(bars));
  chart.show();
  paint_pending();
  for (auto _ : state) {
    chart.update();
    paint_pending();
  }
}
BENCHMARK(stats_chart_paint_us_365)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The History tab opened on a full history, until its first paint.
void history_tab_build_ms_10000(benchmark::State& state) {
  QTemporaryDir dir;
  write_full_history(dir);
  auto store = loaded_store(dir);
  for (auto _ : state) {
    auto tab = std::make_unique<HistoryTab>(store.get(), HistoryTab::InjectFn{});
    tab->resize(520, 400);
    tab->show();
    paint_pending();
    state.PauseTiming();
    if (tab->list()->shown() != 10000) state.SkipWithError("the list is not full");
    tab.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(history_tab_build_ms_10000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keystroke in the search field over a full history, with the repaint it causes.
void history_search_ms_10000(benchmark::State& state) {
  QTemporaryDir dir;
  write_full_history(dir);
  auto store = loaded_store(dir);
  HistoryTab tab(store.get(), HistoryTab::InjectFn{});
  tab.resize(520, 400);
  tab.show();
  paint_pending();
  const QString typed = QStringLiteral("number 12");
  int length = 0;
  for (auto _ : state) {
    // Typing the search and deleting it again, a character at a time.
    length = (length + 1) % (2 * typed.size());
    tab.search()->setText(typed.left(length < typed.size() ? length + 1 : 2 * typed.size() - length));
    paint_pending();
  }
}
BENCHMARK(history_search_ms_10000)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the corrections it is given, as the program does.
struct BenchSettingsHost final : SettingsHost {
  Config working;
  CorrectionMap stored;
  const Config& config() const override { return working; }
  std::string save(const Edit& edit) override {
    edit(working);
    return {};
  }
  QWidget* floating_widget() const override { return nullptr; }
  CorrectionMap corrections() const override { return stored; }
  void save_corrections(const CorrectionMap& corrections) override { stored = corrections; }
};

// A CSV of `count` corrections imported into an empty list, until the list shows them.
void import_until_shown(benchmark::State& state, int count) {
  QTemporaryDir dir;
  const std::string file = dir.filePath(QStringLiteral("words.csv")).toStdString();
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < count; ++i) out << csv::format_record({"misheard " + std::to_string(i), "meant, " + std::to_string(i)});
  }
  BenchSettingsHost host;
  DictionaryTab tab(host);
  tab.resize(480, 360);
  tab.show();
  paint_pending();
  for (auto _ : state) {
    tab.import_from(QString::fromStdString(file));
    while (tab.list()->rows() != count) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    paint_pending();
    state.PauseTiming();
    for (QMessageBox* box : tab.findChildren<QMessageBox*>()) delete box;
    host.stored = {};
    tab.list()->set_corrections(host.stored);
    state.ResumeTiming();
  }
}

void dictionary_import_ms_10000(benchmark::State& state) { import_until_shown(state, 10000); }
BENCHMARK(dictionary_import_ms_10000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// A word list as large as users import, read on the tab's thread with its progress shown.
void dictionary_import_ms_200000(benchmark::State& state) { import_until_shown(state, 200000); }
BENCHMARK(dictionary_import_ms_200000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The settings window as the program makes it, with a controller that stores what it is given.
struct SettingsRig {
  std::unique_ptr<SettingsWindow> open() {
    auto window = std::make_unique<SettingsWindow>(
        &widget, live, corrections,
        [this](const Config& config, const CorrectionMap&) {
          live.update([&](Config& c) { c = config; });
          return std::string();
        },
        settings_pages());
    window->open();
    paint_pending();
    return window;
  }
  QWidget widget;
  LiveConfig live;
  SharedCorrections corrections;
};

void settings_open_ms(benchmark::State& state) {
  SettingsRig rig;
  for (auto _ : state) {
    auto window = rig.open();
    state.PauseTiming();
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(settings_open_ms)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void settings_theme_rebuild_ms(benchmark::State& state) {
  SettingsRig rig;
  auto window = rig.open();
  bool dark = true;
  for (auto _ : state) {
    dark = !dark;
    theme::set_mode(dark ? "dark" : "light");
    window->refresh_theme();
    paint_pending();
  }
  theme::set_mode("dark");
}
BENCHMARK(settings_theme_rebuild_ms)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void settings_tab_switch_ms(benchmark::State& state) {
  SettingsRig rig;
  auto window = rig.open();
  int tab = 0;
  for (auto _ : state) {
    tab = (tab + 1) % static_cast<int>(SettingsWindow::TAB_NAMES().size());
    window->tabs()->set(SettingsWindow::TAB_NAMES()[tab]);
    paint_pending();
  }
}
BENCHMARK(settings_tab_switch_ms)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// Built and drawn on its welcome step, as a fresh installation first sees it; the audio system
// is not touched before the microphone step.
void wizard_open_ms(benchmark::State& state) {
  QWidget widget;
  for (auto _ : state) {
    auto* wizard = new FirstRunWizard(&widget, audio::portaudio_backend(), {}, [](const FirstRunResult&) {});
    wizard->show();
    paint_pending();
    state.PauseTiming();
    delete wizard;
    state.ResumeTiming();
  }
}
BENCHMARK(wizard_open_ms)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
