/*
 * Hands out one process-wide mutex, created on first use.
 */
#include "core/audio/fftw_planner.h"

namespace talvix {

std::mutex& fftw_planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace talvix
