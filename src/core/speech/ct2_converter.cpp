/*
 * Converts a CTranslate2 Whisper model directory into one whisper.cpp model file. ModelBin lists
 * the variables of model.bin once and loads their data one at a time on request. convert derives
 * the header from names, shapes and a few scalars, has it checked, and then streams header, mel
 * filters, vocabulary and tensors to the target. For each tensor source_of names the variable, or
 * the slice of a fused one, that holds its values, and encode puts them in the target type.
 * Problems found in the model go through fail, whose message names the directory.
 */
#include "core/speech/ct2_converter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>

#include <ggml.h>

#include "core/base/atomic_file.h"
#include "core/base/bounded_read.h"
#include "core/speech/ct2_vocabulary.h"
#include "core/speech/decoding/log_mel.h"

namespace talvix::ct2_converter {
namespace {

namespace fs = std::filesystem;
using whisper_model_file::ExpectedTensor;
using whisper_model_file::Header;
using whisper_model_file::WeightFormat;

// Numbers are copied byte for byte between memory and both files, with no swapping anywhere.
static_assert(std::endian::native == std::endian::little, "model files are little-endian");
// The filter table comes from the mel code while the file announces MEL_FFT_BINS, so the two must
// agree or readers would misjudge the table's length.
static_assert(whisper::FFT_BINS == whisper_model_file::MEL_FFT_BINS);

constexpr std::uint32_t SUPPORTED_BINARY_VERSION = 6;

// Being noreturn lets functions such as scalar and read_vocabulary end in this call without
// returning a value.
[[noreturn]] void fail(const fs::path& dir, const std::string& problem) {
  throw std::runtime_error("cannot import the model in " + dir.string() + ": " + problem);
}

// The numbers are the type codes stored in model.bin, so they must not change. The constructor
// casts the stored byte to this enum after comparing it with BF16, which therefore has to stay the
// highest.
enum class DType : std::uint8_t { F32 = 0, I8 = 1, I16 = 2, I32 = 3, F16 = 4, BF16 = 5 };

size_t item_size(DType type) {
  switch (type) {
    case DType::I8: return 1;
    case DType::I16:
    case DType::F16:
    case DType::BF16: return 2;
    case DType::F32:
    case DType::I32: return 4;
  }
  return 0;
}

// A directory entry: the shape, the type and where the raw bytes lie in model.bin, but not the
// data.
struct Variable {
  std::vector<std::uint32_t> dims;
  DType type = DType::F32;
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;

  // An empty shape gives 1, so a scalar counts as one element; a zero extent gives 0.
  std::uint64_t elements() const {
    std::uint64_t n = 1;
    for (auto d : dims) n *= d;
    return n;
  }
};

// The variable directory of a CTranslate2 model.bin; data is read on demand.
class ModelBin {
 public:
  // Walks the file once, noting where each variable's data starts and seeking past it. The order
  // of the reads is the file's layout, so even a value that is not used, such as the revision, has
  // to be read to stay in step.
  explicit ModelBin(const fs::path& dir) : dir_(dir), in_(dir / "model.bin", std::ios::binary) {
    if (!in_) fail(dir_, "model.bin is missing");
    in_.seekg(0, std::ios::end);
    const auto file_size = static_cast<std::uint64_t>(in_.tellg());
    in_.seekg(0);
    if (u32() != SUPPORTED_BINARY_VERSION) fail(dir_, "model.bin has an unsupported format version");
    if (const std::string spec = text(); spec != "WhisperSpec") fail(dir_, "model.bin holds a " + spec + ", not Whisper");
    u32();  // the model-spec revision: the weight layout is the same in every one
    const std::uint32_t count = u32();
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string name = text();
      Variable variable;
      const std::uint8_t rank = byte();
      for (std::uint8_t d = 0; d < rank; ++d) variable.dims.push_back(u32());
      const std::uint8_t type = byte();
      if (type > static_cast<std::uint8_t>(DType::BF16)) fail(dir_, "variable " + name + " has an unknown type");
      variable.type = static_cast<DType>(type);
      variable.bytes = u32();
      // floats and scalar index the raw bytes by element count, so the stated size has to match
      // the shape: a float16 variable of {80, 3} has 240 elements and must state 480 bytes.
      if (variable.bytes != variable.elements() * item_size(variable.type)) fail(dir_, "variable " + name + " has the wrong size");
      variable.offset = static_cast<std::uint64_t>(in_.tellg());
      // Checked here, before anything is sized by it.
      if (!in_ || file_size - variable.offset < variable.bytes) fail(dir_, "model.bin is truncated");
      in_.seekg(static_cast<std::streamoff>(variable.bytes), std::ios::cur);
      variables_[std::move(name)] = std::move(variable);
    }
    const std::uint32_t aliases = u32();
    for (std::uint32_t i = 0; i < aliases; ++i) {
      std::string alias = text();
      std::string target = text();
      // floats looks for a scale under the weight's name plus "_scale", so an aliased int8 weight
      // would not find its scale without this entry. It is made first because the next line moves
      // both strings away.
      aliases_[alias + "_scale"] = target + "_scale";
      aliases_[std::move(alias)] = std::move(target);
    }
    if (!in_) fail(dir_, "model.bin is truncated");
  }

