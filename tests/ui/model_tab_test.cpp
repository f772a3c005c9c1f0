/*
 * Checks the model settings tab by clicking its widgets, with scripted downloads and a faked GPU
 * behind the service functions it is given. The fixture's services() ties those functions to its
 * fields, and open_tab shows a tab and waits until the GPU section has finished looking at the
 * machine. A test queues steps on a ScriptedDownload, which the tab plays on a download thread, so
 * their effects are awaited with eventually, while the direct effects of a click are checked at
 * once. Choices are read back from host.working and host.saved.
 */
#include "ui/settings/model_tab.h"

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>

#include "core/speech/download_cancelled.h"
#include "fake_settings_host.h"
#include "scripted_download.h"
#include "settings_tab_probes.h"
#include "test_support.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/model_row.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

using testing::choose;
using testing::MiB;
using testing::ScriptedDownload;
using testing::eventually;
using testing::visible_button;
using testing::visible_label;


class ModelTabTest : public ::testing::Test {
 protected:
  // Some functions read the fixture when they are called, others keep what it held when services()
  // ran. The cache map, the scripts and the installed flag can change while a tab is open;
  // gpu_backends and cuda_backend are copied, so a test must set them before it opens the tab.
  ModelTabServices services() {
    ModelTabServices s;
    // A size missing from the map counts as not downloaded, so tests list only the models that are
    // present.
    s.cached_model = [this](const std::string& size) {
      const auto it = cached.find(size);
      return it == cached.end() ? CachedModel::None : it->second;
    };
    // The script is captured as a shared pointer, so a download thread holds it by itself and does
    // not reach through the fixture.
    s.download_model = [script = model_download](const std::string&, const ModelTabServices::ByteProgress& progress,
                                                  std::stop_token stop) { script->play(progress, stop); };
    s.gpu_runtime_installed = [installed = gpu_installed] { return installed->load(); };
    // The installer's progress takes a phase text before the byte counts, while the script reports
    // only the counts, so this adapter adds a fixed phase.
    s.install_gpu_runtime = [script = gpu_download](const cuda_installer::Progress& progress, std::stop_token stop) {
      script->play([&](std::uint64_t done, std::uint64_t total) { progress("Downloading", done, total); }, stop);
    };
    s.uninstall_gpu_runtime = [installed = gpu_installed] { installed->store(false); };
    s.probe_gpu_name = [] { return std::optional<std::string>("NVIDIA GeForce RTX 4060"); };
    s.gpu_backends = [backends = gpu_backends] { return backends; };
    s.cuda_backend_installed = [cuda = cuda_backend] { return cuda; };
    s.show_gpu_section = true;
    return s;
  }

  // The tab as the settings window shows it, once the GPU section has looked at the machine.
  std::unique_ptr<ModelTab> open_tab() {
    auto tab = std::make_unique<ModelTab>(host, services());
    tab->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    // The label vanishes once the look at the GPU is over. Tests that click in the GPU section
    // straight after opening rely on this wait.
    EXPECT_TRUE(eventually([&] { return !visible_label(*tab, QStringLiteral("Looking at this computer's GPU…")); }));
    return tab;
  }

  // Finds the row by the text of its radio button. It returns a reference, so a missing row
  // throws, which GoogleTest reports as a failed test, instead of giving a null pointer.
  static ModelRow& row(QWidget& tab, const char* size) {
    for (ModelRow* row : tab.findChildren<ModelRow*>()) {
      if (row->radio()->text() == QLatin1String(size)) return *row;
    }
    throw std::logic_error(std::string("no row for ") + size);
  }

  // The tab has several menus, told apart here by an entry that only one of them holds: "cuda" for
  // the device and "Auto-detect" for the language. findText matches the whole text and its case by
  // default, so "auto" is not taken for "Auto-detect".
  static QComboBox& menu_with(QWidget& tab, const QString& entry) {
    for (QComboBox* menu : tab.findChildren<QComboBox*>()) {
      if (menu->findText(entry) >= 0) return *menu;
    }
    throw std::logic_error("no menu with " + entry.toStdString());
  }

  // Takes the result of a lookup directly and records a failure if it is null. The assertion
  // leaves only this helper, not the test that called it.
  static void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    // Radio buttons take clicks on their indicator and text only.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }

  // Hidden switches are passed over, so null means that the user sees no such switch, even if the
  // widget exists.
  static ToggleSwitch* visible_switch(QWidget& tab, const QString& text) {
    for (ToggleSwitch* toggle : tab.findChildren<ToggleSwitch*>()) {
      if (toggle->isVisible() && toggle->text() == text) return toggle;
    }
    return nullptr;
  }

