/*
 * Builds a tiny, fully deterministic Whisper model in CTranslate2's binary layout. Weight values
 * come from a hash of the variable's name, so a test can recompute what any variable holds by
 * calling fixture_values with the same name and count. write_ct2_model first gathers the variables
 * in a map sorted by name, quantising them on the way, and then serialises them with the put
 * helpers, followed by the vocabulary and the configuration. small_whisper_model_bytes sends such
 * a model through the converter and keeps the result for the rest of the program.
 */
#include "ct2_fixture.h"

#include "core/speech/ct2_converter.h"
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <ggml.h>
#include <nlohmann/json.hpp>

namespace talvix::testing {
namespace {

constexpr std::uint32_t S = FIXTURE_WIDTH;

// One stored variable: empty dims mean a scalar, and bytes holds the elements row-major, already
// encoded as dtype says.
struct Var {
  std::vector<std::uint32_t> dims;
  std::uint8_t dtype;  // 0 f32, 1 int8, 2 int16, 4 f16
  std::string bytes;
};

// Writes the value in the host's byte order. The type of the argument alone decides the field's
// width, which is why callers cast or brace their numbers to an exact type.
template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& out, const std::string& text) {
  // The length counts the closing zero byte: "ab" is written as 3, 'a', 'b', 0. It has 16 bits, so
  // a text must stay below 65535 bytes.
  put(out, static_cast<std::uint16_t>(text.size() + 1));
  out += text;
  out += '\0';
}

std::uint64_t elements(const std::vector<std::uint32_t>& dims) {
  // Starting from 1 makes a scalar, which has no dimensions, count as one element.
  std::uint64_t n = 1;
  for (auto d : dims) n *= d;
  return n;
}

// GPT-2's byte-level spelling of raw bytes, as CTranslate2 vocabularies store tokens.
std::string byte_level(const std::string& raw) {
  std::string text;
  for (const unsigned char b : raw) {
    const bool visible = (b >= 0x21 && b <= 0x7e) || (b >= 0xa1 && b <= 0xac) || (b >= 0xae);
    char32_t code = b;
    if (!visible) {
      // A byte without a visible character gets 256 plus the number of such bytes below it. A
      // space (0x20) has 32 below it and becomes U+0120; a newline has 10 and becomes U+010A.
      code = 256;
      for (int c = 0; c < b; ++c) {
        const bool v = (c >= 0x21 && c <= 0x7e) || (c >= 0xa1 && c <= 0xac) || (c >= 0xae);
        if (!v) ++code;
      }
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else {
      // Two UTF-8 bytes are enough, since the highest code is 256 + 67 = 323. U+0120 becomes 0xc4
      // 0xa0.
      text += static_cast<char>(0xc0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return text;
}

}  // namespace

// Hashes the name with 32-bit FNV-1a and uses the hash modulo 1000 as the phase of a sine, which
// keeps the values within -0.5 to 0.5. The biases zeroed below need a count of at least 2 * S.
std::vector<float> fixture_values(const std::string& variable, std::uint64_t count) {
  std::uint32_t seed = 2166136261u;
  for (const unsigned char c : variable) seed = (seed ^ c) * 16777619u;
  std::vector<float> values(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    values[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(seed % 1000) + 0.7 * static_cast<double>(i)));
  }
  // The key has no bias: CTranslate2 fills its part of a fused bias with zeros.
  if (variable.ends_with("self_attention/linear_0/bias")) std::fill(values.begin() + S, values.begin() + 2 * S, 0.0f);
  // In cross-attention the key comes first in the fused key and value bias, so the first S entries
  // are zeroed. The second condition is needed because "self_attention/linear_1/bias" has the same
  // ending but belongs to the output projection.
  if (variable.ends_with("attention/linear_1/bias") && !variable.ends_with("self_attention/linear_1/bias")) {
    std::fill(values.begin(), values.begin() + S, 0.0f);
  }
  return values;
}

void write_ct2_model(const std::filesystem::path& dir, const Ct2ModelSpec& spec) {
  std::filesystem::create_directories(dir);
  const std::uint32_t vocabulary = spec.multilingual ? 51865 : 51864;
  const std::uint32_t mels = static_cast<std::uint32_t>(spec.n_mels);
  std::map<std::string, Var> vars;

  // Generates a variable's values and stores them in the form the spec asks for: int8 with a
  // companion "_scale" variable, float32 for what stays unquantised in an int8 model, or float16.
  const auto add = [&](const std::string& name, std::vector<std::uint32_t> dims, bool quantisable) {
    const std::vector<float> values = fixture_values(name, elements(dims));
    Var var{dims, 4, {}};
    if (spec.int8 && quantisable) {
      var.dtype = 1;
      const std::uint32_t rows = dims[0];
      // A row is everything under one index of the first dimension; for a convolution of {S, mels,
      // 3} that is mels * 3 values.
      const std::uint64_t per_row = values.size() / rows;
      Var scale{{rows}, 0, {}};
      for (std::uint32_t r = 0; r < rows; ++r) {
        float peak = 0;
        for (std::uint64_t i = 0; i < per_row; ++i) peak = std::max(peak, std::fabs(values[r * per_row + i]));
        // The row's largest magnitude maps to 127. With a peak of 0.5 the scale is 254, and -0.25
        // becomes -63.5, rounded to -64. A row of zeros takes scale 1 to avoid dividing by zero.
        const float row_scale = peak > 0 ? 127.0f / peak : 1.0f;
        put(scale.bytes, row_scale);
        for (std::uint64_t i = 0; i < per_row; ++i) {
          put(var.bytes, static_cast<std::int8_t>(std::lround(values[r * per_row + i] * row_scale)));
        }
      }
      vars[name + "_scale"] = scale;
    } else if (spec.int8) {
      var.dtype = 0;
      for (const float v : values) put(var.bytes, v);
    } else {
      for (const float v : values) put(var.bytes, ggml_fp32_to_fp16(v));
    }
    vars[name] = var;
  };
  const auto norm = [&](const std::string& prefix) {
    add(prefix + "/gamma", {S}, false);
    add(prefix + "/beta", {S}, false);
  };
  // Weights are {out, in}, so int8 scales are per output; the bias stays unquantised.
  const auto linear = [&](const std::string& prefix, std::uint32_t out, std::uint32_t in) {
    add(prefix + "/weight", {out, in}, true);
    add(prefix + "/bias", {out}, false);
  };
  const auto ffn = [&](const std::string& prefix) {
    norm(prefix + "/layer_norm");
    linear(prefix + "/linear_0", 4 * S, S);
    linear(prefix + "/linear_1", S, 4 * S);
  };
  const auto scalar16 = [&](const std::string& name, std::int16_t value) {
    Var var{{}, 2, {}};
    put(var.bytes, value);
    vars[name] = var;
  };

  add("encoder/conv1/weight", {S, mels, 3}, true);
  add("encoder/conv1/bias", {S}, false);
  add("encoder/conv2/weight", {S, S, 3}, true);
  add("encoder/conv2/bias", {S}, false);
  add("encoder/position_encodings/encodings", {1500, S}, false);
  norm("encoder/layer_norm");
  norm("encoder/layer_0/self_attention/layer_norm");
  // Query, key and value are stacked into one matrix of 3 * S rows, in that order; fixture_values
  // zeroes the middle third of its bias to match.
  linear("encoder/layer_0/self_attention/linear_0", 3 * S, S);
  linear("encoder/layer_0/self_attention/linear_1", S, S);
  ffn("encoder/layer_0/ffn");
  scalar16("encoder/num_heads", 2);

  add("decoder/embeddings/weight", {vocabulary, S}, true);
  add("decoder/position_encodings/encodings", {448, S}, false);
  norm("decoder/layer_norm");
  norm("decoder/layer_0/self_attention/layer_norm");
  linear("decoder/layer_0/self_attention/linear_0", 3 * S, S);
  linear("decoder/layer_0/self_attention/linear_1", S, S);
  norm("decoder/layer_0/attention/layer_norm");
  linear("decoder/layer_0/attention/linear_0", S, S);
  // Cross-attention takes its query from the decoder and its key and value from the encoder, so
  // only the latter two are fused, in 2 * S rows.
  linear("decoder/layer_0/attention/linear_1", 2 * S, S);
  linear("decoder/layer_0/attention/linear_2", S, S);
  ffn("decoder/layer_0/ffn");
  scalar16("decoder/num_heads", 2);
  scalar16("decoder/alignment_heads", 1);
  // Stored directly rather than through add, which would give it generated values and, in an int8
  // model, a scale.
  vars["decoder/activation"] = Var{{}, 1, std::string(1, '\3')};

  std::string model;
  put(model, std::uint32_t{6});
  put_text(model, "WhisperSpec");
  put(model, std::uint32_t{3});
  put(model, static_cast<std::uint32_t>(vars.size()));
  // The map iterates in name order, so the same spec gives the same bytes each time. The count
  // written before the loop includes the "_scale" entries.
  for (const auto& [name, var] : vars) {
    put_text(model, name);
    put(model, static_cast<std::uint8_t>(var.dims.size()));
    for (auto d : var.dims) put(model, d);
    put(model, var.dtype);
    put(model, static_cast<std::uint32_t>(var.bytes.size()));
    model += var.bytes;
  }
  // One alias follows the variables: the output projection's name first, then the embeddings whose
  // weights it shares.
  put(model, std::uint32_t{1});
  put_text(model, "decoder/projection/weight");
  put_text(model, "decoder/embeddings/weight");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // function goes on. Binary mode keeps bytes equal to '\n' from being translated.
  std::ofstream(dir / "model.bin", std::ios::binary) << model;

  std::vector<std::string> tokens;
  for (std::uint32_t id = 0; id < vocabulary; ++id) {
    std::string raw = "tok" + std::to_string(id);
    if (id == 220) raw = " ";
    if (id == 1000) raw = " the";
    if (id == 1001) raw = "\n";
    if (id == 1002) raw = "\xc3\xa9";  // "é" in UTF-8: two byte-level characters
    if (id == 50256) raw = spec.multilingual ? "" : "<|endoftext|>";
    if (id > 50256) raw = "<|special" + std::to_string(id) + "|>";
    // Ordinary tokens get the byte-level spelling, which also keeps the newline token from
    // breaking the one-token-per-line vocabulary.txt. Tokens from 50256 up are stored as they
    // stand.
    tokens.push_back(id > 50256 || id == 50256 ? raw : byte_level(raw));
  }
  if (spec.vocabulary_json) {
    std::ofstream(dir / "vocabulary.json") << nlohmann::json(tokens).dump();
  } else {
    std::ofstream out(dir / "vocabulary.txt");
    for (const auto& token : tokens) out << token << '\n';
  }
  std::ofstream(dir / "config.json") << R"({"lang_ids": [], "suppress_ids": [], "suppress_ids_begin": [220]})";
}

const std::string& small_whisper_model_bytes() {
  // A function-local static is initialised once, even with concurrent callers, and the returned
  // reference stays valid until the program ends. The lambda reads the file back while its TempDir
  // is still in scope. The default spec means float16, English-only and 80 mels.
  static const std::string bytes = [] {
    TempDir dir;
    write_ct2_model(dir.path() / "ct2", {});
    ct2_converter::convert(dir.path() / "ct2", dir.path() / "model.bin", whisper_model_file::WeightFormat::Q8_0);
    return read_text(dir.path() / "model.bin");
  }();
  return bytes;
}

}  // namespace talvix::testing
