#include "ui/animations.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace talvix::ui::animations {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int lerp_channel(int a, int b, double t) {
  return static_cast<int>(std::trunc(a + (b - a) * t));
}

}  // namespace

Rgb _hex_to_rgb(std::string_view hex_color) {
  while (!hex_color.empty() && hex_color.front() == '#') hex_color.remove_prefix(1);
  if (hex_color.size() < 6) throw std::invalid_argument("not a colour: " + std::string(hex_color));
  int channels[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hex_digit(hex_color[2 * i]);
    const int low = hex_digit(hex_color[2 * i + 1]);
    if (high < 0 || low < 0) throw std::invalid_argument("not a colour: " + std::string(hex_color));
    channels[i] = high * 16 + low;
  }
  return {channels[0], channels[1], channels[2]};
}

std::string _rgb_to_hex(Rgb color) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex = "#000000";
  const int channels[3] = {color.r, color.g, color.b};
  for (int i = 0; i < 3; ++i) {
    hex[1 + 2 * i] = digits[(channels[i] >> 4) & 0xf];
    hex[2 + 2 * i] = digits[channels[i] & 0xf];
  }
  return hex;
}

Rgb lerp_rgb(Rgb c1, Rgb c2, double t) {
  return {lerp_channel(c1.r, c2.r, t), lerp_channel(c1.g, c2.g, t), lerp_channel(c1.b, c2.b, t)};
}

std::string lerp_color(std::string_view c1, std::string_view c2, double t) {
  return _rgb_to_hex(lerp_rgb(_hex_to_rgb(c1), _hex_to_rgb(c2), t));
}

double pulse_value(long long tick, double lo, double hi, int period_frames) {
  long long position = tick % period_frames;
  if (position < 0) position += period_frames;
  const double phase = static_cast<double>(position) / period_frames;
  return lo + (hi - lo) * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * phase));
}

double spinner_angle(long long tick, double speed) {
  double angle = std::fmod(static_cast<double>(tick) * speed, 360.0);
  if (angle < 0) angle += 360.0;
  return angle;
}

}  // namespace talvix::ui::animations
