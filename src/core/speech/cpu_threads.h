#pragma once
// How many threads a transcription gets on the CPU.

namespace talvix::cpu_threads {

// One per physical core this process may use, at most 8: two of ggml's threads on one core slow
// each other down, and whisper.cpp gains little beyond eight.
int usable_cores();

}  // namespace talvix::cpu_threads