  // The filled part from 0 to 1, whatever number of steps the bar uses; it supposes a minimum of 0
  // and a maximum above 0.
  static double bar(const QProgressBar& bar) { return static_cast<double>(bar.value()) / bar.maximum(); }

  testing::FakeSettingsHost host;
  std::map<std::string, CachedModel> cached;
  std::shared_ptr<ScriptedDownload> model_download = std::make_shared<ScriptedDownload>();
  std::shared_ptr<ScriptedDownload> gpu_download = std::make_shared<ScriptedDownload>();
  // Atomic because the service functions may read or clear it on another thread while the test
  // sets it.
  std::shared_ptr<std::atomic<bool>> gpu_installed = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> gpu_backends{"Vulkan"};
  bool cuda_backend = true;
};

TEST_F(ModelTabTest, EachRowSaysWhetherItsModelIsHere) {
  // Covers the three cache states: ready, a copy still to be converted, and absent for the other
  // sizes. A copy to be converted already counts as installed, so its row offers no download.
  cached = {{"tiny", CachedModel::Ready}, {"base", CachedModel::FasterWhisper}};
  const auto tab = open_tab();
  const struct {
    const char* size;
    QStringList figures;
    bool installed;
    bool converts;
  } cases[] = {
      {"tiny", {"42 MB", "Fastest", "Good"}, true, false},
      {"base", {"78 MB", "Fast", "Better"}, true, true},
      {"small", {"252 MB", "Medium", "Great"}, false, false},
      {"medium", {"785 MB", "Slow", "Best"}, false, false},
      {"large-v3", {"1.0 GB", "Slowest", "Top"}, false, false},
  };
  // Size, speed and accuracy stand in columns: each begins at the same place in every row.
  const auto column_x = [&tab](const QLabel* figure) { return figure->mapTo(tab.get(), QPoint(0, 0)).x(); };
  const ModelRow& first = row(*tab, "tiny");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ModelRow& r = row(*tab, c.size);
    for (std::size_t i = 0; i < r.figures().size(); ++i) {
      EXPECT_EQ(r.figures()[i]->text(), c.figures[static_cast<qsizetype>(i)]);
      EXPECT_TRUE(r.figures()[i]->isVisible());
      EXPECT_EQ(column_x(r.figures()[i]), column_x(first.figures()[i]));
      // A label narrower than its size hint would cut its text off.
      EXPECT_GE(r.figures()[i]->width(), r.figures()[i]->sizeHint().width());
    }
    EXPECT_EQ(visible_label(r, QStringLiteral("Installed")) != nullptr, c.installed);
    EXPECT_EQ(visible_button(r, QStringLiteral("Download")) != nullptr, !c.installed);
    EXPECT_EQ(visible_label(r, QStringLiteral("faster-whisper copy, converted once on first use")) != nullptr,
              c.converts);
    EXPECT_EQ(r.radio()->isChecked(), std::string(c.size) == "base");
  }
}

TEST_F(ModelTabTest, ADownloadShowsItsProgressInItsRowThenTheModelAsInstalled) {
  const auto tab = open_tab();
  ModelRow& small = row(*tab, "small");
  click(visible_button(small, QStringLiteral("Download")));
  EXPECT_EQ(visible_button(small, QStringLiteral("Download")), nullptr);
  // The same bar is kept for the whole test: it must show during the download and be hidden again
  // afterwards.
  const auto* progress = small.findChild<QProgressBar*>();
  EXPECT_TRUE(progress->isVisible());
  EXPECT_NE(visible_label(small, QStringLiteral("…")), nullptr);

  // The report is played on the download thread and reaches the label later, hence the wait before
  // the bar is read. The row shows whole megabytes, and 12 of 252 fills about 0.048 of the bar;
  // the tolerance allows for the bar's whole-number steps.
  model_download->report(12 * MiB, 252 * MiB);
  ASSERT_TRUE(eventually([&] { return visible_label(small, QStringLiteral("12 / 252 MB")); }));
  EXPECT_NEAR(bar(*progress), 12.0 / 252.0, 0.001);
  model_download->report(126 * MiB, 252 * MiB);
  ASSERT_TRUE(eventually([&] { return visible_label(small, QStringLiteral("126 / 252 MB")); }));
  EXPECT_NEAR(bar(*progress), 0.5, 0.001);
  // A download in one row leaves the button of another row in place.
  EXPECT_NE(visible_button(row(*tab, "medium"), QStringLiteral("Download")), nullptr);

  // The cache must hold the model before the download ends, so that a lookup made at its end finds
  // it.
  cached["small"] = CachedModel::Ready;
  model_download->finish();
  ASSERT_TRUE(eventually([&] { return visible_label(small, QStringLiteral("Installed")); }));
  EXPECT_FALSE(progress->isVisible());
  EXPECT_TRUE(host.saved.empty());  // fetching a model chooses nothing
}

