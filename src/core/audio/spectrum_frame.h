#pragma once
// What the recorder's capture thread hands to the spectrum display: one frame of band
// magnitudes per audio block, and an end marker (no value) when a recording stops.

#include <array>
#include <memory>
#include <optional>

#include "core/base/concurrent_queue.h"

namespace talvix {

inline constexpr int SPECTRUM_BANDS = 30;

// Unnormalised, non-negative band magnitudes, lowest frequency band first.
using SpectrumFrame = std::array<float, SPECTRUM_BANDS>;
// An item with no value is the end marker.
using AmplitudeQueue = ConcurrentQueue<std::optional<SpectrumFrame>>;
using AmplitudeQueuePtr = std::shared_ptr<AmplitudeQueue>;

}  // namespace talvix
