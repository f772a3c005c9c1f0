#include "ui/widget.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "core/base/log.h"
#include "core/base/text_units.h"
#include "core/base/version.h"
#include "core/records/config.h"
#include "platform/base.h"
#include "platform/compositing.h"
#include "ui/components/glyph_button.h"
#include "ui/components/status_indicator.h"
#include "ui/components/transcript_panel.h"
#include "ui/components/update_banner.h"
#include "ui/components/waveform.h"
#include "ui/correction_dialog.h"
#include "ui/screen_placement.h"
#include "ui/theme.h"
#include "ui/widget_menu.h"

namespace talvix::ui {
namespace {

using Glyph = GlyphButton::Glyph;

constexpr int EDGE = FloatingWidget::CARD_MARGIN + FloatingWidget::CARD_BORDER;

QString state_label(State state) {
  switch (state) {
    case State::Idle: return QStringLiteral("Ready");
    case State::Recording: return QStringLiteral("Recording\u2026");
    case State::Transcribing: return QStringLiteral("Transcribing\u2026");
    case State::Cleaning: return QStringLiteral("Cleaning\u2026");
    case State::Done: return QStringLiteral("Done!");
    case State::Error: return QStringLiteral("Error");
  }
  return {};
}

void set_text_colour(QLabel* label, const std::string& colour) {
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, theme::qcolor(colour));
  label->setPalette(colours);
}

QLabel* label(const QString& text, const theme::FontSpec& font, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setFont(font.qfont());
  return made;
}

// A row of the card: `content` with the given space around it.
QWidget* padded(QWidget* parent, QWidget* content, QMargins margins) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(margins);
  layout->setSpacing(0);
  content->setParent(row);
  layout->addWidget(content);
  return row;
}

std::shared_ptr<spdlog::logger> widget_logger() { return log::get("talvix.ui.widget"); }

// Shows as much of its text as fits, ending in "…", and never asks for more room than it gets.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    painter.drawText(area, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

}  // namespace

QString hint_text(const std::string& hotkey) {
  const QString shown =
      hotkey.empty() ? QStringLiteral("hotkey")
                     : QString::fromStdString(hotkey).replace(QLatin1Char('+'), QStringLiteral(" + ")).toUpper();
  return QStringLiteral("[ %1 ]  or click to record").arg(shown);
}

FloatingWidget::FloatingWidget(LiveConfig& config, SharedCorrections& corrections, Stats& stats, Options options)
    : QWidget(nullptr), config_(config), corrections_(corrections), stats_(stats), options_(std::move(options)) {
  Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
  if (_always_on_top()) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Outside the rounded card the window is see-through (or cut away, see _update_shape).
  setAttribute(Qt::WA_TranslucentBackground);
  // The program is never the active application, which would hide a tool window on macOS.
  setAttribute(Qt::WA_MacAlwaysShowToolWindow);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QStringLiteral("Talvix"));
  setWindowOpacity(options_.opacity);
  // Controls without colours of their own (message boxes, scroll bars) follow the palette.
  theme::set_appearance_mode(theme::is_dark() ? "dark" : "light");

  _build_layout();
  _restyle();
  setFixedSize(theme::WIDGET_W, theme::WIDGET_H_COLLAPSED);
  move(options_.position.first, options_.position.second);
  // The saved place may be on a screen that is gone, or beyond the edge of a smaller one.
  _keep_on_screen();
  _follow_screen_changes();

  ack_timer_.setSingleShot(true);
  connect(&ack_timer_, &QTimer::timeout, this, [this] { set_state(last_state_, last_sub_text_); });
  topmost_timer_.setSingleShot(true);
  connect(&topmost_timer_, &QTimer::timeout, this, &FloatingWidget::_reassert_topmost);
  _schedule_topmost_reassert();
}

