/*
 * Builds small WAV files in memory, writes them to a temporary directory and reads them back with
 * read_16k_mono. A Format describes the header, and wav() turns it and the raw sample bytes into a
 * complete file. Supported formats must give exact float samples, and the others an UnsupportedWav
 * whose text names the mismatch.
 */
#include "core/audio/wav_file.h"

#include <cstring>

#include <gtest/gtest.h>

#include "test_support.h"

namespace talvix::wav_file {
namespace {

// The defaults describe a file the reader accepts, 16-bit PCM at 16 kHz mono, so a test case names
// only the fields in which it differs.
struct Format {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  bool extensible = false;
};

template <typename T>
void put(std::string& out, T value) {
  // Copies the value in the host's byte order, which matches WAV's little-endian fields only on a
  // little-endian machine.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string wav(const Format& f, const std::string& samples) {
  std::string fmt;
  // The extensible form puts a marker in the tag field and moves the real tag into the extension,
  // 22 bytes long: 2 + 4 + 2 + 14.
  put(fmt, f.extensible ? std::uint16_t{0xfffe} : f.tag);
  put(fmt, f.channels);
  put(fmt, f.rate);
  put(fmt, f.rate * f.channels * f.bits / 8);
  put(fmt, static_cast<std::uint16_t>(f.channels * f.bits / 8));
  put(fmt, f.bits);
  if (f.extensible) {
    put(fmt, std::uint16_t{22});
    put(fmt, f.bits);
    put(fmt, std::uint32_t{4});
    put(fmt, f.tag);
    // The length is given because the bytes start with zeros, at which a plain C string would end.
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string body = "WAVE";
  body += "fmt ";
  put(body, static_cast<std::uint32_t>(fmt.size()));
  body += fmt;
  body += "LIST";  // a chunk readers must skip
  put(body, std::uint32_t{3});
  // The chunk states 3 bytes but takes up 4: RIFF pads odd chunks to an even length. A reader that
  // skipped only 3 would look for "data" one byte early.
  body += std::string("abc\0", 4);
  body += "data";
  put(body, static_cast<std::uint32_t>(samples.size()));
  body += samples;
  std::string file = "RIFF";
  put(file, static_cast<std::uint32_t>(body.size()));
  return file + body;
}

TEST(WavFileTest, Reads16BitAndFloatSamples) {
  testing::TempDir dir;
  std::string pcm;
  // Samples are scaled by 32768, so 16384 becomes 0.5 and -32768 exactly -1.
  for (std::int16_t v : {0, 16384, -32768}) put(pcm, v);
  testing::write_text(dir.path() / "pcm.wav", wav({}, pcm));
  EXPECT_EQ(read_16k_mono(dir.path() / "pcm.wav"), (std::vector<float>{0.0f, 0.5f, -1.0f}));

  std::string floats;
  for (float v : {0.25f, -0.75f}) put(floats, v);
  testing::write_text(dir.path() / "float.wav", wav({.tag = 3, .bits = 32, .extensible = true}, floats));
  EXPECT_EQ(read_16k_mono(dir.path() / "float.wav"), (std::vector<float>{0.25f, -0.75f}));
}

TEST(WavFileTest, SaysWhatIsWrongWithOtherFiles) {
  struct Case {
    std::string contents;
    std::string message;
  };
  const std::string two_samples(4, '\0');
  for (const auto& c : std::vector<Case>{{"ID3\x03 an mp3 file", "not a WAV file"},
                                         {wav({.rate = 44100}, two_samples), "44100 Hz"},
                                         {wav({.channels = 2}, two_samples), "2 channels"},
                                         {wav({.bits = 24}, std::string(6, '\0')), "24-bit PCM samples"},
                                         {wav({.tag = 3, .bits = 64}, std::string(16, '\0')), "64-bit float samples"}}) {
    testing::TempDir dir;
    testing::write_text(dir.path() / "in.wav", c.contents);
    try {
      read_16k_mono(dir.path() / "in.wav");
      ADD_FAILURE() << c.message;
    } catch (const UnsupportedWav& e) {
      // The message must name both what was found and what is accepted.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("16 kHz mono WAV"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace talvix::wav_file
