// The package index's JSON answer about a CUDA library package.
#include <stdexcept>
#include <string>

#include "core/speech/gpu/cuda_installer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string answer(talvix::fuzz::text(data, size));
  using talvix::gpu_runtime_cache::System;
  // Both systems get the same answer, and the try sits inside the loop so that a refusal for Linux
  // does not keep Windows from its turn.
  for (const System system : {System::Linux, System::Windows}) {
    try {
      talvix::cuda_installer::_choose_wheel("nvidia-cublas-cu12", answer, system);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
