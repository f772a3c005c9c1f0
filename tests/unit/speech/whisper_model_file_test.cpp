/*
 * Tests the checks a model file must pass before whisper.cpp gets it. The damaged cases take the
 * bytes of one small good model, change them in memory, write them to a temporary file and expect
 * inspect() to throw DamagedModelFile with a fitting reason. check_header() is tested on its own
 * with headers built in code. The good model itself must pass with the expected number of tensors.
 */
#include "core/speech/whisper_model_file.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/speech/ct2_converter.h"
#include "ct2_fixture.h"
#include "test_support.h"

namespace talvix::whisper_model_file {
namespace {

// Writes in the machine's own byte order. There is no bounds check: offset + 4 must lie within
// bytes.
void put_i32(std::string& bytes, size_t offset, std::int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
// The reason needs to be only a part of the error message.
struct Damage {
  const char* label;
  std::function<void(std::string&)> apply;
  const char* reason;
};

// GoogleTest finds this by its name and prints the label; otherwise it would dump the raw bytes of
// the struct.
void PrintTo(const Damage& c, std::ostream* out) { *out << c.label; }

class DamagedFiles : public ::testing::TestWithParam<Damage> {};

// whisper.cpp would abort, or read garbage, on each of these.
TEST_P(DamagedFiles, AreRejectedWithTheReason) {
  testing::TempDir dir;
  std::string bytes = testing::small_whisper_model_bytes();
  GetParam().apply(bytes);
  testing::write_text(dir.path() / "model.bin", bytes);
  // Any other exception type is not caught here and fails the test as well.
  try {
    inspect(dir.path() / "model.bin");
    FAIL() << "accepted";
  } catch (const DamagedModelFile& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
  }
}

// The offsets count from the start of the file, where four bytes precede the header. Its fields
// follow in the order of Header, four bytes each: n_audio_layer at 20, n_text_state at 28, n_mels
// at 40 and ftype at 44.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFiles,
    ::testing::Values(
        Damage{"truncated", [](std::string& b) { b.resize(b.size() - 1); }, "ends inside tensor"},
        Damage{"trailing_garbage", [](std::string& b) { b += std::string(12, '\x01'); }, "tensor record is malformed"},
        Damage{"not_a_model", [](std::string& b) { b[0] = 'P'; }, "not a whisper.cpp model"},
        Damage{"unknown_ftype", [](std::string& b) { put_i32(b, 44, 4); }, "unsupported weight format"},
        Damage{"widths_differ", [](std::string& b) { put_i32(b, 28, 128); }, "widths differ"},
        Damage{"empty", [](std::string& b) { b.clear(); }, "ends inside the header"},
        // Claims that would size the check's own tables, refused before anything is made.
        Damage{"layers_beyond_any_model", [](std::string& b) { put_i32(b, 20, 1 << 20); }, "implausible layer count"},
        Damage{"mel_bins_beyond_any_model", [](std::string& b) { put_i32(b, 40, 1 << 20); }, "implausible number of mel bins"},
        Damage{"tensor_of_wrong_type",
               [](std::string& b) {
                 // The type field of the last record, found through the good file's directory.
                 testing::TempDir dir;
                 testing::write_text(dir.path() / "m", b);
                 const auto last = inspect(dir.path() / "m").tensors.back();
                 // A record holds three 4-byte numbers, then 4 bytes for each dimension, then the
                 // name, then the data. Going back from the data by these sizes gives its start:
                 // with two dimensions and a name of 10 characters, 10 + 8 + 12 = 30 bytes. The
                 // type is the third number, hence + 8.
                 const size_t record = last.data_offset - last.name.size() - 4 * last.ne.size() - 12;
                 put_i32(b, record + 8, 1);
               },
               "wrong shape or type"}),
    [](const auto& info) { return std::string(info.param.label); });

// Opening a FIFO would wait for a writer; neither it nor a directory is a model.
TEST(WhisperModelFileTest, WhatIsNoRegularFileIsRefusedUnopened) {
  testing::TempDir dir;
  // ASSERT, because without the FIFO the loop below would test a missing file instead.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "directory");
  for (const char* name : {"fifo", "directory"}) {
    try {
      inspect(dir.path() / name);
      ADD_FAILURE() << name << " accepted";
    } catch (const DamagedModelFile& e) {
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
  }
}

// The importer checks the dimensions it derives the same way before it writes anything.
TEST(WhisperModelFileTest, HeaderCheckNamesTheProblem) {
  // The dimensions fit together: 384 is 6 heads of 64, and also 12 blocks of 32 values.
  const Header good{.n_vocab = 51864, .n_audio_ctx = 1500, .n_audio_state = 384, .n_audio_head = 6,
                    .n_audio_layer = 4, .n_text_ctx = 448, .n_text_state = 384, .n_text_head = 6,
                    .n_text_layer = 4, .n_mels = 80, .ftype = FTYPE_Q8_0};
  EXPECT_NO_THROW(check_header(good));
  // Each case breaks one rule. Where the width changes, both widths change together, or the file
  // would be refused for differing widths instead. With 5 heads, 384 no longer divides evenly.
  const struct {
    std::function<void(Header&)> damage;
    const char* reason;
  } cases[] = {
      {[](Header& h) { h.n_audio_state = h.n_text_state = 0; }, "implausible dimensions"},
      {[](Header& h) { h.n_text_layer = 100'000; }, "implausible layer count"},
      {[](Header& h) { h.n_audio_head = 5; }, "multiple of the head count"},
      // 6 heads of 8: fine for f16, but not whole 32-value blocks of q8_0.
      {[](Header& h) { h.n_audio_state = h.n_text_state = 48; }, "whole number of weight blocks"},
      {[](Header& h) { h.ftype = 4; }, "unsupported weight format"},
  };
  for (const auto& c : cases) {
    Header header = good;
    c.damage(header);
    try {
      check_header(header);
      ADD_FAILURE() << "accepted; expected " << c.reason;
    } catch (const DamagedModelFile& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  Header f16 = good;
  // The same 48 that q8_0 refuses, as 48 / 32 is not whole, passes for f16, so the block rule
  // depends on the weight format.
  f16.n_audio_state = f16.n_text_state = 48;
  f16.ftype = FTYPE_F16;
  EXPECT_NO_THROW(check_header(f16));
}

TEST(WhisperModelFileTest, AcceptsAGoodFile) {
  testing::TempDir dir;
  testing::write_text(dir.path() / "model.bin", testing::small_whisper_model_bytes());
  const Contents contents = inspect(dir.path() / "model.bin");
  EXPECT_EQ(contents.header.ftype, FTYPE_Q8_0);
  EXPECT_EQ(contents.tensors.size(), expected_tensors(contents.header).size());
  // A fixed count beside the computed one: it fails if inspect() and expected_tensors() ever go
  // wrong in the same way.
  EXPECT_EQ(contents.tensors.size(), 11u + 15u + 24u);
}

}  // namespace
}  // namespace talvix::whisper_model_file
