#pragma once
// The choice of what runs a Whisper model on the CPU. ONNX Runtime's kernels run the same
// weights several times faster than whisper.cpp's on ordinary processors, so it is the first
// choice; whisper.cpp runs everything this build or the model does not allow on it, and every
// GPU.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/speech/speech_model.h"

namespace talvix::speech_engine {

// The model in `model_file` (a whisper.cpp model file) on ONNX Runtime, with the voice-activity
// filter when `vad_model` names its file; nothing when this build has no ONNX Runtime or the
// model cannot run on it, which is logged (the caller then uses whisper.cpp).
std::unique_ptr<SpeechModel> onnx_model(const std::filesystem::path& model_file,
                                        const std::optional<std::filesystem::path>& vad_model);

}  // namespace talvix::speech_engine
