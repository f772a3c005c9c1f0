#include "ui/settings/settings_window.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/components/bar_chart.h"
#include "ui/components/option_menu.h"
#include "ui/components/toggle_switch.h"
#include "ui/settings/general_tab.h"
#include "ui/settings/settings_style.h"
#include "ui/settings/tab_strip.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

constexpr int TITLE_BAR_H = 34;
constexpr int GAP_TO_WIDGET = 12;
constexpr int ABOVE_WIDGET = 50;

}  // namespace

const QStringList& SettingsWindow::TAB_NAMES() {
  static const QStringList names = {QStringLiteral("General"),    QStringLiteral("Microphone"),
                                    QStringLiteral("Model"),      QStringLiteral("AI Cleanup & Translate"),
                                    QStringLiteral("Dictionary"), QStringLiteral("History"),
                                    QStringLiteral("Stats"),      QStringLiteral("About")};
  return names;
}

SettingsWindow::SettingsWindow(QWidget* floating_widget, const LiveConfig& live, SharedCorrections& corrections,
                               SettingsSaveFn on_save, SettingsPageFactory pages)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      floating_widget_(floating_widget),
      live_(live),
      corrections_(corrections),
      on_save_(std::move(on_save)),
      pages_(std::move(pages)),
      config_(live.snapshot()) {
  setObjectName(QStringLiteral("settingsWindow"));
  setWindowTitle(QStringLiteral("Talvix \u2014 Settings"));
  setAttribute(Qt::WA_StyledBackground);
  setFixedSize(WIDTH, HEIGHT);
  if (config_.always_on_top) setWindowFlag(Qt::WindowStaysOnTopHint, true);
  topmost_timer_.setSingleShot(true);
  connect(&topmost_timer_, &QTimer::timeout, this, [this] {
    if (!config_.always_on_top) return;
    // Another topmost window shown since may cover this one: come to the front again.
    raise();
    _schedule_topmost_reassert();
  });
  _apply_style();
  _build_ui();
  _schedule_topmost_reassert();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  title_bar_ = new QWidget(this);
  title_bar_->setObjectName(QStringLiteral("titleBar"));
  title_bar_->setAttribute(Qt::WA_StyledBackground);
  title_bar_->setFixedHeight(TITLE_BAR_H);
  title_bar_->setCursor(Qt::SizeAllCursor);
  auto* title_row = new QHBoxLayout(title_bar_);
  title_row->setContentsMargins(10, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Talvix \u2014 Settings"), title_bar_);
  title->setObjectName(QStringLiteral("windowTitle"));
  title->setFont(theme::FONT_SMALL.qfont());
  close_ = new QPushButton(QStringLiteral("\u2715"), title_bar_);
  close_->setObjectName(QStringLiteral("close"));
  close_->setFixedSize(TITLE_BAR_H, TITLE_BAR_H);
  close_->setCursor(Qt::PointingHandCursor);
  close_->setFocusPolicy(Qt::NoFocus);
  close_->setToolTip(QStringLiteral("Close"));
  title_row->addWidget(title, 1);
  title_row->addWidget(close_);
  connect(close_, &QPushButton::clicked, this, &QWidget::hide);
  for (QWidget* handle : {title_bar_, static_cast<QWidget*>(title)}) handle->installEventFilter(this);
  root->addWidget(title_bar_);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 8, 8, 8);
  tabs_ = new TabStrip(this);
  body->addWidget(tabs_);
  root->addLayout(body, 1);
  for (const QString& name : TAB_NAMES()) tabs_->add(name, _page(name));
  connect(tabs_, &TabStrip::selected, this, &SettingsWindow::_rebuild_if_stale);
}

QWidget* SettingsWindow::_page(const QString& name) {
  if (name == TAB_NAMES().front()) {
    auto* general = new GeneralTab(*this);
    connect(general, &GeneralTab::accent_changed, this, &SettingsWindow::refresh_accent);
    connect(general, &GeneralTab::hotkey_capture_changed, this, &SettingsWindow::hotkey_capture_changed);
    connect(general, &GeneralTab::on_top_changed, this, [this](bool on_top) {
      _apply_topmost(on_top);
      _schedule_topmost_reassert();
    });
    return general;
  }
  QWidget* page = pages_ ? pages_(name, *this) : nullptr;
  return page ? page : new QWidget;
}

