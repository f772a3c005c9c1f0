#pragma once
// whisper.cpp's Silero voice-activity detector, following live audio: the same model file the
// transcription uses to skip silence.

#include <filesystem>
#include <memory>

#include "core/audio/pause_detector.h"

namespace talvix {

// Throws std::runtime_error when the model cannot be loaded.
std::unique_ptr<VoiceActivity> silero_voice_activity(const std::filesystem::path& model_file);

}  // namespace talvix
