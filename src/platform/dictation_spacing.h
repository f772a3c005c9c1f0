#pragma once
// Dictating sentence after sentence into one field must not run them together ("…Friday
// afternoon.Please send…"). A dictation that follows one which ended a sentence, into the same
// window and soon after, starts with one blank. Only the injector can tell: it knows which
// window has the focus and what it typed there last. Plain C++, shared by every system's layer.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace talvix::platform {

using SpacingClock = std::chrono::steady_clock;

// Past this, the user has probably moved on (typed, clicked elsewhere in the window).
inline constexpr std::chrono::minutes DICTATION_SPACING_WINDOW{5};

// The window that has the keyboard focus, as the system names it; 0 when it cannot be told.
using FocusedWindow = std::uint64_t;

struct TypedDictation {
  FocusedWindow window = 0;
  SpacingClock::time_point at;
  bool ended_sentence = false;
};

// True when `text` ends with a sentence mark (. ! ? …), possibly followed by closing quotes or
// brackets. The full-width marks of scripts written without blanks do not count.
bool ends_sentence(std::string_view text);

// Whether `next`, about to be typed into `window` at `now`, needs a blank in front after
// `previous`: only into the same known window, within DICTATION_SPACING_WINDOW, after a
// sentence mark, and not before text that begins with a blank or punctuation.
bool needs_leading_blank(const std::optional<TypedDictation>& previous, FocusedWindow window,
                         SpacingClock::time_point now, std::string_view next);

// What the desktop was last given. One for the process: there is one keyboard focus, whichever
// injector object types.
class DictationSpacing {
 public:
  void set_enabled(bool enabled);
  // `text` as it must be typed into `window` now (with a blank in front where it needs one),
  // remembered as the last dictation typed.
  std::string spaced(FocusedWindow window, const std::string& text, SpacingClock::time_point now = SpacingClock::now());

 private:
  std::mutex mutex_;
  bool enabled_ = true;
  std::optional<TypedDictation> last_;
};

DictationSpacing& dictation_spacing();

}  // namespace talvix::platform
