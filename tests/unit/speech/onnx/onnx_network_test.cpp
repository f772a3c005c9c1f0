#include "core/speech/onnx/onnx_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include <ggml.h>

#include "../ct2_fixture.h"
#include "core/speech/onnx/graph_cache.h"
#include "core/speech/speech_model.h"
#include "core/speech/whisper_model_file.h"
#include "test_support.h"

namespace talvix::onnx {
namespace {

using Logits = std::vector<float>;

// The fixture's model file with random weights: its own are smooth enough that every input
// gives nearly the same logits, which would hide a wrong cache row or mask.
std::string random_model() {
  std::string bytes = testing::small_whisper_model_bytes();
  std::istringstream in(bytes);
  const auto contents = whisper_model_file::inspect(in, "fixture");
  std::mt19937 random(17);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  std::uniform_int_distribution<int> int8(-127, 127);
  for (const auto& tensor : contents.tensors) {
    char* data = bytes.data() + tensor.data_offset;
    if (tensor.type == GGML_TYPE_Q8_0) {
      // A block: one f16 scale, then 32 int8 values.
      const std::size_t block_size = ggml_type_size(GGML_TYPE_Q8_0);
      for (std::uint64_t block = 0; block < tensor.data_bytes; block += block_size) {
        const ggml_fp16_t scale = ggml_fp32_to_fp16(0.3f / 127);
        std::memcpy(data + block, &scale, sizeof scale);
        for (std::size_t i = sizeof scale; i < block_size; ++i) data[block + i] = static_cast<char>(int8(random));
      }
    } else if (tensor.type == GGML_TYPE_F16) {
      for (std::uint64_t i = 0; i < tensor.data_bytes; i += 2) {
        const ggml_fp16_t value = ggml_fp32_to_fp16(uniform(random));
        std::memcpy(data + i, &value, 2);
      }
    } else {
      for (std::uint64_t i = 0; i < tensor.data_bytes; i += 4) {
        const float value = uniform(random) + (tensor.name.ends_with("ln.weight") ? 1.0f : 0.0f);
        std::memcpy(data + i, &value, 4);
      }
    }
  }
  return bytes;
}

// A window of smooth features; `phase` makes another.
std::vector<float> window(const OnnxNetwork& network, float phase) {
  const auto& d = network.dimensions();
  std::vector<float> values(static_cast<std::size_t>(d.n_mels) * 2 * d.n_audio_ctx);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(phase + 0.013f * static_cast<float>(i));
  return values;
}

// The fixture's model (one layer each side, two heads, 64 wide), loaded once per product kind.
class OnnxNetworkTest : public ::testing::TestWithParam<Products> {
 protected:
  static OnnxNetwork& network(Products products) {
    static std::map<Products, std::unique_ptr<OnnxNetwork>> loaded;
    auto& n = loaded[products];
    if (!n) {
      const testing::TempDir dir;
      testing::write_text(dir.path() / "model.bin", random_model());
      n = std::make_unique<OnnxNetwork>(dir.path() / "model.bin", NetworkOptions{.threads = 1, .products = products});
    }
    return *n;
  }

  OnnxNetwork& net() { return network(GetParam()); }

  std::vector<float> mel(float phase) { return window(net(), phase); }

  // Logits of every one of `count` new tokens of each sequence.
  Logits all(std::span<const std::int32_t> tokens, int count) {
    std::vector<int> positions(count);
    for (int i = 0; i < count; ++i) positions[i] = i;
    return net().decode(tokens, count, positions, {});
  }

  int n_vocab() { return net().dimensions().n_vocab; }

  // Largest difference relative to the largest logit: a wrong mask, position or cache row moves
  // logits by about their own size, quantisation by a few percent.
  static double difference(std::span<const float> a, std::span<const float> b) {
    double largest = 0, worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      largest = std::max(largest, static_cast<double>(std::abs(a[i])));
      worst = std::max(worst, static_cast<double>(std::abs(a[i] - b[i])));
    }
    return worst / largest;
  }
  double tolerance() const { return GetParam() == Products::Float32 ? 1e-4 : 0.02; }
};

const std::vector<std::int32_t> PROMPTS = {50257, 440, 2068, 7586, 21831,  // sequence 0
                                           50257, 314, 617, 1110, 13};     // sequence 1

// The tokens of a prompt given in pieces (three, then one at a time) see what they see when
// the whole prompt goes in at once: the cache, the causal mask and the positions agree.
TEST_P(OnnxNetworkTest, ThePromptInPiecesGivesTheLogitsOfTheWhole) {
  net().encode(mel(0.0f), {});
  net().reset(2);
  const Logits whole = all(PROMPTS, 5);

  net().reset(2);
  const auto piece = [](int from, int count) {
    std::vector<std::int32_t> t;
    for (int b = 0; b < 2; ++b) t.insert(t.end(), PROMPTS.begin() + b * 5 + from, PROMPTS.begin() + b * 5 + from + count);
    return t;
  };
  std::vector<Logits> pieces = {all(piece(0, 3), 3), all(piece(3, 1), 1), all(piece(4, 1), 1)};
  const std::vector<std::pair<int, int>> where = {{0, 3}, {3, 1}, {4, 1}};  // first token, count
  const std::size_t V = n_vocab();
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const auto [from, count] = where[p];
    for (int b = 0; b < 2; ++b) {
      for (int k = 0; k < count; ++k) {
        const std::span<const float> got(pieces[p].data() + (b * count + k) * V, V);
        const std::span<const float> want(whole.data() + (b * 5 + from + k) * V, V);
        EXPECT_LT(difference(got, want), tolerance()) << "sequence " << b << ", token " << from + k;
      }
    }
  }
  // Only the logits asked for come back, in the order asked.
  const std::vector<int> last = {4, 0};
  net().reset(2);
  const Logits some = net().decode(PROMPTS, 5, last, {});
  ASSERT_EQ(some.size(), 2 * 2 * V);
  EXPECT_LT(difference({some.data() + 2 * V, V}, {whole.data() + 9 * V, V}), tolerance());
  EXPECT_LT(difference({some.data() + 3 * V, V}, {whole.data() + 5 * V, V}), tolerance());
}

