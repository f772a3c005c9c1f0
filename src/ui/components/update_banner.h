#pragma once
// The strip that announces a newer version: "v1.2.0 available — click here" on the accent
// colour, with a close button. "click here" opens the product's demo page; a click on the
// strip's own background opens the version's download address. Both open in the browser.

#include <string>

#include <QFrame>

#include "core/services/updater.h"

class QLabel;

namespace talvix::ui {

class GlyphButton;

class UpdateBanner : public QFrame {
  Q_OBJECT

 public:
  static constexpr int HEIGHT = 24;

  UpdateBanner(const updater::UpdateInfo& info, QWidget* parent = nullptr);

  const std::string& version() const { return info_.latest_version; }
  // Re-reads the accent: background ACCENT, close button hover BORDER.
  void refresh_accent();

  QLabel* message_label() const { return message_; }
  QLabel* link_label() const { return link_; }
  GlyphButton* close_button() const { return close_; }

 signals:
  void dismiss_requested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  updater::UpdateInfo info_;
  QLabel* message_;
  QLabel* link_;
  GlyphButton* close_;
};

// The product's demo page: the web site's address (a build setting) followed by "/demo".
std::string demo_page_url();

}  // namespace talvix::ui