  // Follows a single alias step, not a chain, and an alias hides a variable of the same name. Two
  // names for one variable return the same pointer, which convert relies on when it compares the
  // projection with the embedding.
  const Variable* find(const std::string& name) const {
    const auto alias = aliases_.find(name);
    const auto it = variables_.find(alias == aliases_.end() ? name : alias->second);
    return it == variables_.end() ? nullptr : &it->second;
  }

  const Variable& get(const std::string& name) const {
    const Variable* variable = find(name);
    if (!variable) fail(dir_, "model.bin lacks " + name);
    return *variable;
  }

  // Widens with the sign kept. Float types are refused rather than rounded.
  std::int64_t scalar(const std::string& name) {
    const Variable& variable = get(name);
    if (variable.elements() != 1) fail(dir_, name + " is not a single number");
    const std::string raw = read(variable);
    switch (variable.type) {
      // A plain char may be unsigned, so without the cast a negative value could come out as a
      // large positive one.
      case DType::I8: return static_cast<std::int8_t>(raw[0]);
      case DType::I16: return load<std::int16_t>(raw);
      case DType::I32: return load<std::int32_t>(raw);
      default: fail(dir_, name + " is not an integer");
    }
  }

  // The variable as float32, int8/int16 weights scaled back by their `_scale`.
  std::vector<float> floats(const std::string& name) {
    const Variable& variable = get(name);
    const std::string raw = read(variable);
    const size_t n = variable.elements();
    std::vector<float> values(n);
    switch (variable.type) {
      case DType::F32: std::memcpy(values.data(), raw.data(), n * sizeof(float)); break;
      case DType::F16: ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(raw.data()), values.data(), static_cast<std::int64_t>(n)); break;
      case DType::BF16:
        // A bfloat16 is the upper half of a float32, so shifting it up by 16 bits restores the
        // number: 0x3F80 becomes 0x3F800000, which is 1.0.
        for (size_t i = 0; i < n; ++i) values[i] = std::bit_cast<float>(std::uint32_t(load<std::uint16_t>(raw, i)) << 16);
        break;
      case DType::I8:
      case DType::I16: {
        const std::vector<float> scale = floats(name + "_scale");
        const size_t rows = variable.dims.empty() ? 1 : variable.dims[0];
        // There is either one scale for the whole weight or one for each row of the first
        // dimension.
        if (scale.size() != 1 && scale.size() != rows) fail(dir_, name + "_scale does not match its weight");
        // With a zero first dimension there are no elements, so the loop below never divides by
        // this 0.
        const size_t per_row = rows ? n / rows : 0;
        for (size_t i = 0; i < n; ++i) {
          const float q = variable.type == DType::I8 ? static_cast<float>(static_cast<std::int8_t>(raw[i]))
                                                     : static_cast<float>(load<std::int16_t>(raw, i));
          // Stored integers are the weight times its scale, hence the division: 64 with a scale of
          // 128 gives 0.5. With 6 values in 2 rows per_row is 3, so value 4 uses scale 1.
          values[i] = q / scale[scale.size() == 1 ? 0 : i / per_row];
        }
        break;
      }
      case DType::I32: fail(dir_, name + " is not a weight");
    }
    return values;
  }

