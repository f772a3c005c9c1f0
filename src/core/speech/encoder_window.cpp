/*
 * Rounds a sample count up to whole frames, adds the margin and rounds that up to the step.
 */
#include "core/speech/encoder_window.h"

namespace talvix::encoder_window {
namespace {

constexpr std::size_t SAMPLES_PER_FRAME = 320;  // 20 ms at 16 kHz
constexpr std::size_t WHOLE_WINDOW = 1500;      // 30 s
constexpr std::size_t MARGIN = 150;             // 3 s
constexpr std::size_t STEP = 64;
constexpr std::size_t SHORTEST_FITTED = 150;    // 3 s

}  // namespace

int frames_for(std::size_t samples) {
  if (samples < SHORTEST_FITTED * SAMPLES_PER_FRAME) return 0;
  const std::size_t recording = (samples + SAMPLES_PER_FRAME - 1) / SAMPLES_PER_FRAME;
  // Five seconds are 250 frames; (250 + 150 + 63) / 64 * 64 gives 448.
  const std::size_t fitted = (recording + MARGIN + STEP - 1) / STEP * STEP;
  return fitted >= WHOLE_WINDOW ? 0 : static_cast<int>(fitted);
}

}  // namespace talvix::encoder_window
