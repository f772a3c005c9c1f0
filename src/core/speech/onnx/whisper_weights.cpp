/*
 * Looks tensors up by name in the list that inspecting the model file yields, and reads their data
 * from disk only when asked. Both shape() and values() go through record(), so an unknown name
 * throws DamagedModelFile from either. values() opens the file anew on each call and keeps
 * nothing, so a caller that needs a tensor twice should hold on to it.
 */
#include "core/speech/onnx/whisper_weights.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include <ggml.h>

namespace talvix::onnx {

using whisper_model_file::DamagedModelFile;

WhisperWeights::WhisperWeights(const std::filesystem::path& path)
    : WhisperWeights(path, whisper_model_file::inspect(path)) {}

WhisperWeights::WhisperWeights(const std::filesystem::path& path, whisper_model_file::Contents contents)
    : path_(path), contents_(std::move(contents)) {
  for (std::size_t i = 0; i < contents_.tensors.size(); ++i) index_[contents_.tensors[i].name] = i;
}

const whisper_model_file::TensorRecord& WhisperWeights::record(const std::string& name) const {
  const auto found = index_.find(name);
  if (found == index_.end()) throw DamagedModelFile(path_.string() + ": no tensor " + name);
  return contents_.tensors[found->second];
}

std::vector<std::int64_t> WhisperWeights::shape(const std::string& name) const {
  const auto& ne = record(name).ne;
  // An ne of {512, 2048} comes back as {2048, 512}. The data needs no reordering, since ggml's
  // first dimension is already the contiguous one.
  return {ne.rbegin(), ne.rend()};
}

std::vector<float> WhisperWeights::values(const std::string& name) const {
  const auto& tensor = record(name);
  std::int64_t count = 1;
  for (const auto n : tensor.ne) count *= n;
  std::string bytes(tensor.data_bytes, '\0');
  // The file was checked when it was opened, but it may have changed since.
  std::ifstream in(path_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(tensor.data_offset));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    throw DamagedModelFile(path_.string() + ": cannot read tensor " + name);
  }
  std::vector<float> values(static_cast<std::size_t>(count));
  const auto type = static_cast<ggml_type>(tensor.type);
  // Must come before the conversion, which trusts the count and never sees the buffer's length. In
  // Q8_0, for instance, 32 values take 34 bytes, so 64 values need exactly 68.
  if (ggml_row_size(type, count) != bytes.size()) throw DamagedModelFile(path_.string() + ": bad size of " + name);
  // Float32 is copied as it stands, because ggml's traits have no to_float for it.
  if (type == GGML_TYPE_F32) {
    std::copy_n(reinterpret_cast<const float*>(bytes.data()), count, values.data());
  } else {
    ggml_get_type_traits(type)->to_float(bytes.data(), values.data(), count);
  }
  return values;
}

}  // namespace talvix::onnx