void FloatingWidget::_build_layout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(EDGE, EDGE, EDGE, EDGE);
  layout->setSpacing(0);

  // Title strip: title, DEMO badge, free space, status, theme and expand buttons.
  handle_ = new QWidget(this);
  handle_->setFixedHeight(theme::DRAG_HANDLE_H);
  handle_->installEventFilter(this);
  auto* strip = new QHBoxLayout(handle_);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);
  title_ = label(QStringLiteral("Talvix"), theme::FONT_SMALL, handle_);
  strip->addSpacing(8);
  strip->addWidget(title_);
  strip->addSpacing(8);

  demo_badge_ = label(QStringLiteral("DEMO"), theme::FontSpec{theme::FONT_FAMILY, 9, true}, nullptr);
  demo_badge_->setFixedSize(36, 14);
  demo_badge_->setAlignment(Qt::AlignCenter);
  badge_holder_ = padded(handle_, demo_badge_, QMargins(0, 0, 4, 0));
  badge_holder_->setVisible(options_.demo_mode);
  strip->addWidget(badge_holder_);

  // The free space drags the window too.
  strip->addStretch(1);
  strip_space_ = strip->itemAt(strip->count() - 1)->spacerItem();
  // A long acknowledgement is cut short rather than pushing the buttons out of the strip.
  status_label_ = new ElidedLabel(state_label(State::Idle), handle_);
  status_label_->setFont(theme::FONT_SMALL.qfont());
  status_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  strip->addWidget(status_label_);
  strip->addSpacing(6);

  theme_button_ = new GlyphButton(Glyph::Sun, QSize(24, 20), handle_);
  connect(theme_button_, &GlyphButton::clicked, this, &FloatingWidget::_toggle_theme);
  strip->addWidget(theme_button_);
  expand_button_ = new GlyphButton(Glyph::ChevronDown, QSize(24, 20), handle_);
  connect(expand_button_, &GlyphButton::clicked, this, &FloatingWidget::_toggle_expanded);
  strip->addSpacing(4);
  strip->addWidget(expand_button_);
  strip->addSpacing(4);
  layout->addWidget(handle_);

  // Main row: the status circle (the widget's own start/stop control), then the spectrum.
  auto* main_row = new QWidget(this);
  auto* row = new QHBoxLayout(main_row);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(0);
  indicator_ = new StatusIndicator(main_row);
  indicator_->setCursor(Qt::PointingHandCursor);
  indicator_->installEventFilter(this);
  row->addWidget(indicator_);
  row->addSpacing(8);
  // A message too long for the title strip takes the spectrum's place until recording starts.
  main_view_ = new QStackedWidget(main_row);
  spectrum_ = new WaveformDisplay(main_view_, options_.amplitude_queue, true);
  main_view_->addWidget(spectrum_);
  message_label_ = label({}, theme::FONT_SMALL, main_view_);
  message_label_->setWordWrap(true);
  message_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  message_label_->setFixedSize(theme::WIDGET_W - 2 * EDGE - 20 - indicator_->width() - 8, indicator_->height());
  main_view_->addWidget(message_label_);
  row->addWidget(main_view_);
  row->addStretch(1);
  layout->addWidget(main_row);

  hint_label_ = label(hint_text(options_.hotkey), theme::FONT_SMALL, nullptr);
  hint_label_->setAlignment(Qt::AlignCenter);
  hint_row_ = padded(this, hint_label_, QMargins(10, 0, 10, 2));
  hint_row_->hide();
  layout->addWidget(hint_row_);

  banner_row_ = new QWidget(this);
  auto* banner_layout = new QHBoxLayout(banner_row_);
  banner_layout->setContentsMargins(8, 0, 8, 2);
  banner_row_->hide();
  layout->addWidget(banner_row_);

  panel_ = new TranscriptPanel(nullptr, options_.on_inject, options_.on_add_correction, &config_, options_.history_dir);
  panel_->setFocusPolicy(Qt::NoFocus);
  // A right click on the scroll bar opens the widget's menu like the rest of the card.
  panel_->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
  // The correction dialog takes the keyboard focus. This widget never takes it, so when the
  // dialog goes nothing would have it: it goes back to the window the user was typing in.
  connect(panel_, &TranscriptPanel::correction_dialog_opening, this, [this](CorrectionDialog* dialog) {
    if (!window_manager_) return;
    const std::uint64_t typing_in = window_manager_->active_window();
    connect(dialog, &QDialog::finished, this, [this, typing_in] { window_manager_->activate_window(typing_in); });
  });
  panel_row_ = padded(this, panel_, QMargins(8, 0, 8, 8));
  panel_row_->hide();
  layout->addWidget(panel_row_, 1);
  // Takes up what is left while the list is hidden.
  layout->addStretch(0);
}

