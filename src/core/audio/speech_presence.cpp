/*
 * Cuts the recording into whole blocks, measures each one's level and looks for a long enough run
 * of blocks above the quietest one.
 */
#include "core/audio/speech_presence.h"

#include <algorithm>
#include <vector>

namespace talvix {
namespace {

// The piece the capture delivers, which the live pause detection judges too.
constexpr int BLOCK_MS = 16;

}  // namespace

bool holds_speech(std::span<const float> audio, int sample_rate, const PauseSettings& settings) {
  const std::size_t block = static_cast<std::size_t>(sample_rate) * BLOCK_MS / 1000;
  // Too short for one block (256 samples at 16 kHz) counts as no speech, which also keeps
  // `min_element` off an empty list.
  if (block == 0 || audio.size() < block) return false;
  std::vector<double> levels;
  levels.reserve(audio.size() / block);
  for (std::size_t at = 0; at + block <= audio.size(); at += block) {
    levels.push_back(block_level_db(audio.subspan(at, block), settings.lowest_floor_db));
  }
  const double floor = *std::min_element(levels.begin(), levels.end());
  const std::size_t shortest_blocks =
      std::max<std::size_t>(1, static_cast<std::size_t>(settings.shortest_speech.count()) / BLOCK_MS);
  std::size_t loud_run = 0;
  for (const double level : levels) {
    // One quieter block resets the run, so scattered clicks don't add up to speech.
    loud_run = level > floor + settings.speech_above_floor_db ? loud_run + 1 : 0;
    if (loud_run >= shortest_blocks) return true;
  }
  return false;
}

}  // namespace talvix
