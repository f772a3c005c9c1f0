#pragma once
// Frame rate and the pure arithmetic behind the frame-driven animations. The colour
// interpolation truncates each channel (it does not round): the status indicator's colour
// easing depends on exactly that, so keep it.

#include <string>
#include <string_view>

namespace talvix::ui::animations {

inline constexpr int FPS = 30;
inline constexpr int FRAME_MS = 1000 / FPS;  // 33

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};

// "#rrggbb" (any number of leading '#') -> channels 0..255; throws std::invalid_argument when
// the six characters after the hashes are not hexadecimal.
Rgb _hex_to_rgb(std::string_view hex_color);
// "#" and two lower-case hexadecimal digits per channel.
std::string _rgb_to_hex(Rgb color);

// Each channel c1 + (c2 - c1) * t in floating point, truncated toward zero.
Rgb lerp_rgb(Rgb c1, Rgb c2, double t);
std::string lerp_color(std::string_view c1, std::string_view c2, double t);

// lo + (hi - lo) * (0.5 + 0.5 * sin(2π * (tick mod period) / period)); the midpoint at tick 0.
double pulse_value(long long tick, double lo, double hi, int period_frames = 30);

// (tick * speed) mod 360, in [0, 360).
double spinner_angle(long long tick, double speed = 6.0);

}  // namespace talvix::ui::animations
