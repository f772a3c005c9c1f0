#pragma once
// FFTW's planner is not thread-safe (executing distinct plans is): everything in the program
// that makes or destroys a plan holds this one lock while doing so.

#include <mutex>

namespace talvix {

std::mutex& fftw_planner_mutex();

}  // namespace talvix
