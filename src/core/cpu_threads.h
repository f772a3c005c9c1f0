#pragma once
// How many threads a transcription gets. ggml's threads meet at a barrier after every step of
// the model, so each step waits for the slowest of them: on cores that something else keeps
// busy, one thread that is not running holds up the rest, and two threads end up slower than
// one. The count therefore follows the cores that are free when a transcription starts.

namespace talvix::cpu_threads {

// One per physical core this process may use, at most 8 (whisper.cpp gains little beyond).
int usable_cores();

// Threads for `cores` usable cores while `busy_elsewhere` runnable threads of other work compete
// for them: the cores left free, at least one.
int for_free_cores(int cores, int busy_elsewhere);

// Threads of other work that want a processor right now (not this caller's): the fewest seen over
// a few quick looks, so that a passing blip is not taken for load. 0 where the system cannot tell.
int busy_elsewhere();

// for_free_cores(usable_cores(), busy_elsewhere()).
int for_transcription();

}  // namespace talvix::cpu_threads