void SettingsWindow::_make_pages_stale() {
  // Every page is built again from the working copy when it is next shown, so that a rebuild
  // costs one page rather than eight; meanwhile an empty frame stands in, which restyles at no
  // cost.
  for (const QString& name : TAB_NAMES()) {
    if (stale_pages_.insert(name).second) tabs_->replace(name, new QWidget);
  }
}

void SettingsWindow::_rebuild_if_stale(const QString& name) {
  if (!stale_pages_.erase(name)) return;
  tabs_->replace(name, _page(name));
}

void SettingsWindow::open() {
  if (!placed_) {
    _place_beside_widget();
    placed_ = true;
  }
  show();
  raise();
  activateWindow();
}

void SettingsWindow::showEvent(QShowEvent* event) {
  // Settings changed elsewhere while the window was hidden (the widget's theme button, the
  // watchdog's fall-back to the CPU) show as they are now.
  const Config live = live_.snapshot();
  if (on_save_ && live != config_) {
    config_ = live;
    _make_pages_stale();
    _rebuild_if_stale(tabs_->get());
  }
  QWidget::showEvent(event);
}

void SettingsWindow::_place_beside_widget() {
  if (!floating_widget_) return;
  const QPoint widget = floating_widget_->pos();
  QPoint at(widget.x() + theme::WIDGET_W + GAP_TO_WIDGET, std::max(0, widget.y() - ABOVE_WIDGET));
  // On the widget's other side when this one has no room, and never below the screen's end.
  if (const QScreen* screen = floating_widget_->screen()) {
    const QRect area = screen->availableGeometry();
    if (at.x() + WIDTH > area.right() + 1 && widget.x() - GAP_TO_WIDGET - WIDTH >= area.left())
      at.setX(widget.x() - GAP_TO_WIDGET - WIDTH);
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - HEIGHT)));
  }
  move(at);
}

void SettingsWindow::refresh_theme() {
  _take_in_live_configuration();
  _make_pages_stale();
  _apply_style();
  _rebuild_if_stale(tabs_->get());
}

void SettingsWindow::_apply_style() {
  setStyleSheet(settings_style_sheet());
  styled_accent_ = theme::ACCENT();
}

void SettingsWindow::refresh_accent() {
  // A swatch click asks twice: through the tab and through the controller's restyle.
  if (theme::ACCENT() == styled_accent_) return;
  _apply_style();
  // The self-painted controls read the accent when they paint.
  for (auto* painted : findChildren<ToggleSwitch*>()) painted->update();
  for (auto* painted : findChildren<OptionMenu*>()) painted->update();
  for (auto* painted : findChildren<BarChart*>()) painted->update();
}

std::string SettingsWindow::save(const Edit& edit) {
  if (!on_save_) {
    edit(config_);
    return "";
  }
  // A fresh copy: what changed elsewhere since the window took its copy is kept.
  Config fresh = live_.snapshot();
  edit(fresh);
  const std::string refused = on_save_(fresh, *corrections_.snapshot());
  config_ = live_.snapshot();
  return refused;
}

CorrectionMap SettingsWindow::corrections() const { return *corrections_.snapshot(); }

void SettingsWindow::save_corrections(const CorrectionMap& corrections) {
  if (on_save_) on_save_(live_.snapshot(), corrections);
  else corrections_.replace(corrections);
}

void SettingsWindow::_take_in_live_configuration() {
  if (on_save_) config_ = live_.snapshot();
}

void SettingsWindow::_apply_topmost(bool on_top) {
  if (on_top == windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
  // Changing the flags of a shown window hides it.
  if (visible) show();
}

void SettingsWindow::_schedule_topmost_reassert() {
  topmost_timer_.stop();
  if (config_.always_on_top) topmost_timer_.start(TOPMOST_REASSERT_MS);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  // The title bar moves the window: by the window manager where it can, else by hand.
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      if (press->button() != Qt::LeftButton) break;
      if (windowHandle() && windowHandle()->startSystemMove()) return true;
      drag_offset_ = press->globalPosition().toPoint() - pos();
      dragging_ = true;
      return true;
    }
    case QEvent::MouseMove:
      if (!dragging_) break;
      move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - drag_offset_);
      return true;
    case QEvent::MouseButtonRelease:
      if (!dragging_) break;
      dragging_ = false;
      return true;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace talvix::ui
