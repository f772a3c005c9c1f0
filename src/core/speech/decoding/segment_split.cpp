#include "core/speech/decoding/segment_split.h"

namespace talvix::whisper {

WindowSplit split_at_timestamps(std::span<const std::int32_t> tokens, int timestamp_begin, int seek, int size) {
  const auto is_timestamp = [&](size_t i) { return tokens[i] >= timestamp_begin; };
  const auto seconds = [&](std::int32_t timestamp) { return (timestamp - timestamp_begin) * SECONDS_PER_TIMESTAMP; };
  const double offset = seek * SECONDS_PER_FRAME;
  const size_t n = tokens.size();
  // A timestamp right before the end, after text: nothing is said after it.
  const bool single_timestamp_ending = n >= 2 && !is_timestamp(n - 2) && is_timestamp(n - 1);

  std::vector<size_t> cuts;
  for (size_t i = 1; i < n; ++i) {
    if (is_timestamp(i) && is_timestamp(i - 1)) cuts.push_back(i);
  }

  WindowSplit split;
  if (cuts.empty()) {
    // One segment for the whole window, ending at its last timestamp when it has one.
    double duration = size * SECONDS_PER_FRAME;
    for (size_t i = n; i-- > 0;) {
      if (is_timestamp(i)) {
        if (tokens[i] != timestamp_begin) duration = seconds(tokens[i]);
        break;
      }
    }
    split.segments.push_back({offset, offset + duration, {tokens.begin(), tokens.end()}});
    split.next_seek = seek + size;
    return split;
  }

  if (single_timestamp_ending) cuts.push_back(n);
  size_t from = 0;
  for (const size_t cut : cuts) {
    const auto piece = tokens.subspan(from, cut - from);
    split.segments.push_back({offset + seconds(piece.front()), offset + seconds(piece.back()), {piece.begin(), piece.end()}});
    from = cut;
  }
  // Frames per timestamp step: the encoder halves the mel frames.
  split.next_seek = single_timestamp_ending ? seek + size : seek + (tokens[from - 1] - timestamp_begin) * 2;
  return split;
}

}  // namespace talvix::whisper
