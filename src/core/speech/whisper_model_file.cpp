/*
 * Walks a model file from its first byte to its last and throws at the first thing that does not
 * fit. inspect reads the magic, header, mel filter sizes, vocabulary and tensor records in file
 * order, skipping the filter values and tensor data. The header governs the rest: check_header
 * bounds its numbers, then expected_tensors turns them into the names, shapes and types the
 * records must match. Reader holds the position these steps share, so none can be moved or left
 * out.
 */
#include "core/speech/whisper_model_file.h"

#include <array>
#include <fstream>
#include <map>

#include <ggml.h>

namespace talvix::whisper_model_file {
namespace {

// Bounds that no real model comes near; they keep a damaged length field from asking for
// gigabytes of memory.
constexpr std::int32_t MAX_DIMENSION = 1 << 20;
// Mel bins size the filter bank the importer computes; real models have 80 or 128.
constexpr std::int32_t MAX_MELS = 1024;
constexpr std::int32_t MAX_VOCABULARY = 1 << 20;
constexpr std::uint32_t MAX_TOKEN_BYTES = 1 << 16;
constexpr std::int32_t MAX_NAME_BYTES = 1 << 10;

// Keeps position_ at or below size_ by checking a read or skip against what is left before the
// stream moves.
class Reader {
 public:
  // The size is found by seeking to the end, so the stream must be seekable and hold the model
  // from its first byte.
  Reader(std::istream& in, const std::string& name) : in_(in), name_(name) {
    in_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(in_.tellg());
    in_.seekg(0);
  }

  // Counted here: asking the stream costs a system call, and a vocabulary is 100,000 reads.
  std::uint64_t position() const { return position_; }
  std::uint64_t size() const { return size_; }
  bool at_end() const { return position_ == size_; }

  void read(void* data, std::uint64_t bytes, const char* what) {
    // The subtraction cannot wrap while position_ stays within size_; adding a huge count to
    // position_ could.
    if (size_ - position_ < bytes) fail(std::string("it ends inside ") + what);
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes));
    if (!in_) fail(std::string("cannot read ") + what);
    position_ += bytes;
  }
  std::int32_t i32(const char* what) {
    std::int32_t value = 0;
    read(&value, sizeof value, what);
    return value;
  }
  void skip(std::uint64_t bytes, const char* what) {
    // Seeking past the end of a file can succeed, so without this test a cut-off tensor would go
    // unnoticed.
    if (size_ - position_ < bytes) fail(std::string("it ends inside ") + what);
    in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    if (!in_) fail(std::string("cannot read ") + what);
    position_ += bytes;
  }

  [[noreturn]] void fail(const std::string& problem) const {
    throw DamagedModelFile("the model file " + name_ + " is damaged: " + problem);
  }

 private:
  std::istream& in_;
  // A reference, so the name must outlive the reader.
  const std::string& name_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// The remainder drops the quantisation version: 2007 becomes 7, which is q8_0, and 1 stays 1, f16.
std::int32_t weight_type(std::int32_t ftype) {
  switch (ftype % QUANTISATION_VERSION_FACTOR) {
    case 0: return GGML_TYPE_F32;
    case 1: return GGML_TYPE_F16;
    case 2: return GGML_TYPE_Q4_0;
    case 3: return GGML_TYPE_Q4_1;
    case 7: return GGML_TYPE_Q8_0;
    case 8: return GGML_TYPE_Q5_0;
    case 9: return GGML_TYPE_Q5_1;
    case 10: return GGML_TYPE_Q2_K;
    case 11: return GGML_TYPE_Q3_K;
    case 12: return GGML_TYPE_Q4_K;
    case 13: return GGML_TYPE_Q5_K;
    case 14: return GGML_TYPE_Q6_K;
    case 24: return GGML_TYPE_BF16;
    default: throw DamagedModelFile("unsupported weight format " + std::to_string(ftype));
  }
}

}  // namespace

