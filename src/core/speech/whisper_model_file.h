#pragma once
// The whisper.cpp model file ("ggml" container): the header record shared by the importer that
// writes such files and the check that reads them. whisper.cpp aborts the whole process on
// some malformed files (an unknown weight type, for one) and reads a truncated file without
// noticing, so every file is checked here before whisper.cpp sees it.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvix::whisper_model_file {

inline constexpr std::uint32_t MAGIC = 0x67676d6c;
// The stored ftype of quantised files carries the quantisation format version (times 1000).
inline constexpr std::int32_t QUANTISATION_VERSION_FACTOR = 1000;
inline constexpr std::int32_t FTYPE_F16 = 1;
inline constexpr std::int32_t FTYPE_Q8_0 = 2 * QUANTISATION_VERSION_FACTOR + 7;
inline constexpr std::int32_t MEL_FFT_BINS = 201;
// Every layer adds a few dozen tensors to what is checked and converted; large-v3 has 32.
inline constexpr std::int32_t MAX_LAYERS = 256;

// The two formats the program writes and downloads: f16 for GPUs, 8-bit (q8_0) for CPUs.
enum class WeightFormat { F16, Q8_0 };

class DamagedModelFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Header {
  std::int32_t n_vocab = 0;
  std::int32_t n_audio_ctx = 0;
  std::int32_t n_audio_state = 0;
  std::int32_t n_audio_head = 0;
  std::int32_t n_audio_layer = 0;
  std::int32_t n_text_ctx = 0;
  std::int32_t n_text_state = 0;
  std::int32_t n_text_head = 0;
  std::int32_t n_text_layer = 0;
  std::int32_t n_mels = 0;
  std::int32_t ftype = 0;
};

struct TensorRecord {
  std::string name;
  std::int32_t type = 0;          // a ggml_type
  std::vector<std::int64_t> ne;   // dimensions, ne0 first
  std::uint64_t data_offset = 0;  // where the tensor's bytes start in the file
  std::uint64_t data_bytes = 0;
};

// Checks that whisper.cpp can load a model of these dimensions and weight format, and that
// they are within what any real model has, so that nothing sized by them is out of proportion.
// Throws DamagedModelFile naming the problem.
void check_header(const Header& header);

// One tensor a Whisper model of given dimensions consists of, as whisper.cpp expects it.
struct ExpectedTensor {
  std::string name;
  std::vector<std::int64_t> ne;
  std::int32_t type = 0;  // a ggml_type
};

// Every tensor of a model with this header, in whisper.cpp's naming, with the type its ftype
// implies (matrices in the weight type, convolution kernels in f16, everything else f32).
// Throws DamagedModelFile for an ftype whisper.cpp cannot load.
std::vector<ExpectedTensor> expected_tensors(const Header& header);

struct Contents {
  Header header;
  std::vector<std::string> vocabulary;  // raw token bytes by id
  std::vector<TensorRecord> tensors;
};

// Reads the header, mel filters, vocabulary and tensor directory (not the tensor data) and
// checks that whisper.cpp can load the file: known weight types, consistent sizes, every tensor
// a Whisper model of these dimensions needs, and nothing missing at the end. Throws
// DamagedModelFile naming the first problem.
Contents inspect(const std::filesystem::path& path);
// The same for a model held in a stream; `name` names it in messages.
Contents inspect(std::istream& in, const std::string& name);

}  // namespace talvix::whisper_model_file