TEST_F(ModelTabTest, AFailedDownloadIsLoggedAndBringsTheButtonBack) {
  // Set up before the tab opens, so that it is already capturing when the failure is logged.
  testing::LogCapture log("talvix.ui.settings");
  const auto tab = open_tab();
  ModelRow& medium = row(*tab, "medium");
  click(visible_button(medium, QStringLiteral("Download")));
  model_download->fail("No connection to huggingface.co");

  ASSERT_TRUE(eventually([&] { return visible_button(medium, QStringLiteral("Download")); }));
  EXPECT_TRUE(visible_button(medium, QStringLiteral("Download"))->isEnabled());
  QLabel* failure = visible_label(medium, QStringLiteral("Download failed"));
  ASSERT_NE(failure, nullptr);
  // The row has only a short text; the reason goes into the tooltip and, with the model's name,
  // into the log.
  EXPECT_EQ(failure->toolTip(), QStringLiteral("No connection to huggingface.co"));
  EXPECT_NE(log.text().find("Model download failed for medium: No connection to huggingface.co"), std::string::npos);

  // Trying again starts over; the tab going away mid-download stops it.
  click(visible_button(medium, QStringLiteral("Download")));
  EXPECT_EQ(visible_label(medium, QStringLiteral("Download failed")), nullptr);
  // No further step is queued, so this second download is still waiting when the test ends, and
  // only a stop request can end it.
  EXPECT_TRUE(medium.findChild<QProgressBar*>()->isVisible());
}