void check_header(const Header& h) {
  const std::array<std::int32_t, 10> dimensions = {h.n_vocab,     h.n_audio_ctx, h.n_audio_state, h.n_audio_head,
                                                   h.n_audio_layer, h.n_text_ctx, h.n_text_state, h.n_text_head,
                                                   h.n_text_layer,  h.n_mels};
  // Comes first because the remainders below divide by the head counts, which must not be zero.
  for (const auto value : dimensions) {
    if (value <= 0 || value > MAX_DIMENSION) throw DamagedModelFile("implausible dimensions in the header");
  }
  if (h.n_audio_layer > MAX_LAYERS || h.n_text_layer > MAX_LAYERS) throw DamagedModelFile("implausible layer count");
  if (h.n_mels > MAX_MELS) throw DamagedModelFile("implausible number of mel bins");
  if (h.n_text_state != h.n_audio_state) throw DamagedModelFile("the text and audio widths differ");
  // Attention splits the width evenly among the heads: 1280 over 20 heads gives 64 each.
  if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0) {
    throw DamagedModelFile("the width is not a multiple of the head count");
  }
  // Weight rows are as long as the width (or four times it); quantised rows are whole blocks,
  // and the importer's quantiser would write past a row that is not.
  if (h.n_audio_state % ggml_blck_size(static_cast<ggml_type>(weight_type(h.ftype))) != 0) {
    // A q8_0 block holds 32 values, so a width of 1280 makes 40 blocks, while 1290 would leave 10
    // values over.
    throw DamagedModelFile("the width is not a whole number of weight blocks");
  }
}

std::vector<ExpectedTensor> expected_tensors(const Header& h) {
  const std::int32_t W = weight_type(h.ftype);
  // Kernel rows are 3 values long and cannot fill a quantised block, so a q8_0 model keeps its
  // kernels in f16.
  const std::int32_t C = W == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  const std::int32_t F = GGML_TYPE_F32;
  const std::int64_t S = h.n_audio_state;
  std::vector<ExpectedTensor> tensors = {
      {"encoder.positional_embedding", {S, h.n_audio_ctx}, F},
      {"encoder.conv1.weight", {3, h.n_mels, S}, C},
      {"encoder.conv1.bias", {1, S}, F},
      {"encoder.conv2.weight", {3, S, S}, C},
      {"encoder.conv2.bias", {1, S}, F},
      {"encoder.ln_post.weight", {S}, F},
      {"encoder.ln_post.bias", {S}, F},
      {"decoder.positional_embedding", {S, h.n_text_ctx}, F},
      {"decoder.token_embedding.weight", {S, h.n_vocab}, W},
      {"decoder.ln.weight", {S}, F},
      {"decoder.ln.bias", {S}, F},
  };
  // The key projection has no bias; inspect refuses a file that carries one as holding an
  // unexpected tensor.
  const auto attention = [&](const std::string& prefix) {
    tensors.push_back({prefix + ".query.weight", {S, S}, W});
    tensors.push_back({prefix + ".query.bias", {S}, F});
    tensors.push_back({prefix + ".key.weight", {S, S}, W});
    tensors.push_back({prefix + ".value.weight", {S, S}, W});
    tensors.push_back({prefix + ".value.bias", {S}, F});
    tensors.push_back({prefix + ".out.weight", {S, S}, W});
    tensors.push_back({prefix + ".out.bias", {S}, F});
  };
  const auto block = [&](const std::string& prefix, bool cross_attention) {
    tensors.push_back({prefix + ".attn_ln.weight", {S}, F});
    tensors.push_back({prefix + ".attn_ln.bias", {S}, F});
    attention(prefix + ".attn");
    if (cross_attention) {
      tensors.push_back({prefix + ".cross_attn_ln.weight", {S}, F});
      tensors.push_back({prefix + ".cross_attn_ln.bias", {S}, F});
      attention(prefix + ".cross_attn");
    }
    tensors.push_back({prefix + ".mlp_ln.weight", {S}, F});
    tensors.push_back({prefix + ".mlp_ln.bias", {S}, F});
    // ne0 is the input width: the first matrix widens S to 4 * S and the second brings it back.
    tensors.push_back({prefix + ".mlp.0.weight", {S, 4 * S}, W});
    tensors.push_back({prefix + ".mlp.0.bias", {4 * S}, F});
    tensors.push_back({prefix + ".mlp.2.weight", {4 * S, S}, W});
    tensors.push_back({prefix + ".mlp.2.bias", {S}, F});
  };
  // An encoder block adds 15 tensors and a decoder block 24, so with 32 layers of each the list
  // has 11 + 480 + 768 = 1259.
  for (int i = 0; i < h.n_audio_layer; ++i) block("encoder.blocks." + std::to_string(i), false);
  for (int i = 0; i < h.n_text_layer; ++i) block("decoder.blocks." + std::to_string(i), true);
  return tensors;
}

