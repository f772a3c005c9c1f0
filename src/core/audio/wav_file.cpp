/*
 * Decodes a WAV file held in memory by walking its chunks: the format chunk sets how samples are
 * read, and the first data chunk ends the walk with the result. The format must therefore come
 * before the samples. Chunks with other ids are skipped, and whatever doesn't fit the one accepted
 * format ends in UnsupportedWav.
 */
#include "core/audio/wav_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace talvix::wav_file {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xfffe;
constexpr std::uint32_t WANTED_RATE = 16000;

// Copies instead of casting the pointer, because a field may lie at an unaligned offset. The
// caller must have checked that the bytes are there.
template <typename T>
T field(std::string_view bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

std::vector<float> read_16k_mono(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UnsupportedWav("cannot open " + path.string());
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return decode_16k_mono(bytes, path.string());
}

std::vector<float> decode_16k_mono(std::string_view bytes, const std::string& name) {
  const auto fail = [&](const std::string& problem) -> UnsupportedWav {
    return UnsupportedWav(name + ": " + problem + " (16 kHz mono WAV, 16-bit or float, is needed)");
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    throw fail("not a WAV file");
  }

  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool have_format = false;
  for (size_t offset = 12; offset + 8 <= bytes.size();) {
    const std::string_view id = bytes.substr(offset, 4);
    // Held in 64 bits so that adding a size near 4 GiB to the offset doesn't wrap in the bounds
    // check below.
    const std::uint64_t size = field<std::uint32_t>(bytes, offset + 4);
    const size_t body = offset + 8;
    if (id == "fmt ") {
      if (size < 16 || body + size > bytes.size()) throw fail("damaged format chunk");
      format = field<std::uint16_t>(bytes, body);
      channels = field<std::uint16_t>(bytes, body + 2);
      rate = field<std::uint32_t>(bytes, body + 4);
      bits = field<std::uint16_t>(bytes, body + 14);
      if (format == FORMAT_EXTENSIBLE) {
        // The tag takes bytes 24 and 25 of the chunk, past the 16 that the first check guarantees.
        if (size < 26) throw fail("damaged format chunk");
        format = field<std::uint16_t>(bytes, body + 24);  // the sub-format GUID starts with the plain tag
      }
      have_format = true;
    } else if (id == "data") {
      if (!have_format) throw fail("no format chunk before the samples");
      if (channels != 1) throw fail(std::to_string(channels) + " channels");
      if (rate != WANTED_RATE) throw fail(std::to_string(rate) + " Hz");
      const bool pcm16 = format == FORMAT_PCM && bits == 16;
      const bool float32 = format == FORMAT_FLOAT && bits == 32;
      if (!pcm16 && !float32) {
        throw fail(std::to_string(bits) + "-bit " + (format == FORMAT_FLOAT ? "float" : format == FORMAT_PCM ? "PCM" : "encoded") +
                   " samples");
      }
      // A recorder that stopped early may leave a size larger than what follows.
      const size_t available = std::min<std::uint64_t>(size, bytes.size() - body);
      // `bits` is 16 or 32 here, so the divisor is 2 or 4. A cut-off last sample is dropped: 7
      // bytes of 16-bit audio give 3 samples.
      std::vector<float> samples(available / (bits / 8));
      for (size_t i = 0; i < samples.size(); ++i) {
        // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0; float samples are
        // taken as stored.
        samples[i] = pcm16 ? static_cast<float>(field<std::int16_t>(bytes, body + 2 * i)) / 32768.0f
                           : field<float>(bytes, body + 4 * i);
      }
      return samples;
    }
    // Chunks start at even offsets: a body of 5 bytes is followed by a padding byte that its size
    // doesn't count.
    offset = body + size + (size & 1);
  }
  throw fail("no samples");
}

}  // namespace talvix::wav_file