void FloatingWidget::_restyle() {
  set_text_colour(title_, theme::TEXT_SECONDARY());
  set_text_colour(status_label_, theme::TEXT_PRIMARY());
  set_text_colour(message_label_, theme::TEXT_PRIMARY());
  set_text_colour(hint_label_, theme::TEXT_SECONDARY());
  demo_badge_->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 4px;")
                                 .arg(QString::fromStdString(theme::ACCENT()), QString::fromStdString(theme::ON_ACCENT())));
  theme_button_->set_glyph(theme::is_dark() ? Glyph::Sun : Glyph::Moon);
  for (GlyphButton* button : {theme_button_, expand_button_}) {
    button->set_colors(theme::qcolor(theme::TEXT_SECONDARY()), theme::qcolor(theme::BORDER()));
  }
  indicator_->refresh_theme();
  spectrum_->refresh_theme();
  if (banner_) banner_->refresh_accent();
  update();
}

QRectF FloatingWidget::_card_rect() const {
  return QRectF(rect()).adjusted(CARD_MARGIN, CARD_MARGIN, -CARD_MARGIN, -CARD_MARGIN);
}

void FloatingWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = theme::CORNER_RADIUS;
  const theme::Colors& colors = theme::colors();
  // Cut to the card's shape, the outline's outer edge is the cut itself: paint it solid up to
  // there, or the smoothed edge would blend with black.
  if (!mask().isEmpty()) painter.fillRect(rect(), colors.border);
  QPainterPath outline;
  outline.addRoundedRect(_card_rect(), radius, radius);
  painter.fillPath(outline, colors.border);
  QPainterPath inside;
  inside.addRoundedRect(_card_rect().adjusted(CARD_BORDER, CARD_BORDER, -CARD_BORDER, -CARD_BORDER),
                        radius - CARD_BORDER, radius - CARD_BORDER);
  painter.fillPath(inside, colors.bg);
  // The title strip follows the card's rounded top corners and ends square.
  painter.setClipPath(inside);
  painter.fillRect(handle_->geometry(), colors.surface);
}

void FloatingWidget::_update_shape() {
  if (platform::translucent_windows_supported()) {
    clearMask();
    return;
  }
  QPainterPath card;
  card.addRoundedRect(_card_rect(), theme::CORNER_RADIUS, theme::CORNER_RADIUS);
  setMask(QRegion(card.toFillPolygon().toPolygon()));
}

void FloatingWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _update_shape();
}

void FloatingWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _update_shape();
  confirm_position_ = pos();
  windowHandle()->installEventFilter(this);
}

void FloatingWidget::_confirm_position() {
  // On X11 the window manager reparents a new window into a frame and places that frame. When
  // the toolkit asks where the window is in between, it records the frame's corner before the
  // frame has moved (0, 0), and nothing corrects it later: the next resize or drag would then
  // jump the window there. Asking for the intended place again makes the window manager
  // confirm the real one. When the record is right this does nothing.
  const QPoint intended = *confirm_position_;
  confirm_position_.reset();
  if (pos() != intended) move(intended);
}

void FloatingWidget::set_state(State state, const std::string& sub_text) {
  last_state_ = state;
  last_sub_text_ = sub_text;
  indicator_->set_state(state);
  if (state == State::Recording && !recording_) {
    spectrum_->set_active(true);
    recording_ = true;
  } else if (state != State::Recording && recording_) {
    spectrum_->set_active(false);
    recording_ = false;
  }
  if (recording_) main_view_->setCurrentWidget(spectrum_);
  // The detail says what happened ("Nothing detected", why it failed), which the state alone
  // does not.
  if (!ack_timer_.isActive()) _show_status(sub_text.empty() ? state_label(state) : QString::fromStdString(sub_text));
}