  // Number of layers: one more than the highest N of the "<stack>/layer_N/" prefixes (at most
  // max_layers + 1, which the header check then refuses).
  int layers(const std::string& stack, int max_layers) const {
    const std::string prefix = stack + "/layer_";
    int count = 0;
    for (const auto& [name, variable] : variables_) {
      if (!name.starts_with(prefix)) continue;
      const char* digits = name.data() + prefix.size();
      const char* end = name.data() + name.size();
      int index = 0;
      const auto [after, error] = std::from_chars(digits, end, index);
      // from_chars accepts a minus sign, so the first character is tested for a digit as well.
      // `after` is compared with the end before it is read. "encoder/layer_3/x" passes, while
      // "encoder/layer_norm/gamma" has no number and is skipped.
      if (error != std::errc() || after == end || *after != '/' || !std::isdigit(static_cast<unsigned char>(*digits))) {
        continue;
      }
      // The index is capped before 1 is added, so even the largest int cannot overflow. Layers 0
      // to 3 give 4.
      count = std::max(count, std::min(index, max_layers) + 1);
    }
    return count;
  }

 private:
  // The index counts elements, not bytes. memcpy is used because the string's bytes need not be
  // aligned for T.
  template <typename T>
  static T load(const std::string& raw, size_t index = 0) {
    T value;
    std::memcpy(&value, raw.data() + index * sizeof(T), sizeof(T));
    return value;
  }

  // Moves the stream's only position, so two threads must not read through the same ModelBin.
  std::string read(const Variable& variable) {
    std::string raw(variable.bytes, '\0');
    // seekg does nothing while the stream is in a failed state, so a failure left by an earlier
    // read is cleared first.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(variable.offset));
    in_.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    if (!in_) fail(dir_, "model.bin is truncated");
    return raw;
  }
  std::uint8_t byte() {
    char c = 0;
    in_.read(&c, 1);
    if (!in_) fail(dir_, "model.bin is truncated");
    return static_cast<std::uint8_t>(c);
  }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    in_.read(reinterpret_cast<char*>(&value), sizeof value);
    if (!in_) fail(dir_, "model.bin is truncated");
    return value;
  }
  // A length that counts a trailing NUL, then the bytes with that NUL.
  std::string text() {
    std::uint16_t length = 0;
    in_.read(reinterpret_cast<char*>(&length), sizeof length);
    std::string value(length, '\0');
    in_.read(value.data(), length);
    // A length of 0 lacks even the NUL, and pop_back on an empty string is undefined.
    // "WhisperSpec", 11 characters, is stored with length 12.
    if (!in_ || length == 0) fail(dir_, "model.bin is truncated");
    value.pop_back();
    return value;
  }

  fs::path dir_;
  std::ifstream in_;
  // Filled by the constructor and not changed afterwards, so pointers and references from find and
  // get stay valid as long as the ModelBin lives.
  std::map<std::string, Variable> variables_;
  std::map<std::string, std::string> aliases_;
};

// Whisper's vocabulary, some 52000 tokens, takes about a megabyte in either form.
constexpr std::uintmax_t MAX_VOCABULARY_BYTES = 16 << 20;

// The first file that exists is used, JSON before text. If it cannot be read or parsed, that is an
// error and not a reason to try the other one.
std::vector<std::string> read_vocabulary(const fs::path& dir) {
  for (const auto& [file, format] : {std::pair{"vocabulary.json", ct2_vocabulary::Format::Json},
                                     std::pair{"vocabulary.txt", ct2_vocabulary::Format::Text}}) {
    std::error_code error;
    if (!fs::exists(dir / file, error)) continue;
    try {
      return ct2_vocabulary::whisper_tokens(bounded_read::read(dir / file, MAX_VOCABULARY_BYTES), format);
    } catch (const std::runtime_error& e) {
      // Thrown again through fail so that the message names the model directory.
      fail(dir, e.what());
    }
  }
  fail(dir, "the vocabulary (vocabulary.json or vocabulary.txt) is missing");
}

