/*
 * Converts small generated CT2 models into single model files for whisper.cpp and checks the
 * outcome. The parameterized test writes a source, converts it, inspects the target, compares some
 * of its tensors with the values the fixture generated, and finally loads the file with
 * whisper.cpp itself. The failure test damages one source directory in a different way at each
 * step and expects a telling message and no target file. Its steps share that directory, so each
 * has to restore what the one before it broke.
 */
#include "core/speech/ct2_converter.h"

#include <cmath>
#include <fstream>

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <gtest/gtest.h>
#include <whisper.h>

#include "core/speech/ggml_runtime.h"
#include "ct2_fixture.h"
#include "test_support.h"

namespace talvix::ct2_converter {
namespace {

using testing::Ct2ModelSpec;
using testing::FIXTURE_WIDTH;
using whisper_model_file::WeightFormat;
// Width of the fixture model, and also the number of rows each projection takes up in a fused
// variable.
constexpr int S = FIXTURE_WIDTH;

// A tensor of the converted file, as float32.
std::vector<float> read_tensor(const std::filesystem::path& file, const whisper_model_file::Contents& contents,
                               const std::string& name) {
  const auto it = std::find_if(contents.tensors.begin(), contents.tensors.end(),
                               [&](const auto& tensor) { return tensor.name == name; });
  EXPECT_NE(it, contents.tensors.end()) << name;
  std::string bytes(it->data_bytes, '\0');
  std::ifstream in(file, std::ios::binary);
  // The offset counts from the start of the file.
  in.seekg(static_cast<std::streamoff>(it->data_offset));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The number of values comes from the extents, not from data_bytes: Q8_0, for one, packs 32
  // values into 34 bytes.
  std::int64_t count = 1;
  for (auto extent : it->ne) count *= extent;
  std::vector<float> values(static_cast<size_t>(count));
  const auto type = static_cast<ggml_type>(it->type);
  // ggml has no conversion function for float32, so those bytes are copied as they are.
  if (type == GGML_TYPE_F32) std::memcpy(values.data(), bytes.data(), bytes.size());
  else ggml_get_type_traits(type)->to_float(bytes.data(), values.data(), count);
  return values;
}

// Rows [first_row, first_row + S) of a fused source variable, as the fixture stored them.
std::vector<float> source_rows(const std::string& variable, int rows, int first_row) {
  // A bias has one value per row and a weight has S. Row 2 * S of a bias thus starts at value 2 *
  // S, and row S of a weight at value S * S.
  const int width = variable.ends_with("bias") ? 1 : S;
  const auto all = testing::fixture_values(variable, static_cast<std::uint64_t>(rows) * width);
  return {all.begin() + first_row * width, all.begin() + (first_row + S) * width};
}

void expect_close(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
  // Both lists are indexed together below, so the sizes must match. ASSERT leaves only this
  // helper; the caller goes on to its next tensor.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  float worst = 0;
  for (size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::fabs(actual[i] - expected[i]));
  // The limit applies to the worst single value and leaves room for rounding to int8, F16 or Q8_0.
  EXPECT_LT(worst, 0.01f) << what;
}

struct Case {
  const char* label;
  Ct2ModelSpec spec;
  WeightFormat format;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class ConverterCases : public ::testing::TestWithParam<Case> {};

// Every kind of source and target: the file passes the structural check, the fused projections
// are split into the right rows, the vocabulary is raw bytes again, and whisper.cpp loads it.
TEST_P(ConverterCases, ConvertsIntoAFileWhisperCppLoads) {
  const Case& c = GetParam();
  testing::TempDir dir;
  testing::write_ct2_model(dir.path() / "ct2", c.spec);
  const auto target = dir.path() / "model.bin";
  convert(dir.path() / "ct2", target, c.format);

  const auto contents = whisper_model_file::inspect(target);
  // Multilingual Whisper models have one token more than English-only ones.
  EXPECT_EQ(contents.header.n_vocab, c.spec.multilingual ? 51865 : 51864);
  EXPECT_EQ(contents.header.n_mels, c.spec.n_mels);
  EXPECT_EQ(contents.header.n_audio_state, S);
  EXPECT_EQ(contents.header.n_audio_head, 2);
  EXPECT_EQ(contents.header.n_text_layer, 1);
  // The file lists 50257 token texts in either case, fewer than n_vocab.
  ASSERT_EQ(contents.vocabulary.size(), 50257u);
  EXPECT_EQ(contents.vocabulary[220], " ");
  EXPECT_EQ(contents.vocabulary[1000], " the");
  EXPECT_EQ(contents.vocabulary[1001], "\n");
  // The two UTF-8 bytes of é, compared as bytes.
  EXPECT_EQ(contents.vocabulary[1002], "\xc3\xa9");
  EXPECT_EQ(contents.vocabulary[50256], c.spec.multilingual ? "" : "<|endoftext|>");

  // The fused self-attention variable has 3 * S rows: key starts at row S and value at row 2 * S.
  // A wrong split would still have the right size, so only the values can reveal it.
  const std::string self = "encoder/layer_0/self_attention/linear_0/";
  expect_close(read_tensor(target, contents, "encoder.blocks.0.attn.key.weight"), source_rows(self + "weight", 3 * S, S), "key");
  expect_close(read_tensor(target, contents, "encoder.blocks.0.attn.value.bias"), source_rows(self + "bias", 3 * S, 2 * S), "value bias");
  // The fused cross-attention variable has 2 * S rows, so value starts at row S here.
  const std::string cross = "decoder/layer_0/attention/linear_1/";
  expect_close(read_tensor(target, contents, "decoder.blocks.0.cross_attn.value.weight"),
               source_rows(cross + "weight", 2 * S, S), "cross value");
  // The convolution is not fused, so all its values must come back in their stored order.
  expect_close(read_tensor(target, contents, "encoder.conv1.weight"),
               testing::fixture_values("encoder/conv1/weight", static_cast<std::uint64_t>(S) * c.spec.n_mels * 3), "conv1");

  // Must come before the context is created, which needs a CPU backend to be registered.
  ggml_runtime::load_backends();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  // Loads the model without the working state for a transcription, which these checks do not need.
  whisper_context* context = whisper_init_from_file_with_params_no_state(target.c_str(), params);
  ASSERT_NE(context, nullptr);
  // From here on a mismatch does not end the test, so the context is still freed.
  EXPECT_EQ(whisper_is_multilingual(context), c.spec.multilingual ? 1 : 0);
  EXPECT_EQ(whisper_model_n_mels(context), c.spec.n_mels);
  EXPECT_STREQ(whisper_token_to_str(context, 220), " ");
  whisper_free(context);
}

// Both source precisions are paired with both target formats, and both mel counts and both
// vocabulary settings occur. The int8 sources are the multilingual ones throughout, so a failure
// in just those two cases may come from either property.
INSTANTIATE_TEST_SUITE_P(
    Sources, ConverterCases,
    ::testing::Values(Case{"f16_en_to_q8", {.int8 = false, .multilingual = false, .n_mels = 80, .vocabulary_json = true}, WeightFormat::Q8_0},
                      Case{"int8_multilingual_to_f16", {.int8 = true, .multilingual = true, .n_mels = 80, .vocabulary_json = false}, WeightFormat::F16},
                      Case{"int8_128_mels_to_q8", {.int8 = true, .multilingual = true, .n_mels = 128, .vocabulary_json = true}, WeightFormat::Q8_0},
                      Case{"f16_128_mels_to_f16", {.int8 = false, .multilingual = false, .n_mels = 128, .vocabulary_json = false}, WeightFormat::F16}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ConverterTest, BrokenSourcesFailClearlyAndLeaveNoFile) {
  testing::TempDir dir;
  const auto source = dir.path() / "ct2";
  const auto target = dir.path() / "out.bin";
  const auto expect_failure = [&](const std::string& fragment) {
    try {
      convert(source, target, WeightFormat::Q8_0);
      // This does not throw, so the handler below cannot swallow it. An exception of another type
      // is not caught and fails the test as well.
      ADD_FAILURE() << "expected a failure mentioning " << fragment;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
    // A conversion that fails must not leave a partial file behind.
    EXPECT_FALSE(std::filesystem::exists(target));
  };

  std::filesystem::create_directories(source);
  // The directory is empty, so the model file has to be reported before the vocabulary.
  expect_failure("model.bin is missing");

  testing::write_ct2_model(source, {});
  std::filesystem::remove(source / "vocabulary.json");
  expect_failure("vocabulary");

  // Refused unread: read whole, it would take all memory.
  std::filesystem::create_symlink("/dev/zero", source / "vocabulary.json");
  expect_failure("not a regular file");
  // The link has to go before the source is written again, or a write to that name would follow it
  // to the device.
  std::filesystem::remove(source / "vocabulary.json");

  testing::write_ct2_model(source, {});
  // Half the file keeps its beginning readable, so the reader only finds out later that data is
  // missing.
  std::filesystem::resize_file(source / "model.bin", std::filesystem::file_size(source / "model.bin") / 2);
  expect_failure("truncated");

  // A layer number far beyond any model would size the tensor lists; it is refused first.
  testing::write_ct2_model(source, {});
  std::string bytes = testing::read_text(source / "model.bin");
  const std::string real_name = "decoder/layer_0/ffn/layer_norm/beta";
  // Both names are 35 characters long: dropping "ffn/" makes up for the four extra digits. The
  // stored name length and everything after it therefore stay valid, and only the layer number is
  // wrong.
  bytes.replace(bytes.find(real_name), real_name.size(), "decoder/layer_99999/layer_norm/beta");
  testing::write_text(source / "model.bin", bytes);
  expect_failure("implausible layer count");

  const std::string other_kind = "TransformerSpec";
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  std::string other_model("\x06\0\0\0", 4);
  // The name's length is stored in two bytes, low byte first, and counts the closing zero: 15 + 1
  // = 16.
  other_model += static_cast<char>(other_kind.size() + 1);
  other_model += '\0';
  other_model += other_kind;
  other_model += '\0';
  testing::write_text(source / "model.bin", other_model + std::string(8, '\0'));
  expect_failure("not Whisper");
}

}  // namespace
}  // namespace talvix::ct2_converter
