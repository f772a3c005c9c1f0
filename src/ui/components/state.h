#pragma once
// The pipeline's states as the widget shows them. Kept apart from the indicator widget so that
// code without widgets (the pipeline) can use the enumeration alone.

// <windows.h> defines ERROR as a macro; keep it out of this declaration.
#pragma push_macro("ERROR")
#undef ERROR

namespace talvix {

enum class State {
  IDLE,          // ready; nothing in progress
  RECORDING,     // the microphone is being captured
  TRANSCRIBING,  // the speech model works (also while it is fetched and loaded at start)
  CLEANING,      // the language model cleans up or translates
  DONE,          // a transcript has just been produced
  ERROR,         // the last attempt failed
};

}  // namespace talvix

#pragma pop_macro("ERROR")
