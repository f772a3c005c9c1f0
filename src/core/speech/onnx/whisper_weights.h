#pragma once
// The weights of a whisper.cpp model file as float32, whatever type the file stores them in,
// for building graphs from them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/speech/whisper_model_file.h"

namespace talvix::onnx {

class WhisperWeights {
 public:
  // Checks the file (whisper_model_file::inspect); throws DamagedModelFile.
  explicit WhisperWeights(const std::filesystem::path& path);
  // The file as already checked.
  WhisperWeights(const std::filesystem::path& path, whisper_model_file::Contents contents);

  const whisper_model_file::Header& header() const { return contents_.header; }

  // The tensor's values, row-major with the outermost dimension first (the reverse of ggml's
  // ne order): a linear layer's weight is [outputs, inputs]. Throws DamagedModelFile when
  // the file no longer holds them.
  std::vector<float> values(const std::string& name) const;
  std::vector<std::int64_t> shape(const std::string& name) const;

 private:
  const whisper_model_file::TensorRecord& record(const std::string& name) const;

  std::filesystem::path path_;
  whisper_model_file::Contents contents_;
  std::map<std::string, std::size_t> index_;
};

}  // namespace talvix::onnx