Contents inspect(const std::filesystem::path& path) {
  // Opening a FIFO in the model's place would block until some writer came.
  std::error_code error;
  // With an error code, status does not throw; a missing file passes the test below and is
  // reported when opening fails.
  const auto status = std::filesystem::status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw DamagedModelFile(path.string() + " is not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DamagedModelFile("cannot open the model file " + path.string());
  return inspect(in, path.string());
}

Contents inspect(std::istream& in, const std::string& name) {
  Reader reader(in, name);
  std::uint32_t magic = 0;
  reader.read(&magic, sizeof magic, "the header");
  if (magic != MAGIC) reader.fail("it is not a whisper.cpp model");

  Contents contents;
  Header& h = contents.header;
  // The order of this list is the order of the fields in the file.
  for (std::int32_t* field : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
                              &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels, &h.ftype}) {
    *field = reader.i32("the header");
  }
  std::vector<ExpectedTensor> expected;
  // These two functions do not know the file's name, so their errors are thrown again through
  // fail, which adds it.
  try {
    check_header(h);
    expected = expected_tensors(h);
  } catch (const DamagedModelFile& e) {
    reader.fail(e.what());
  }

  const std::int32_t filter_mels = reader.i32("the mel filters");
  const std::int32_t filter_bins = reader.i32("the mel filters");
  if (filter_mels != h.n_mels || filter_bins != MEL_FFT_BINS) reader.fail("the mel filter bank has the wrong size");
  // The cast makes the whole product 64-bit; 80 mel bins give 80 * 201 * 4 = 64320 bytes.
  reader.skip(static_cast<std::uint64_t>(filter_mels) * filter_bins * sizeof(float), "the mel filters");

  const std::int32_t n_tokens = reader.i32("the vocabulary");
  // Bounded before the reserve below allocates by it; the count need not equal n_vocab.
  if (n_tokens <= 0 || n_tokens > MAX_VOCABULARY) reader.fail("implausible vocabulary size");
  contents.vocabulary.reserve(static_cast<size_t>(n_tokens));
  for (std::int32_t i = 0; i < n_tokens; ++i) {
    std::uint32_t length = 0;
    reader.read(&length, sizeof length, "the vocabulary");
    // Checked before the string is allocated. A length of 0 is kept as an empty token, so that
    // later tokens keep their ids.
    if (length > MAX_TOKEN_BYTES) reader.fail("implausible token length");
    std::string token(length, '\0');
    reader.read(token.data(), length, "the vocabulary");
    contents.vocabulary.push_back(std::move(token));
  }

  // Holds the tensors not seen yet, as pointers into expected, which must not change meanwhile. A
  // matched name is erased, so a second record of that name is not found, and whatever remains at
  // the end is missing.
  std::map<std::string, const ExpectedTensor*> wanted;
  for (const auto& tensor : expected) wanted[tensor.name] = &tensor;
  while (!reader.at_end()) {
    TensorRecord record;
    const std::int32_t n_dims = reader.i32("a tensor record");
    const std::int32_t name_length = reader.i32("a tensor record");
    record.type = reader.i32("a tensor record");
    if (n_dims < 1 || n_dims > 4 || name_length <= 0 || name_length > MAX_NAME_BYTES) reader.fail("a tensor record is malformed");
    // The range is tested first because ggml_blck_size looks the type up in a table.
    if (record.type < 0 || record.type >= GGML_TYPE_COUNT || ggml_blck_size(static_cast<ggml_type>(record.type)) <= 0) {
      reader.fail("a tensor has an unknown type");
    }
    for (std::int32_t d = 0; d < n_dims; ++d) record.ne.push_back(reader.i32("a tensor record"));
    record.name.resize(static_cast<size_t>(name_length));
    reader.read(record.name.data(), static_cast<std::uint64_t>(name_length), "a tensor name");

    const auto it = wanted.find(record.name);
    if (it == wanted.end()) reader.fail("unexpected or repeated tensor '" + record.name + "'");
    // From here on the dimensions are the expected ones, positive and bounded, so the size
    // computed below rests on checked numbers.
    if (record.ne != it->second->ne || record.type != it->second->type) {
      reader.fail("tensor '" + record.name + "' has the wrong shape or type");
    }
    wanted.erase(it);
    const auto type = static_cast<ggml_type>(record.type);
    if (record.ne[0] % ggml_blck_size(type) != 0) reader.fail("tensor '" + record.name + "' does not fill whole blocks");
    // Every dimension after ne0 multiplies the rows; a bias of one dimension has one. A 1280 x
    // 1280 q8_0 matrix has rows of 40 blocks of 34 bytes, 1360 bytes, and so 1740800 in all.
    std::uint64_t rows = 1;
    for (size_t d = 1; d < record.ne.size(); ++d) rows *= static_cast<std::uint64_t>(record.ne[d]);
    record.data_bytes = ggml_row_size(type, record.ne[0]) * rows;
    record.data_offset = reader.position();
    reader.skip(record.data_bytes, ("tensor '" + record.name + "'").c_str());
    contents.tensors.push_back(std::move(record));
  }
  if (!wanted.empty()) reader.fail("tensor '" + wanted.begin()->first + "' is missing");
  return contents;
}

}  // namespace talvix::whisper_model_file