// --- Tensor mapping ------------------------------------------------------------------------

// Where a whisper.cpp tensor comes from: a CTranslate2 variable, or one of `parts` equal row
// blocks of it (the fused query/key/value projections).
struct Source {
  std::string variable;
  int part = 0;
  int parts = 1;
};

// Maps a whisper.cpp tensor name to its source. Top-level names are looked up whole; block names
// are split into stack, layer number and suffix. "decoder.blocks.2.attn.key.weight" becomes part 1
// of 3 of "decoder/layer_2/self_attention/linear_0/weight".
Source source_of(const std::string& name) {
  static const std::map<std::string, Source> TOP = {
      {"encoder.positional_embedding", {"encoder/position_encodings/encodings"}},
      {"encoder.conv1.weight", {"encoder/conv1/weight"}},
      {"encoder.conv1.bias", {"encoder/conv1/bias"}},
      {"encoder.conv2.weight", {"encoder/conv2/weight"}},
      {"encoder.conv2.bias", {"encoder/conv2/bias"}},
      {"encoder.ln_post.weight", {"encoder/layer_norm/gamma"}},
      {"encoder.ln_post.bias", {"encoder/layer_norm/beta"}},
      {"decoder.positional_embedding", {"decoder/position_encodings/encodings"}},
      {"decoder.token_embedding.weight", {"decoder/embeddings/weight"}},
      {"decoder.ln.weight", {"decoder/layer_norm/gamma"}},
      {"decoder.ln.bias", {"decoder/layer_norm/beta"}},
  };
  // Self-attention fuses query, key and value (the key has no bias: its third of the fused
  // bias is zeros and is dropped); cross-attention fuses key and value.
  static const std::map<std::string, Source> BLOCK = {
      {"attn_ln.weight", {"self_attention/layer_norm/gamma"}},
      {"attn_ln.bias", {"self_attention/layer_norm/beta"}},
      {"attn.query.weight", {"self_attention/linear_0/weight", 0, 3}},
      {"attn.query.bias", {"self_attention/linear_0/bias", 0, 3}},
      {"attn.key.weight", {"self_attention/linear_0/weight", 1, 3}},
      {"attn.value.weight", {"self_attention/linear_0/weight", 2, 3}},
      {"attn.value.bias", {"self_attention/linear_0/bias", 2, 3}},
      {"attn.out.weight", {"self_attention/linear_1/weight"}},
      {"attn.out.bias", {"self_attention/linear_1/bias"}},
      {"cross_attn_ln.weight", {"attention/layer_norm/gamma"}},
      {"cross_attn_ln.bias", {"attention/layer_norm/beta"}},
      {"cross_attn.query.weight", {"attention/linear_0/weight"}},
      {"cross_attn.query.bias", {"attention/linear_0/bias"}},
      {"cross_attn.key.weight", {"attention/linear_1/weight", 0, 2}},
      {"cross_attn.value.weight", {"attention/linear_1/weight", 1, 2}},
      {"cross_attn.value.bias", {"attention/linear_1/bias", 1, 2}},
      {"cross_attn.out.weight", {"attention/linear_2/weight"}},
      {"cross_attn.out.bias", {"attention/linear_2/bias"}},
      {"mlp_ln.weight", {"ffn/layer_norm/gamma"}},
      {"mlp_ln.bias", {"ffn/layer_norm/beta"}},
      {"mlp.0.weight", {"ffn/linear_0/weight"}},
      {"mlp.0.bias", {"ffn/linear_0/bias"}},
      {"mlp.2.weight", {"ffn/linear_1/weight"}},
      {"mlp.2.bias", {"ffn/linear_1/bias"}},
  };
  if (const auto it = TOP.find(name); it != TOP.end()) return it->second;
  static const std::regex BLOCK_NAME("(encoder|decoder)\\.blocks\\.([0-9]+)\\.(.+)");
  std::smatch match;
  if (std::regex_match(name, match, BLOCK_NAME)) {
    // Copied, since the shared table entry must keep its bare suffix when the prefix is added. A
    // suffix missing from BLOCK throws out_of_range here; like the logic_error below, that points
    // to a gap in these tables and not to a bad model.
    Source source = BLOCK.at(match[3]);
    source.variable = match[1].str() + "/layer_" + match[2].str() + "/" + source.variable;
    return source;
  }
  throw std::logic_error("no source for tensor " + name);
}

