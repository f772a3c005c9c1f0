#pragma once
// Reading recordings in the format the speech model takes: 16 kHz, mono, as 16-bit PCM or
// 32-bit float WAV.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvix::wav_file {

// The file is not a WAV file, or not one in the format above; the text says which.
class UnsupportedWav : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The samples, scaled to [-1, 1]. Throws UnsupportedWav.
std::vector<float> read_16k_mono(const std::filesystem::path& path);
// The same for a file's bytes; `name` names it in messages.
std::vector<float> decode_16k_mono(std::string_view bytes, const std::string& name);

}  // namespace talvix::wav_file
