#pragma once
// The process's one ONNX Runtime environment.

#include <onnxruntime_cxx_api.h>

namespace talvix::onnx {

// Made on first use. Its log goes to the program's log at warning level and above.
Ort::Env& environment();

}  // namespace talvix::onnx