// Works in rows of ne[0] values, because quantized types are packed row by row. A Q8_0 row of 384
// values takes 12 blocks of 34 bytes, 408 bytes in all.
std::string encode(const std::vector<float>& values, const ExpectedTensor& tensor) {
  const auto type = static_cast<ggml_type>(tensor.type);
  const std::int64_t per_row = tensor.ne[0];
  const std::int64_t rows = static_cast<std::int64_t>(values.size()) / per_row;
  std::string bytes(ggml_row_size(type, per_row) * static_cast<size_t>(rows), '\0');
  switch (type) {
    case GGML_TYPE_F32: std::memcpy(bytes.data(), values.data(), bytes.size()); break;
    case GGML_TYPE_F16:
      ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(bytes.data()), static_cast<std::int64_t>(values.size()));
      break;
    default: ggml_quantize_chunk(type, values.data(), bytes.data(), 0, rows, per_row, nullptr); break;
  }
  return bytes;
}

// Returns a view and not a copy, so it may be used only while the value lives; a temporary lasts
// until the append call it is passed to has ended. sizeof decides how many bytes reach the file,
// which is why callers cast to a fixed-width type first.
template <typename T>
std::string_view as_bytes(const T& value) {
  return {reinterpret_cast<const char*>(&value), sizeof value};
}

}  // namespace