void FloatingWidget::_show_status(const QString& text) {
  // While recording the spectrum stays: it shows that the microphone hears.
  const int room = strip_space_->geometry().width() + status_label_->width();
  const bool fits = status_label_->fontMetrics().horizontalAdvance(text) <= room;
  if (fits || recording_) {
    status_label_->setText(text);
    main_view_->setCurrentWidget(spectrum_);
    return;
  }
  status_label_->setText(state_label(last_state_));
  message_label_->setText(text);
  main_view_->setCurrentWidget(message_label_);
}

QString FloatingWidget::status_text() const {
  return main_view_->currentWidget() == message_label_ ? message_label_->text() : status_label_->text();
}

void FloatingWidget::add_transcript(const std::string& text, double duration_secs) {
  panel_->add(text, static_cast<int>(text_units::word_count(text)), duration_secs);
}

void FloatingWidget::show_failure_reason(const std::string& reason) { _show_status(QString::fromStdString(reason)); }

void FloatingWidget::show_terminal_ack(const std::string& text, int duration_ms) {
  _show_status(QString::fromStdString(text));
  ack_timer_.start(duration_ms);
}

void FloatingWidget::show_update_banner(const updater::UpdateInfo& update_info) {
  if (banner_) return;
  banner_ = new UpdateBanner(update_info, banner_row_);
  banner_row_->layout()->addWidget(banner_);
  connect(banner_, &UpdateBanner::dismiss_requested, this, &FloatingWidget::_dismiss_update_banner);
  banner_row_->show();
  _resize_for_current_state();
  widget_logger()->info("Update banner shown: {}", update_info.latest_version);
}

void FloatingWidget::_dismiss_update_banner() {
  if (!banner_) return;
  const std::string version = banner_->version();
  // Later: the close button that asked for this is still on the call stack.
  banner_->deleteLater();
  banner_ = nullptr;
  banner_row_->hide();
  if (!version.empty() && options_.on_update_dismiss) options_.on_update_dismiss(version);
  _resize_for_current_state();
}

void FloatingWidget::set_demo_mode(bool enabled) { badge_holder_->setVisible(enabled); }

void FloatingWidget::apply_theme(const std::string& mode) {
  if ((mode == "dark") == theme::is_dark()) return;
  theme::set_mode(mode);
  theme::set_appearance_mode(mode);
  _restyle();
  panel_->refresh_theme();
  emit theme_applied();
}

void FloatingWidget::apply_accent() {
  _restyle();
  panel_->refresh_accent();
  emit accent_applied();
}

void FloatingWidget::_toggle_theme() {
  const std::string mode = theme::is_dark() ? "light" : "dark";
  apply_theme(mode);
  if (options_.on_theme_change) options_.on_theme_change(mode);
}

void FloatingWidget::_toggle_expanded() {
  expanded_ = !expanded_;
  hint_row_->setVisible(expanded_);
  panel_row_->setVisible(expanded_);
  expand_button_->set_glyph(expanded_ ? Glyph::ChevronUp : Glyph::ChevronDown);
  _resize_for_current_state();
}

void FloatingWidget::_resize_for_current_state() {
  const int height = (expanded_ ? theme::WIDGET_H_EXPANDED : theme::WIDGET_H_COLLAPSED) + (banner_ ? BANNER_EXTRA_H : 0);
  setFixedSize(theme::WIDGET_W, height);
  // Opened near the bottom of the screen, the list would reach past its edge.
  _keep_on_screen();
  if (window_manager_) window_manager_->apply_rounded_corners(this, theme::CORNER_RADIUS);
}

void FloatingWidget::_keep_on_screen() {
  std::vector<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
  const QPoint place = place_on_screens(pos(), size(), areas);
  if (place != pos()) move(place);
}

void FloatingWidget::_follow_screen_changes() {
  const auto watch = [this](QScreen* screen) {
    connect(screen, &QScreen::availableGeometryChanged, this, &FloatingWidget::_keep_on_screen);
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
    watch(screen);
    _keep_on_screen();
  });
  // Queued: while the signal is out, the screen that goes is still among the screens.
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, &FloatingWidget::_keep_on_screen, Qt::QueuedConnection);
}

bool FloatingWidget::_always_on_top() const { return config_.snapshot().always_on_top; }

void FloatingWidget::set_always_on_top(bool enabled) {
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, enabled);
  // Changing the flags of a shown window hides it.
  if (visible && !isVisible()) show();
  _schedule_topmost_reassert();
}

