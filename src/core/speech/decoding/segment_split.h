#pragma once
// How faster-whisper cuts a window's tokens into timed segments and where the next window
// starts: a segment ends at each pair of adjacent timestamps; a window that ends on such a
// pair leaves the text after it for the next window, which starts at that timestamp.

#include <cstdint>
#include <span>
#include <vector>

namespace talvix::whisper {

inline constexpr double SECONDS_PER_FRAME = 0.01;
inline constexpr double SECONDS_PER_TIMESTAMP = 0.02;

struct TimedTokens {
  double start = 0.0;  // seconds in the recording
  double end = 0.0;
  std::vector<std::int32_t> tokens;  // timestamps included
};

struct WindowSplit {
  std::vector<TimedTokens> segments;
  int next_seek = 0;  // the frame the next window starts at
};

// `tokens` were decoded from the `size` frames starting at frame `seek`.
WindowSplit split_at_timestamps(std::span<const std::int32_t> tokens, int timestamp_begin, int seek, int size);

}  // namespace talvix::whisper
