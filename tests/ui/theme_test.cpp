#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "ui/animations.h"
#include "ui/contrast.h"
#include "ui/theme.h"

namespace talvix::ui {
namespace {

class ThemeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    theme::set_mode("dark");
    theme::set_accent(theme::ACCENT_PRESETS[0].accent);
  }
};

TEST_F(ThemeTest, OnlyLightMakesTheLightPaletteCurrent) {
  theme::set_accent("#06b6d4");
  theme::set_mode("light");
  EXPECT_FALSE(theme::is_dark());
  EXPECT_EQ(theme::BG(), "#f0f0f5");
  EXPECT_EQ(theme::SURFACE(), "#e0e0ea");
  EXPECT_EQ(theme::TEXT_PRIMARY(), "#1a1a2e");
  EXPECT_EQ(theme::TEXT_SECONDARY(), "#555570");
  EXPECT_EQ(theme::ACCENT(), "#06b6d4");  // the accent is not the palette's business
  for (const char* mode : {"dark", "", "Light", "purple"}) {
    theme::set_mode("light");
    theme::set_mode(mode);
    EXPECT_TRUE(theme::is_dark()) << mode;
    EXPECT_EQ(theme::BG(), "#0f0f1a") << mode;
    EXPECT_EQ(theme::TEXT_SECONDARY(), "#c0c0d8") << mode;
  }
}

TEST_F(ThemeTest, APresetSetsAccentAndBorderAnyOtherColourTheAccentOnly) {
  EXPECT_EQ(theme::ACCENT(), "#a855f7");
  EXPECT_EQ(theme::BORDER(), "#a855f7");
  theme::set_accent("#06b6d4");
  EXPECT_EQ(theme::ACCENT(), "#06b6d4");
  EXPECT_EQ(theme::BORDER(), "#06b6d4");
  theme::set_accent("#123456");
  EXPECT_EQ(theme::ACCENT(), "#123456");
  EXPECT_EQ(theme::BORDER(), "#06b6d4");
  theme::set_accent("#06B6D4");  // presets match exactly, case included
  EXPECT_EQ(theme::BORDER(), "#06b6d4");
  EXPECT_EQ(theme::ACCENT(), "#06B6D4");
}

TEST_F(ThemeTest, ContrastFollowsTheWcagDefinitions) {
  struct Case {
    const char* first;
    const char* second;
    double ratio;
  };
  const Case cases[] = {
      {"#ffffff", "#000000", 21.0}, {"#000000", "#ffffff", 21.0}, {"#777777", "#777777", 1.0},
      {"#ffffff", "#f59e0b", 2.15}, {"#ffffff", "#22c55e", 2.28}, {"#ffffff", "#06b6d4", 2.43},
      {"#ffffff", "#6366f1", 4.47},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(contrast::ratio(QColor(c.first), QColor(c.second)), c.ratio, 0.005) << c.first << " on " << c.second;
  }
}

TEST_F(ThemeTest, LabelsOnEveryAccentAreLegibleInBothPalettes) {
  for (const char* mode : {"dark", "light"}) {
    for (const theme::AccentPreset& preset : theme::ACCENT_PRESETS) {
      SCOPED_TRACE(std::string(mode) + " " + preset.name);
      theme::set_mode(mode);
      theme::set_accent(preset.accent);
      const theme::Colors& colors = theme::colors();
      EXPECT_GE(contrast::ratio(colors.on_accent, colors.accent), contrast::MIN_TEXT_RATIO);
      EXPECT_GE(contrast::ratio(colors.on_border, colors.border), contrast::MIN_TEXT_RATIO);
      EXPECT_EQ(QColor(QString::fromStdString(theme::ON_ACCENT())), colors.on_accent);
    }
  }
  // A dark accent of the user's own keeps white labels; the border stays the last preset's.
  theme::set_accent("#1e3a8a");
  EXPECT_EQ(theme::ON_ACCENT(), "#ffffff");
  EXPECT_EQ(theme::ON_BORDER(), theme::DARK_LABEL);
}

TEST_F(ThemeTest, TheApplicationDefaultsFollowTheAppearanceMode) {
  theme::set_appearance_mode("light");
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#f0f0f5"));
  EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), QColor("#1a1a2e"));
  theme::set_appearance_mode("dark");
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#0f0f1a"));
  EXPECT_EQ(QApplication::palette().color(QPalette::Text), QColor("#ffffff"));
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor("#3b82f6"));
}

TEST(AnimationsTest, LerpColorTruncatesEachChannel) {
  const struct {
    const char* from;
    const char* to;
    double t;
    const char* expected;
  } cases[] = {
      {"#000000", "#ffffff", 0.5, "#7f7f7f"},
      {"#ABCDEF", "#123456", 0.0, "#abcdef"},
      {"#abcdef", "#12AB56", 1.0, "#12ab56"},
      {"#ffffff", "#000000", 0.5, "#7f7f7f"},  // 127.5 truncated, falling
      {"##22c55e", "#ef4444", 0.18, "#46ad59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(animations::lerp_color(c.from, c.to, c.t), c.expected) << c.from << " " << c.to << " " << c.t;
  }
  EXPECT_THROW(animations::_hex_to_rgb("#12345"), std::invalid_argument);
  EXPECT_THROW(animations::_hex_to_rgb("#12x456"), std::invalid_argument);
}

TEST(AnimationsTest, RepeatedEasingStopsShortOfARisingChannelAndReachesAFallingOne) {
  std::string color = theme::STATE_IDLE;  // #22c55e toward #ef4444
  for (int i = 0; i < 500; ++i) color = animations::lerp_color(color, theme::STATE_ERROR, 0.18);
  const animations::Rgb settled = animations::_hex_to_rgb(color);
  EXPECT_GE(settled.r, 0xef - 5);
  EXPECT_LT(settled.r, 0xef);
  EXPECT_EQ(settled.g, 0x44);
  EXPECT_EQ(settled.b, 0x44);
}

TEST(AnimationsTest, PulseAndSpinner) {
  const struct {
    long long tick;
    double lo, hi;
    int period;
    double expected;
  } pulses[] = {
      {0, 0, 1, 30, 0.5}, {5, 0, 1, 20, 1.0}, {15, 0, 1, 20, 0.0}, {25, 0, 1, 20, 1.0}, {10, 6, 10, 20, 8.0},
  };
  for (const auto& p : pulses) {
    EXPECT_NEAR(animations::pulse_value(p.tick, p.lo, p.hi, p.period), p.expected, 1e-12) << p.tick;
  }
  EXPECT_EQ(animations::pulse_value(5, 0, 1, 20), 1.0);
  EXPECT_EQ(animations::pulse_value(15, 0, 1, 20), 0.0);

  const struct {
    long long tick;
    double speed;
    double expected;
  } spins[] = {{0, 6.0, 0.0}, {1, 6.0, 6.0}, {60, 6.0, 0.0}, {61, 6.0, 6.0}, {59, 6.0, 354.0}, {15, 24.0, 0.0}};
  for (const auto& s : spins) EXPECT_EQ(animations::spinner_angle(s.tick, s.speed), s.expected) << s.tick;
  EXPECT_EQ(animations::spinner_angle(61), 6.0);
}

}  // namespace
}  // namespace talvix::ui
