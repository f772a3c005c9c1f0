#pragma once
// A small flat button that draws its symbol itself (sun, moon, chevrons, a cross), so that it
// looks the same whatever fonts the system has. Its text is the symbol's character, for
// accessibility and tests. It never takes the keyboard focus.

#include <QAbstractButton>
#include <QColor>

namespace talvix::ui {

class GlyphButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Glyph { Sun, Moon, ChevronDown, ChevronUp, Cross };

  GlyphButton(Glyph glyph, QSize size, QWidget* parent = nullptr);

  void set_glyph(Glyph glyph);
  Glyph glyph() const { return glyph_; }
  // The symbol's colour, and the background while the pointer is over the button.
  void set_colors(const QColor& glyph, const QColor& hover);
  QColor glyph_color() const { return glyph_color_; }
  QColor hover_color() const { return hover_color_; }

  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph glyph_;
  QColor glyph_color_;
  QColor hover_color_;
};

// "☀", "🌙", "▾", "▴" or "×".
QString glyph_text(GlyphButton::Glyph glyph);

}  // namespace talvix::ui
