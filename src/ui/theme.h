#pragma once
// The one current look of the program: palette (dark or light), accent, the fixed colours of the
// dictation states, fonts and the floating widget's sizes. Windows read these when they build
// or restyle themselves; changing the theme restyles nothing by itself. UI thread only.

#include <array>
#include <string>
#include <string_view>

#include <QColor>
#include <QFont>

namespace talvix::ui::theme {

struct Palette {
  const char* BG;              // window, card and canvas backgrounds; unlit spectrum segments
  const char* SURFACE;         // raised areas: drag handle, list rows, entry fields, menus
  const char* TEXT_PRIMARY;
  const char* TEXT_SECONDARY;  // secondary text, idle button glyphs
};
inline constexpr Palette DARK_PALETTE{"#0f0f1a", "#1a1a30", "#ffffff", "#c0c0d8"};
inline constexpr Palette LIGHT_PALETTE{"#f0f0f5", "#e0e0ea", "#1a1a2e", "#555570"};

struct AccentPreset {
  const char* accent;
  const char* border;
  const char* name;
};
inline constexpr std::array<AccentPreset, 7> ACCENT_PRESETS{{
    {"#a855f7", "#a855f7", "Purple"},
    {"#6366f1", "#6366f1", "Indigo"},
    {"#3b82f6", "#3b82f6", "Blue"},
    {"#06b6d4", "#06b6d4", "Cyan"},
    {"#22c55e", "#22c55e", "Green"},
    {"#f43f5e", "#f43f5e", "Rose"},
    {"#f59e0b", "#f59e0b", "Amber"},
}};

inline constexpr const char* STATE_IDLE = "#22c55e";
inline constexpr const char* STATE_RECORDING = "#ef4444";
inline constexpr const char* STATE_TRANSCRIBING = "#f59e0b";
inline constexpr const char* STATE_CLEANING = "#3b82f6";
inline constexpr const char* STATE_DONE = "#22c55e";
inline constexpr const char* STATE_ERROR = "#ef4444";

// Sizes are in pixels (device-independent, so they scale with the display).
struct FontSpec {
  const char* family;
  int size;
  bool bold = false;
  QFont qfont() const;
};
constexpr const char* _system_font() {
#if defined(_WIN32)
  return "Segoe UI";
#elif defined(__APPLE__)
  return "SF Pro Text";
#else
  return "Inter";
#endif
}
inline constexpr const char* FONT_FAMILY = _system_font();
inline constexpr FontSpec FONT_LABEL{FONT_FAMILY, 12};
inline constexpr FontSpec FONT_LABEL_BOLD{FONT_FAMILY, 13, true};
inline constexpr FontSpec FONT_SMALL{FONT_FAMILY, 11};

inline constexpr int WIDGET_W = 280;
inline constexpr int WIDGET_H_COLLAPSED = 80;
inline constexpr int WIDGET_H_EXPANDED = 280;
inline constexpr int CORNER_RADIUS = 15;
inline constexpr int DRAG_HANDLE_H = 20;

// "light" makes the light palette current, anything else the dark one; the accent stays.
void set_mode(std::string_view mode);
// A preset's accent colour sets both ACCENT and BORDER; any other colour sets ACCENT only.
void set_accent(std::string_view color);
bool is_dark();

// The six current colours, "#rrggbb", for style sheets.
const std::string& BG();
const std::string& SURFACE();
const std::string& TEXT_PRIMARY();
const std::string& TEXT_SECONDARY();
const std::string& ACCENT();
const std::string& BORDER();
// The text colour for labels on an ACCENT or BORDER fill (selected and hovered buttons, badges,
// banners): white where white is legible on it, else DARK_LABEL. No preset accent is light
// enough for white text on its fill to reach the contrast small text needs.
const std::string& ON_ACCENT();
const std::string& ON_BORDER();
inline constexpr const char* DARK_LABEL = "#000000";

// The same six, parsed once whenever the palette or the accent changes, for painting.
struct Colors {
  QColor bg;
  QColor surface;
  QColor text_primary;
  QColor text_secondary;
  QColor accent;
  QColor border;
  QColor on_accent;
  QColor on_border;
};
const Colors& colors();

QColor qcolor(std::string_view color);

// The application-wide defaults for controls that are given no colour of their own: the
// palette of `mode` ("light" or dark otherwise) with a blue highlight, on the Fusion style so
// that every platform honours it.
void set_appearance_mode(std::string_view mode);

}  // namespace talvix::ui::theme