void FloatingWidget::_schedule_topmost_reassert() {
  topmost_timer_.stop();
  if (_always_on_top()) topmost_timer_.start(TOPMOST_REASSERT_MS);
}

void FloatingWidget::_reassert_topmost() {
  topmost_timer_.stop();
  if (!_always_on_top()) return;
  // Off and on again on the native window: other topmost windows may have covered it since.
  // (The widget's own flags would hide and show the window.)
  if (QWindow* window = windowHandle()) {
    const Qt::WindowFlags flags = window->flags();
    window->setFlags(flags & ~Qt::WindowStaysOnTopHint);
    window->setFlags(flags | Qt::WindowStaysOnTopHint);
  }
  _schedule_topmost_reassert();
}

void FloatingWidget::apply_platform_hints(platform::WindowManager& window_manager) {
  window_manager_ = &window_manager;
  window_manager.apply_no_focus_steal(this);
  window_manager.apply_rounded_corners(this, theme::CORNER_RADIUS);
}

std::pair<int, int> FloatingWidget::get_position() {
  QCoreApplication::sendPostedEvents(this, QEvent::Move);
  return {x(), y()};
}

void FloatingWidget::set_settings_opener(std::function<void()> open_settings) {
  open_settings_ = std::move(open_settings);
}

void FloatingWidget::contextMenuEvent(QContextMenuEvent* event) {
  _show_menu(event->globalPos());
  event->accept();
}

WidgetMenu* FloatingWidget::_show_menu(QPoint global_pos) {
  if (menu_) menu_->close();
  std::vector<WidgetMenu::Item> items;
  if (open_settings_) items.push_back({QStringLiteral("Settings\u2026"), open_settings_});
  items.push_back({QStringLiteral("About"), [this] { _show_about(); }});
  items.push_back({QStringLiteral("Quit"), [this] { _quit(); }});
  menu_ = new WidgetMenu(this, std::move(items), _always_on_top());
  menu_->popup(global_pos);
  return menu_;
}

QMessageBox* FloatingWidget::_show_about() {
  const QString text = QStringLiteral(
                           "Talvix\nVersion %1 (build %2)\n\nPress the hotkey to record, transcribe, and inject text into "
                           "any focused input field.")
                           .arg(QString::fromUtf8(VERSION), QString::fromUtf8(BUILD));
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Talvix"), text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

void FloatingWidget::_quit() { close(); }

void FloatingWidget::closeEvent(QCloseEvent* event) {
  // "Quit", or a close request from the window manager: either way the program ends. The
  // controller reads the position and ends the event loop once its background work has stopped;
  // without one the loop ends now. Ending the loop closes every window, this one again.
  if (!quitting_) {
    quitting_ = true;
    if (menu_) menu_->close();
    if (options_.on_quit) options_.on_quit();
    // A tool window does not end the event loop by closing.
    else QCoreApplication::quit();
  }
  QWidget::closeEvent(event);
}

bool FloatingWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose && confirm_position_ && windowHandle()->isExposed()) {
    _confirm_position();
  }
  // Only a mouse event may be taken as one: the filter sees every kind.
  const auto mouse = [event] { return static_cast<const QMouseEvent*>(event); };
  if (watched == indicator_ && event->type() == QEvent::MouseButtonPress) {
    if (mouse()->button() == Qt::LeftButton && options_.on_toggle) options_.on_toggle();
    return mouse()->button() == Qt::LeftButton;
  }
  if (watched != handle_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      // The strip itself and its title drag the window; its other controls do not.
      QWidget* under = handle_->childAt(mouse()->position().toPoint());
      if (mouse()->button() == Qt::LeftButton && (!under || under == title_)) {
        dragging_ = true;
        drag_offset_ = mouse()->globalPosition().toPoint() - pos();
        return true;
      }
      break;
    }
    case QEvent::MouseMove:
      if (dragging_ && (mouse()->buttons() & Qt::LeftButton)) {
        move(mouse()->globalPosition().toPoint() - drag_offset_);
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (mouse()->button() == Qt::LeftButton) dragging_ = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace talvix::ui
