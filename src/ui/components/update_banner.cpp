#include "ui/components/update_banner.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "core/base/build_settings.h"
#include "ui/components/glyph_button.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

constexpr double RADIUS = 6.0;

void open_in_browser(const std::string& address) {
  if (address.empty()) return;
  QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

QLabel* small_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(theme::FONT_SMALL.qfont());
  return label;
}

void set_text_colour(QLabel* label, const QColor& colour) {
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, colour);
  label->setPalette(colours);
}

}  // namespace

std::string demo_page_url() { return build_settings::website() + "/demo"; }

UpdateBanner::UpdateBanner(const updater::UpdateInfo& info, QWidget* parent) : QFrame(parent), info_(info) {
  setFixedHeight(HEIGHT);
  message_ = small_label(QStringLiteral("v%1 available \u2014 ").arg(QString::fromStdString(info_.latest_version)), this);
  // Only the strip's own background leads to the download; its text does not.
  message_->setAttribute(Qt::WA_NoMousePropagation);
  link_ = small_label(QStringLiteral("click here"), this);
  link_->setCursor(Qt::PointingHandCursor);
  link_->installEventFilter(this);
  close_ = new GlyphButton(GlyphButton::Glyph::Cross, QSize(20, 20), this);
  connect(close_, &GlyphButton::clicked, this, &UpdateBanner::dismiss_requested);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 4, 0);
  layout->setSpacing(0);
  layout->addWidget(message_);
  layout->addWidget(link_);
  layout->addStretch(1);
  layout->addWidget(close_);
  refresh_accent();
}

void UpdateBanner::refresh_accent() {
  const theme::Colors& colors = theme::colors();
  set_text_colour(message_, colors.on_accent);
  set_text_colour(link_, colors.on_accent);
  close_->set_colors(colors.on_accent, colors.border);
  update();
}

void UpdateBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme::colors().accent);
  painter.drawRoundedRect(QRectF(rect()), RADIUS, RADIUS);
}

void UpdateBanner::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) open_in_browser(info_.download_url);
  event->accept();
}

bool UpdateBanner::eventFilter(QObject* watched, QEvent* event) {
  if (watched == link_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    open_in_browser(demo_page_url());
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace talvix::ui
