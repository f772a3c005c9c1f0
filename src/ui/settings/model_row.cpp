#include "ui/settings/model_row.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/settings/download_progress.h"
#include "ui/settings/tab_widgets.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

constexpr int DOWNLOAD_W = 88;
constexpr int PROGRESS_W = 60;
constexpr int FAILURE_SHOWN_MS = 6000;
constexpr int COLUMN_GAP = 12;
// Room for the radio's mark and the gap after it, beside its text.
constexpr int RADIO_MARK_W = 32;

// As wide as that text of the model with the widest one, in `font`, and a gap: every row then
// has its columns at the same places.
int column_width(const theme::FontSpec& font, const char* ModelChoice::*text) {
  const QFontMetrics metrics(font.qfont());
  int widest = 0;
  for (const ModelChoice& choice : MODEL_CHOICES) widest = std::max(widest, metrics.horizontalAdvance(QLatin1String(choice.*text)));
  return widest + COLUMN_GAP;
}

}  // namespace

ModelRow::ModelRow(const ModelChoice& choice, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 2);
  layout->setSpacing(8);
  radio_ = new QRadioButton(QString::fromLatin1(choice.size), this);
  radio_->setFont(theme::FONT_LABEL.qfont());
  radio_->setFixedWidth(column_width(theme::FONT_LABEL, &ModelChoice::size) + RADIO_MARK_W);
  layout->addWidget(radio_, 0, Qt::AlignTop);

  auto* about = new QVBoxLayout;
  about->setSpacing(0);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(0);
  const std::array<const char* ModelChoice::*, 3> columns_of{&ModelChoice::download_size, &ModelChoice::speed,
                                                              &ModelChoice::accuracy};
  for (std::size_t i = 0; i < figures_.size(); ++i) {
    figures_[i] = tab_widgets::note(QLatin1String(choice.*columns_of[i]), this);
    figures_[i]->setWordWrap(false);
    figures_[i]->setFixedWidth(column_width(theme::FONT_SMALL, columns_of[i]));
    columns->addWidget(figures_[i]);
  }
  columns->addStretch(1);
  about->addLayout(columns);
  conversion_ = tab_widgets::note(QStringLiteral("faster-whisper copy, converted once on first use"), this);
  about->addWidget(conversion_);
  layout->addLayout(about, 1);

  failure_ = tab_widgets::note(QStringLiteral("Download failed"), this);
  failure_->setWordWrap(false);
  tab_widgets::set_text_color(failure_, theme::STATE_ERROR);
  layout->addWidget(failure_);
  installed_ = tab_widgets::note(QStringLiteral("Installed"), this);
  installed_->setWordWrap(false);
  layout->addWidget(installed_);
  download_ = tab_widgets::button(QStringLiteral("Download"), tab_widgets::ButtonKind::Plain, this);
  download_->setFixedWidth(DOWNLOAD_W);
  layout->addWidget(download_);
  progress_ = tab_widgets::fraction_bar(this);
  progress_->setFixedWidth(PROGRESS_W);
  layout->addWidget(progress_);
  bytes_ = tab_widgets::note({}, this);
  bytes_->setWordWrap(false);
  layout->addWidget(bytes_);

  failure_timer_.setSingleShot(true);
  failure_timer_.setInterval(FAILURE_SHOWN_MS);
  connect(&failure_timer_, &QTimer::timeout, failure_, &QWidget::hide);
  connect(download_, &QPushButton::clicked, this, [this] {
    show_progress(0, 0);
    bytes_->setText(QStringLiteral("…"));  // until the first report
    emit download_requested();
  });
  show_cached(CachedModel::None);
}

void ModelRow::show_cached(CachedModel cached) {
  conversion_->setVisible(cached == CachedModel::FasterWhisper);
  _show_status(cached == CachedModel::None ? static_cast<QWidget*>(download_) : installed_);
}

void ModelRow::show_progress(std::uint64_t done, std::uint64_t total) {
  tab_widgets::set_fraction(progress_, download_progress::fraction(done, total));
  const QString mb_done = download_progress::mebibytes(done);
  bytes_->setText(total > 0 ? QStringLiteral("%1 / %2 MB").arg(mb_done, download_progress::mebibytes(total))
                            : mb_done + QStringLiteral(" MB"));
  _show_status(progress_);
}

void ModelRow::show_failure(const QString& reason) {
  failure_->setToolTip(reason);
  _show_status(download_);
  failure_->show();
  failure_timer_.start();
}

void ModelRow::_show_status(QWidget* status) {
  failure_timer_.stop();
  failure_->hide();
  installed_->setVisible(status == installed_);
  download_->setVisible(status == download_);
  progress_->setVisible(status == progress_);
  bytes_->setVisible(status == progress_);
}

}  // namespace talvix::ui
