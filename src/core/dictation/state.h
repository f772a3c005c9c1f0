#pragma once
// The pipeline's states as the widget shows them. Kept apart from the indicator widget so that
// code without widgets (the pipeline) can use the enumeration alone.

namespace talvix {

enum class State {
  Idle,          // ready; nothing in progress
  Recording,     // the microphone is being captured
  Transcribing,  // the speech model works (also while it is fetched and loaded at start)
  Cleaning,      // the language model cleans up or translates
  Done,          // a transcript has just been produced
  Error,         // the last attempt failed
};

}  // namespace talvix