TEST_F(ModelTabTest, EachControlSavesItsOwnSettingOnly) {
  const auto tab = open_tab();
  // Changed elsewhere since the tab was built (the watchdog's fall-back to the CPU).
  host.working.device = "cpu";
  host.working.gpu_accel_enabled = true;

  // The tab was built before the device became "cpu". Saving a copy of the settings taken at that
  // time would undo the change, which the device check below would show.
  click(row(*tab, "small").radio());
  EXPECT_EQ(host.working.model_size, "small");
  EXPECT_EQ(host.working.device, "cpu");

  ASSERT_TRUE(choose(menu_with(*tab, QStringLiteral("cuda")), QStringLiteral("cuda")));
  EXPECT_EQ(host.working.device, "cuda");

  click(visible_switch(*tab, QStringLiteral("Translate to English")));
  EXPECT_TRUE(host.working.translate_to_english);
  click(visible_switch(*tab, QStringLiteral("Transcribe during pauses")));
  // This setting starts switched on, so one click turns it off, whereas translation starts off and
  // is turned on.
  EXPECT_FALSE(host.working.speculative_transcription);

  QComboBox& languages = menu_with(*tab, QStringLiteral("Auto-detect"));
  // Auto-detect comes between two languages, so that choosing it has to clear a code that was
  // really set.
  const struct {
    const char* name;
    std::optional<std::string> code;
  } cases[] = {{"Japanese", "ja"}, {"Auto-detect", std::nullopt}, {"Spanish", "es"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(choose(languages, QString::fromUtf8(c.name)));
    EXPECT_EQ(host.working.language, c.code) << c.name;
  }
  // Last look at the earlier values: the choices made since must not have reset the model or the
  // GPU setting.
  EXPECT_EQ(host.working.model_size, "small");
  EXPECT_TRUE(host.working.gpu_accel_enabled);
}

TEST_F(ModelTabTest, TheMenusShowTheSavedChoices) {
  // The code "pt" shows as Auto-detect. Nothing may be saved by merely opening the tab, so the
  // stored code is not replaced by what the menu shows.
  const struct {
    std::optional<std::string> language;
    const char* shown;
  } cases[] = {{"ja", "Japanese"}, {std::nullopt, "Auto-detect"}, {"pt", "Auto-detect"}};
  host.working.device = "cpu";
  for (const auto& c : cases) {
    host.working.language = c.language;
    const auto tab = open_tab();
    EXPECT_EQ(menu_with(*tab, QStringLiteral("Auto-detect")).currentText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(menu_with(*tab, QStringLiteral("cuda")).currentText(), QStringLiteral("cpu"));
  }
  EXPECT_TRUE(host.saved.empty());
}

TEST_F(ModelTabTest, TheGpuDownloadShowsItsProgressThenTheGpu) {
  const auto tab = open_tab();
  click(visible_button(*tab, QStringLiteral("Download GPU Support")));
  // Shown straight after the click, before any step has been queued, so the text starts from zero
  // counts.
  EXPECT_NE(visible_label(*tab, QStringLiteral("Downloading… 0 MB / 0 MB (0%)")), nullptr);
  EXPECT_NE(visible_button(*tab, QStringLiteral("Cancel")), nullptr);

  // With a total of 0 the percentage stays at 0 instead of dividing by it. Then 50 of 100 gives
  // 50%, and 60 of 400 only 15%, so neither text nor bar may insist on rising.
  const struct {
    std::uint64_t done;
    std::uint64_t total;
    const char* text;
    double bar;
  } cases[] = {
      {10 * MiB, 0, "Downloading… 10 MB / 0 MB (0%)", 0.0},  // total not known yet
      {50 * MiB, 100 * MiB, "Downloading… 50 MB / 100 MB (50%)", 0.5},
      // The second package raises the total, and the percentage falls back.
      {60 * MiB, 400 * MiB, "Downloading… 60 MB / 400 MB (15%)", 0.15},
  };
  for (const auto& c : cases) {
    gpu_download->report(c.done, c.total);
    ASSERT_TRUE(eventually([&] { return visible_label(*tab, QString::fromUtf8(c.text)); }));
    // The model rows have progress bars too, so the one that is visible is taken; no model is
    // being downloaded here.
    QProgressBar* progress = nullptr;
    for (QProgressBar* b : tab->findChildren<QProgressBar*>()) {
      if (b->isVisible()) progress = b;
    }
    ASSERT_NE(progress, nullptr);
    EXPECT_NEAR(bar(*progress), c.bar, 0.001) << c.text;
  }

  // The flag is set before the script finishes, because the tab looks for the runtime once the
  // installation has ended.
  gpu_installed->store(true);
  gpu_download->finish();
  ASSERT_TRUE(eventually([&] { return visible_label(*tab, QStringLiteral("Detected: NVIDIA GeForce RTX 4060")); }));
  ToggleSwitch* use_gpu = visible_switch(*tab, QStringLiteral("Use GPU for transcription"));
  ASSERT_NE(use_gpu, nullptr);
  EXPECT_FALSE(use_gpu->isChecked());  // the user switches it on
  EXPECT_TRUE(host.saved.empty());
}

TEST_F(ModelTabTest, ACancelledGpuDownloadOffersTheDownloadAgain) {
  const auto tab = open_tab();
  click(visible_button(*tab, QStringLiteral("Download GPU Support")));
  gpu_download->report(5 * MiB, 100 * MiB);
  ASSERT_TRUE(eventually([&] { return visible_label(*tab, QStringLiteral("Downloading… 5 MB / 100 MB (5%)")); }));
  // The script has no step left and is waiting, so only the stop request sent by Cancel can end
  // it, by way of DownloadCancelled.
  QPushButton* cancel = visible_button(*tab, QStringLiteral("Cancel"));
  click(cancel);
  ASSERT_TRUE(eventually([&] { return visible_button(*tab, QStringLiteral("Download GPU Support")); }));
}

TEST_F(ModelTabTest, AFailedGpuDownloadShowsWhyAndRetries) {
  const auto tab = open_tab();
  click(visible_button(*tab, QStringLiteral("Download GPU Support")));
  // An empty reason is replaced by a general text, so the user does not face a blank error line.
  const struct {
    const char* failure;
    const char* shown;
  } cases[] = {{"The package index answered HTTP 503", "The package index answered HTTP 503"},
               {"", "Download failed."}};
  for (const auto& c : cases) {
    // Each round fails the download that is running, and Retry starts the next one on the same
    // script. The first click above supplies the download for the first round.
    gpu_download->fail(c.failure);
    ASSERT_TRUE(eventually([&] { return visible_label(*tab, QString::fromUtf8(c.shown)); }));
    EXPECT_EQ(testing::text_color(*visible_label(*tab, QString::fromUtf8(c.shown))), QColor(theme::STATE_ERROR));
    click(visible_button(*tab, QStringLiteral("Retry Download")));
    EXPECT_NE(visible_label(*tab, QStringLiteral("Downloading… 0 MB / 0 MB (0%)")), nullptr);
  }
}

TEST_F(ModelTabTest, SwitchingTheGpuOnMovesTheDeviceOffCpuOnly) {
  gpu_installed->store(true);
  // Only "cpu" contradicts using the GPU, so it becomes "auto"; an explicit "cuda" and an existing
  // "auto" stay as they are.
  const struct {
    const char* before;
    const char* after;
  } cases[] = {{"cpu", "auto"}, {"cuda", "cuda"}, {"auto", "auto"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    host.working.device = c.before;
    // The round before switched this on, and without the reset the click would switch it off.
    host.working.gpu_accel_enabled = false;
    const auto tab = open_tab();
    click(visible_switch(*tab, QStringLiteral("Use GPU for transcription")));
    EXPECT_TRUE(host.working.gpu_accel_enabled);
    EXPECT_EQ(host.working.device, c.after);
    // The device menu has to follow the change that the switch made to the setting.
    EXPECT_EQ(menu_with(*tab, QStringLiteral("cuda")).currentText(), QString::fromUtf8(c.after));
  }
}

TEST_F(ModelTabTest, RemovingTheGpuRuntimeAsksFirstAndTurnsTheGpuOff) {
  gpu_installed->store(true);
  host.working.gpu_accel_enabled = true;
  const auto tab = open_tab();
  // Clicks the remove button and answers the question. The click must return while the box is
  // still open: a box that blocked in its own event loop would keep the code below from ever
  // answering it.
  const auto answer = [&](QMessageBox::StandardButton button) {
    click(visible_button(*tab, QStringLiteral("Remove downloaded files (free ~500 MB)")));
    // A box answered earlier may still exist as a hidden child, so only a visible one counts.
    QMessageBox* box = nullptr;
    for (QMessageBox* b : tab->findChildren<QMessageBox*>()) {
      if (b->isVisible()) box = b;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Remove GPU Support"));
    EXPECT_EQ(box->text(), QStringLiteral("Remove downloaded CUDA files (~500 MB)?"));
    QTest::mouseClick(box->button(button), Qt::LeftButton);
  };

  answer(QMessageBox::No);
  EXPECT_TRUE(gpu_installed->load());
  EXPECT_TRUE(host.saved.empty());

  answer(QMessageBox::Yes);
  // The GPU setting is saved as off at once, while the removal itself is awaited below. Exactly
  // one save is expected, as answering No made none.
  ASSERT_EQ(host.saved.size(), 1U);
  EXPECT_FALSE(host.saved.back().gpu_accel_enabled);
  ASSERT_TRUE(eventually([&] { return visible_button(*tab, QStringLiteral("Download GPU Support")); }));
  EXPECT_FALSE(gpu_installed->load());
}

TEST_F(ModelTabTest, WithoutACudaBackendNoCudaDownloadIsOffered) {
  cuda_backend = false;
  // An empty list reads "none", and a backend named twice is shown once.
  const struct {
    std::vector<std::string> backends;
    const char* shown;
  } cases[] = {{{}, "GPU backends here: none"}, {{"Vulkan", "Vulkan"}, "GPU backends here: Vulkan"}};
  for (const auto& c : cases) {
    // Must come before open_tab, which copies the list into the tab's services.
    gpu_backends = c.backends;
    const auto tab = open_tab();
    EXPECT_NE(visible_label(*tab, QString::fromUtf8(c.shown)), nullptr);
    EXPECT_EQ(visible_button(*tab, QStringLiteral("Download GPU Support")), nullptr);
  }
}

TEST_F(ModelTabTest, TheGpuSectionIsOnlyInPackagedWindowsAndLinuxBuilds) {
  // Both conditions must hold: macOS is refused even when packaged, and the other platforms are
  // refused when not. "linux2" counts as Linux.
  const struct {
    bool packaged;
    const char* platform;
    bool shown;
  } cases[] = {{true, "win32", true},  {true, "linux", true},  {true, "linux2", true},
               {true, "darwin", false}, {false, "linux", false}, {false, "win32", false}};
  for (const auto& c : cases) EXPECT_EQ(gpu_accel_ui_supported(c.packaged, c.platform), c.shown) << c.platform;

  ModelTabServices hidden = services();
  hidden.show_gpu_section = false;
  // Declared before the tab, because the function given to the tab refers to this variable.
  bool probed = false;
  hidden.gpu_backends = [&probed] {
    probed = true;
    return std::vector<std::string>{};
  };
  // Built directly, since open_tab passes the fixture's own services, in which the section is
  // shown.
  ModelTab tab(host, hidden);
  tab.show();
  EXPECT_EQ(visible_label(tab, QStringLiteral("GPU Acceleration")), nullptr);
  // Shows that the tab's other content is visible, so the missing GPU heading does not just come
  // from an undrawn tab.
  EXPECT_NE(visible_label(tab, QStringLiteral("Talvix Model")), nullptr);
  EXPECT_FALSE(probed);
}

}  // namespace
}  // namespace talvix::ui