// A beam that splits, swaps or stays: each new sequence continues the one it was copied from.
TEST_P(OnnxNetworkTest, ReorderedSequencesContinueTheirSources) {
  net().encode(mel(1.0f), {});
  const std::vector<std::int32_t> next = {262, 262, 262};
  const std::vector<int> first = {0};
  net().reset(2);
  all(PROMPTS, 5);
  const Logits unsplit = net().decode({next.data(), 2}, 1, first, {});
  const std::size_t V = n_vocab();
  EXPECT_GT(difference({unsplit.data(), V}, {unsplit.data() + V, V}), 0.1) << "the sequences should differ";

  for (const std::vector<int>& sources : {std::vector<int>{1, 1, 0}, std::vector<int>{1, 0}, std::vector<int>{0, 1}}) {
    net().reset(2);
    all(PROMPTS, 5);
    net().reorder(sources);
    const Logits reordered = net().decode({next.data(), sources.size()}, 1, first, {});
    ASSERT_EQ(reordered.size(), sources.size() * V);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      EXPECT_LT(difference({reordered.data() + i * V, V}, {unsplit.data() + sources[i] * V, V}), tolerance())
          << sources.size() << " sequences, the one at " << i;
    }
  }
}

// A stop request ends a run with TranscriptionStopped and leaves the network as it was.
TEST_P(OnnxNetworkTest, AStoppedRunLeavesTheNetworkUsable) {
  net().encode(mel(2.0f), {});
  net().reset(2);
  const Logits before = all(PROMPTS, 5);

  std::stop_source stop;
  stop.request_stop();
  net().reset(2);
  EXPECT_THROW(net().decode(PROMPTS, 5, std::vector<int>{0}, stop.get_token()), TranscriptionStopped);
  EXPECT_THROW(net().encode(mel(3.0f), stop.get_token()), TranscriptionStopped);

  EXPECT_LT(difference(all(PROMPTS, 5), before), tolerance());
}

INSTANTIATE_TEST_SUITE_P(Products, OnnxNetworkTest, ::testing::Values(Products::Int8, Products::Float32));

TEST(OnnxNetworkFileTest, ADamagedModelFileIsRefused) {
  const auto& good = testing::small_whisper_model_bytes();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"cut at the end", good.substr(0, good.size() - 1)},
      {"no model", std::string(4096, 'x')},
  };
  for (const auto& [name, bytes] : cases) {
    const testing::TempDir dir;
    testing::write_text(dir.path() / "model.bin", bytes);
    EXPECT_THROW(OnnxNetwork(dir.path() / "model.bin"), whisper_model_file::DamagedModelFile) << name;
  }
}

// A graph kept beside the model that is damaged is built again and replaced; the network it
// gives is the one a fresh build gives.
TEST(OnnxNetworkFileTest, ADamagedKeptGraphIsBuiltAgain) {
  const testing::TempDir dir;
  const auto model = dir.path() / "model.bin";
  testing::write_text(model, random_model());
  const auto logits = [](OnnxNetwork& n) {
    n.encode(window(n, 0.5f), {});
    n.reset(2);
    return n.decode(PROMPTS, 5, std::vector<int>{4}, {});
  };
  const NetworkOptions options{.threads = 1};
  OnnxNetwork built(model, options);
  const Logits want = logits(built);
  const auto kept = graph_cache::path(model, "decoder-int8");
  const std::string good = testing::read_text(kept);
  ASSERT_GT(good.size(), 1000u);

  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"one bit flipped", flipped},
      {"empty", ""},
      {"one byte more", good + "x"},
  };
  for (const auto& [name, bytes] : cases) {
    testing::write_text(kept, bytes);
    OnnxNetwork again(model, options);
    EXPECT_EQ(logits(again), want) << name;
    EXPECT_EQ(testing::read_text(kept), good) << name;
  }
}

}  // namespace
}  // namespace talvix::onnx
