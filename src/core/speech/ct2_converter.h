#pragma once
// Imports Whisper models that faster-whisper tools downloaded (CTranslate2 format: model.bin,
// config.json, vocabulary.json or vocabulary.txt) by converting them into whisper.cpp model
// files. Handles float16, bfloat16, float32, int8 and int16 weights, English-only and
// multilingual vocabularies, and 80 or 128 mel bins.

#include <filesystem>

#include "core/speech/whisper_model_file.h"

namespace talvix::ct2_converter {

// Writes the converted model to `target` atomically (a failed conversion leaves no file).
// Throws std::runtime_error naming what is missing or malformed in the source.
void convert(const std::filesystem::path& model_dir, const std::filesystem::path& target,
             whisper_model_file::WeightFormat format);

}  // namespace talvix::ct2_converter
