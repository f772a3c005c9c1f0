#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "ui/contrast.h"

namespace talvix::ui::theme {
namespace {

struct Current {
  bool dark = true;
  std::string bg = DARK_PALETTE.BG;
  std::string surface = DARK_PALETTE.SURFACE;
  std::string text_primary = DARK_PALETTE.TEXT_PRIMARY;
  std::string text_secondary = DARK_PALETTE.TEXT_SECONDARY;
  std::string accent = ACCENT_PRESETS[0].accent;
  std::string border = ACCENT_PRESETS[0].border;
  std::string on_accent = label_on(accent);
  std::string on_border = label_on(border);
  Colors parsed = parse();

  static std::string label_on(const std::string& fill) {
    return contrast::label_on(qcolor(fill), qcolor(DARK_LABEL)).name().toStdString();
  }
  void accent_changed() {
    on_accent = label_on(accent);
    on_border = label_on(border);
    parsed = parse();
  }
  Colors parse() const {
    return {qcolor(bg),     qcolor(surface), qcolor(text_primary), qcolor(text_secondary),
            qcolor(accent), qcolor(border),  qcolor(on_accent),    qcolor(on_border)};
  }
};

Current& current() {
  static Current values;
  return values;
}

// The highlight that controls without a colour of their own get, in both palettes.
constexpr const char* DEFAULT_HIGHLIGHT = "#3b82f6";

}  // namespace

QFont FontSpec::qfont() const {
  QFont font(QString::fromUtf8(family));
  font.setPixelSize(size);
  font.setBold(bold);
  return font;
}

void set_mode(std::string_view mode) {
  const bool dark = mode != "light";
  const Palette& palette = dark ? DARK_PALETTE : LIGHT_PALETTE;
  Current& now = current();
  now.dark = dark;
  now.bg = palette.BG;
  now.surface = palette.SURFACE;
  now.text_primary = palette.TEXT_PRIMARY;
  now.text_secondary = palette.TEXT_SECONDARY;
  now.parsed = now.parse();
}

void set_accent(std::string_view color) {
  Current& now = current();
  for (const AccentPreset& preset : ACCENT_PRESETS) {
    if (color == preset.accent) {
      now.accent = preset.accent;
      now.border = preset.border;
      now.accent_changed();
      return;
    }
  }
  now.accent = std::string(color);
  now.accent_changed();
}

bool is_dark() { return current().dark; }

const std::string& BG() { return current().bg; }
const std::string& SURFACE() { return current().surface; }
const std::string& TEXT_PRIMARY() { return current().text_primary; }
const std::string& TEXT_SECONDARY() { return current().text_secondary; }
const std::string& ACCENT() { return current().accent; }
const std::string& BORDER() { return current().border; }
const std::string& ON_ACCENT() { return current().on_accent; }
const std::string& ON_BORDER() { return current().on_border; }
const Colors& colors() { return current().parsed; }

QColor qcolor(std::string_view color) {
  return QColor::fromString(QAnyStringView(QUtf8StringView(color.data(), color.size())));
}

void set_appearance_mode(std::string_view mode) {
  const Palette& colours = mode == "light" ? LIGHT_PALETTE : DARK_PALETTE;
  const QColor bg = qcolor(colours.BG);
  const QColor surface = qcolor(colours.SURFACE);
  const QColor text = qcolor(colours.TEXT_PRIMARY);
  const QColor secondary = qcolor(colours.TEXT_SECONDARY);
  const QColor highlight = qcolor(DEFAULT_HIGHLIGHT);

  QPalette palette;
  palette.setColor(QPalette::Window, bg);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, surface);
  palette.setColor(QPalette::AlternateBase, bg);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::PlaceholderText, secondary);
  palette.setColor(QPalette::Button, surface);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, QColor(Qt::white));
  palette.setColor(QPalette::ToolTipBase, surface);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, contrast::label_on(highlight, qcolor(DARK_LABEL)));
  palette.setColor(QPalette::Link, highlight);
  palette.setColor(QPalette::Light, surface.lighter(130));
  palette.setColor(QPalette::Midlight, surface.lighter(115));
  palette.setColor(QPalette::Mid, surface.darker(130));
  palette.setColor(QPalette::Dark, surface.darker(160));
  palette.setColor(QPalette::Shadow, QColor(Qt::black));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, secondary);
  }

  if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }
  QApplication::setPalette(palette);
}

}  // namespace talvix::ui::theme
