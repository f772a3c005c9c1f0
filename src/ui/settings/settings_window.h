#pragma once
// The settings: a frameless window beside the floating widget with a title bar of its own and
// the settings in tabs. There is no OK or Cancel: every control saves its setting at once
// through the controller's save callback, which applies and stores it. Closing only hides the
// window; it keeps its place and its selected tab for the next time.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "core/records/config.h"
#include "core/text/dictionary.h"
#include "ui/settings/settings_host.h"

class QPushButton;

namespace talvix::ui {

class TabStrip;

// What the controller does with a saved configuration and correction map; returns why it
// refused the hotkey ("" when it did not).
using SettingsSaveFn = std::function<std::string(const Config& config, const CorrectionMap& corrections)>;

// Builds the page of a tab; the tabs the window has are listed in SettingsWindow::TAB_NAMES.
using SettingsPageFactory = std::function<QWidget*(const QString& tab_name, SettingsHost& host)>;

class SettingsWindow : public QWidget, private SettingsHost {
  Q_OBJECT

 public:
  static constexpr int WIDTH = 420;
  static constexpr int HEIGHT = 740;
  static constexpr int TOPMOST_REASSERT_MS = 15000;
  static const QStringList& TAB_NAMES();

  // `live` is the program's configuration, which the window takes in whenever it is shown and
  // before each save; `pages` builds the tabs' pages (General is built by the window itself
  // when it gives none).
  SettingsWindow(QWidget* floating_widget, const LiveConfig& live, SharedCorrections& corrections,
                 SettingsSaveFn on_save, SettingsPageFactory pages = {});
  ~SettingsWindow() override;

  // Shows the window (placed beside the floating widget the first time), raised and focused.
  void open();
  // Builds every tab again in the current palette, keeping the selected tab.
  void refresh_theme();
  // Recolours everything that shows the accent.
  void refresh_accent();

  TabStrip* tabs() const { return tabs_; }
  QWidget* title_bar() const { return title_bar_; }
  QPushButton* close_button() const { return close_; }
  bool topmost_reassert_pending() const { return topmost_timer_.isActive(); }
  const Config& config() const override { return config_; }

 signals:
  // The General tab's "Record" began or ended capturing a new hotkey.
  void hotkey_capture_changed(bool capturing);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::string save(const Edit& edit) override;
  QWidget* floating_widget() const override { return floating_widget_; }
  CorrectionMap corrections() const override;
  void save_corrections(const CorrectionMap& corrections) override;

  void _build_ui();
  void _make_pages_stale();
  // The style sheet for the current palette and accent.
  void _apply_style();
  void _rebuild_if_stale(const QString& name);
  QWidget* _page(const QString& name);
  void _place_beside_widget();
  void _apply_topmost(bool on_top);
  void _schedule_topmost_reassert();
  void _take_in_live_configuration();

  QWidget* floating_widget_;
  const LiveConfig& live_;
  SharedCorrections& corrections_;
  SettingsSaveFn on_save_;
  SettingsPageFactory pages_;
  Config config_;
  QWidget* title_bar_ = nullptr;
  QPushButton* close_ = nullptr;
  TabStrip* tabs_ = nullptr;
  QTimer topmost_timer_;
  QPoint drag_offset_;
  bool dragging_ = false;
  bool placed_ = false;
  std::set<QString> stale_pages_;
  std::string styled_accent_;  // the accent the style sheet was built with
};

}  // namespace talvix::ui