// The header, the projection and the vocabulary are checked before writing starts. Each tensor's
// shape is checked only when its turn comes, so an exception can also leave from inside
// write_streamed.
void convert(const fs::path& model_dir, const fs::path& target, WeightFormat format) {
  ModelBin model(model_dir);
  const Variable& conv1 = model.get("encoder/conv1/weight");
  const Variable& embeddings = model.get("decoder/embeddings/weight");
  const Variable& audio_positions = model.get("encoder/position_encodings/encodings");
  const Variable& text_positions = model.get("decoder/position_encodings/encodings");
  // The extents are used by index below, so the ranks have to be known first.
  if (conv1.dims.size() != 3 || embeddings.dims.size() != 2 || audio_positions.dims.size() != 2 || text_positions.dims.size() != 2) {
    fail(model_dir, "model.bin has unexpected shapes");
  }

  // conv1's first two extents are the state width and the mel count; the embeddings and position
  // tables give the vocabulary size and context lengths by their row counts. Head counts do not
  // show in any shape and are read from scalars, and layers are counted by name.
  Header header;
  header.n_vocab = static_cast<std::int32_t>(embeddings.dims[0]);
  header.n_audio_ctx = static_cast<std::int32_t>(audio_positions.dims[0]);
  header.n_audio_state = static_cast<std::int32_t>(conv1.dims[0]);
  header.n_audio_head = static_cast<std::int32_t>(model.scalar("encoder/num_heads"));
  header.n_audio_layer = model.layers("encoder", whisper_model_file::MAX_LAYERS);
  header.n_text_ctx = static_cast<std::int32_t>(text_positions.dims[0]);
  header.n_text_state = header.n_audio_state;
  header.n_text_head = static_cast<std::int32_t>(model.scalar("decoder/num_heads"));
  header.n_text_layer = model.layers("decoder", whisper_model_file::MAX_LAYERS);
  header.n_mels = static_cast<std::int32_t>(conv1.dims[1]);
  header.ftype = format == WeightFormat::F16 ? whisper_model_file::FTYPE_F16 : whisper_model_file::FTYPE_Q8_0;
  if (header.n_audio_layer == 0 || header.n_text_layer == 0 || header.n_audio_head <= 0 || header.n_text_head <= 0) {
    fail(model_dir, "model.bin has no layers or heads");
  }
  try {
    whisper_model_file::check_header(header);
  } catch (const whisper_model_file::DamagedModelFile& e) {
    fail(model_dir, std::string("model.bin: ") + e.what());
  }
  // Compares addresses, not numbers. A projection aliased to the embedding resolves to the same
  // Variable and passes, as does a model without one; a separately stored projection is refused
  // whatever it holds.
  if (const auto* projection = model.find("decoder/projection/weight"); projection && projection != &embeddings) {
    fail(model_dir, "its output projection differs from the token embedding, which whisper.cpp cannot represent");
  }

  const std::vector<std::string> vocabulary = read_vocabulary(model_dir);
  const std::vector<ExpectedTensor> tensors = whisper_model_file::expected_tensors(header);
  const std::vector<float> filters = whisper::mel_filters(header.n_mels);

  // The order of the appends is the file format: whisper.cpp reads it from front to back without
  // an index, so a field moved, added or resized shifts everything behind it.
  atomic_file::write_streamed(target, [&](const atomic_file::Append& append) {
    append(as_bytes(whisper_model_file::MAGIC));
    for (const std::int32_t field : {header.n_vocab, header.n_audio_ctx, header.n_audio_state, header.n_audio_head,
                                     header.n_audio_layer, header.n_text_ctx, header.n_text_state, header.n_text_head,
                                     header.n_text_layer, header.n_mels, header.ftype}) {
      append(as_bytes(field));
    }
    // The filter table states its own shape before its data, so n_mels is written a second time.
    append(as_bytes(header.n_mels));
    append(as_bytes(whisper_model_file::MEL_FFT_BINS));
    append({reinterpret_cast<const char*>(filters.data()), filters.size() * sizeof(float)});

    append(as_bytes(static_cast<std::int32_t>(vocabulary.size())));
    for (const auto& token : vocabulary) {
      // A token is written with its length and no terminator, so it may contain any byte, NUL
      // included.
      append(as_bytes(static_cast<std::uint32_t>(token.size())));
      append(token);
    }

    for (const auto& tensor : tensors) {
      const Source source = source_of(tensor.name);
      // A fused variable is loaded again for each of its parts. That costs repeated reads but
      // means that the weights of only one variable are held at a time.
      std::vector<float> values = model.floats(source.variable);
      const Variable& variable = model.get(source.variable);
      const size_t rows = variable.dims.empty() ? 1 : variable.dims[0];
      if (rows % static_cast<size_t>(source.parts) != 0) fail(model_dir, source.variable + " cannot be split");
      // Rows are stored one after another, so equal row blocks are equal runs of values. A fused
      // {1152, 384} weight in 3 parts has blocks of 147456 values, and part 1 covers values 147456
      // to 294911.
      const size_t block = values.size() / static_cast<size_t>(source.parts);
      values = std::vector<float>(values.begin() + static_cast<std::ptrdiff_t>(block * source.part),
                                  values.begin() + static_cast<std::ptrdiff_t>(block * (source.part + 1)));
      std::uint64_t wanted = 1;
      for (const auto extent : tensor.ne) wanted *= static_cast<std::uint64_t>(extent);
      // ne lists the innermost extent first, the reverse of dims, so its last entry is the row
      // count. Comparing that as well catches a swapped shape whose element count happens to
      // match.
      if (values.size() != wanted || rows / source.parts != static_cast<size_t>(tensor.ne.back())) {
        fail(model_dir, source.variable + " does not have the shape whisper.cpp needs for " + tensor.name);
      }

      // The record opens with the rank, name length and type, because a reader needs them to know
      // how many extents and name bytes follow and how large the data is.
      append(as_bytes(static_cast<std::int32_t>(tensor.ne.size())));
      append(as_bytes(static_cast<std::int32_t>(tensor.name.size())));
      append(as_bytes(tensor.type));
      for (const auto extent : tensor.ne) append(as_bytes(static_cast<std::int32_t>(extent)));
      append(tensor.name);
      append(encode(values, tensor));
    }
  });
}

}  // namespace talvix::ct2_converter
