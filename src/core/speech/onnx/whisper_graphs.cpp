#include "core/speech/onnx/whisper_graphs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "core/speech/onnx/onnx_graph.h"

namespace talvix::onnx {
namespace {

// QuantizeLinear in blocks (21), LayerNormalization (17) and Shape with start and end (15).
constexpr std::int64_t OPSET = 21;
constexpr std::uint8_t ZERO_POINT = 128;
constexpr float LAYER_NORM_EPSILON = 1e-5f;

// [rows, columns] to [columns, rows], in tiles that stay in the cache: a plain loop over a
// vocabulary-sized table misses the cache at every element and costs a large part of the load.
template <typename T>
std::vector<T> transpose(const std::vector<T>& m, std::int64_t rows, std::int64_t columns) {
  constexpr std::int64_t TILE = 64;
  std::vector<T> t(m.size());
  for (std::int64_t r0 = 0; r0 < rows; r0 += TILE) {
    for (std::int64_t c0 = 0; c0 < columns; c0 += TILE) {
      for (std::int64_t r = r0; r < std::min(rows, r0 + TILE); ++r) {
        for (std::int64_t c = c0; c < std::min(columns, c0 + TILE); ++c) t[c * rows + r] = m[r * columns + c];
      }
    }
  }
  return t;
}

struct QuantisedMatrix {
  std::vector<std::int8_t> values;  // [outputs, inputs], as the model stores the weight
  std::vector<float> scales;        // one per output
};

// Symmetric 8-bit, one scale per output channel, so that a channel with small weights keeps
// its precision beside one with large weights.
QuantisedMatrix quantise(const std::vector<float>& weight, std::int64_t outputs, std::int64_t inputs) {
  QuantisedMatrix q{std::vector<std::int8_t>(weight.size()), std::vector<float>(outputs)};
  for (std::int64_t o = 0; o < outputs; ++o) {
    const float* row = weight.data() + o * inputs;
    std::int8_t* to = q.values.data() + o * inputs;
    float largest = 0;
    for (std::int64_t i = 0; i < inputs; ++i) largest = std::max(largest, std::abs(row[i]));
    const float scale = largest > 0 ? largest / 127.0f : 1.0f;
    q.scales[o] = scale;
    // Halves away from zero, as std::lround, in a form the compiler vectorises.
    for (std::int64_t i = 0; i < inputs; ++i) {
      const float v = row[i] / scale;
      to[i] = static_cast<std::int8_t>(v + (v >= 0 ? 0.5f : -0.5f));
    }
  }
  return q;
}

class WhisperGraph {
 public:
  WhisperGraph(const WhisperWeights& weights, const char* name, std::int64_t heads, std::int64_t width,
               Products products)
      : w_(weights), g_(name), products_(products), width_(width) {
    use_heads(heads);
  }

  // The encoder's own attention and the decoder's, whose keys and values it computes, may
  // split the width differently.
  void use_heads(std::int64_t heads) {
    heads_ = heads;
    head_width_ = width_ / heads;
    to_heads_ = g_.initializer("to_heads." + std::to_string(heads), Tensor::int64s({4}, {0, 0, heads_, head_width_}));
  }

  Graph& graph() { return g_; }
  std::int64_t heads() const { return heads_; }
  std::int64_t head_width() const { return head_width_; }

  std::string floats(const std::string& name) {
    return g_.initializer(name, Tensor::floats(w_.shape(name), w_.values(name)));
  }

  // A linear layer of the model; `factor` scales its weight and bias (folding a constant
  // factor into the product is exact with per-channel scales).
  struct Layer {
    std::string prefix;
    bool has_bias = true;
    float factor = 1.0f;
  };

  // The weights of one product: [outputs, inputs] and a bias per output (zeros for a layer
  // without one).
  struct Matrix {
    std::string name;
    std::vector<float> weight;
    std::vector<float> bias;
    std::int64_t outputs = 0;
    std::int64_t inputs = 0;
    bool has_bias = false;
  };

  // Layers of one input as one matrix, their outputs side by side.
  Matrix matrix(const std::vector<Layer>& layers) {
    Matrix m{layers.size() == 1 ? layers.front().prefix : layers.front().prefix + ".joined"};
    for (const Layer& layer : layers) {
      const auto shape = w_.shape(layer.prefix + ".weight");
      m.inputs = shape[1];
      m.outputs += shape[0];
      auto values = w_.values(layer.prefix + ".weight");
      for (auto& v : values) v *= layer.factor;
      m.weight.insert(m.weight.end(), values.begin(), values.end());
      std::vector<float> b(static_cast<std::size_t>(shape[0]), 0.0f);
      if (layer.has_bias) {
        b = w_.values(layer.prefix + ".bias");
        for (auto& v : b) v *= layer.factor;
        m.has_bias = true;
      }
      m.bias.insert(m.bias.end(), b.begin(), b.end());
    }
    return m;
  }

  std::string linear(const std::string& x, const std::string& prefix, bool has_bias, float factor = 1.0f) {
    return linears(x, {{prefix, has_bias, factor}}).front();
  }

  // Linear layers of one input computed as one product and split again: a decoder step runs
  // fewer of the small nodes whose overhead it is made of.
  std::vector<std::string> linears(const std::string& x, const std::vector<Layer>& layers) {
    const Matrix m = matrix(layers);
    const auto y = with_bias(products(x, {m}).front(), m);
    if (layers.size() == 1) return {y};
    std::vector<std::string> parts;
    std::vector<std::int64_t> widths;
    for (const Layer& layer : layers) {
      parts.push_back(layer.prefix + ".out");
      widths.push_back(w_.shape(layer.prefix + ".weight")[0]);
    }
    const auto split = g_.initializer(m.name + ".widths", Tensor::int64s({static_cast<std::int64_t>(widths.size())}, widths));
    g_.node_with_outputs("", "Split", {y, split}, parts, {{"axis", std::int64_t{-1}}});
    return parts;
  }

  // x times each matrix, without the biases; x is quantised once for all of them.
  std::vector<std::string> products(const std::string& x, const std::vector<Matrix>& matrices) {
    std::vector<std::string> results;
    if (products_ == Products::Float32) {
      for (const Matrix& m : matrices) {
        const auto columns = transpose(m.weight, m.outputs, m.inputs);
        results.push_back(
            g_.node("MatMul", {x, g_.initializer(m.name + ".weight", Tensor::floats({m.inputs, m.outputs}, columns))}));
      }
      return results;
    }
    const auto [quantised, step] = quantised_tokens(x, matrices.front().inputs);
    for (const Matrix& m : matrices) {
      const auto q = quantise(m.weight, m.outputs, m.inputs);
      const auto columns = transpose(q.values, m.outputs, m.inputs);
      const auto weight = g_.initializer(m.name + ".weight", Tensor::int8s({m.inputs, m.outputs}, columns));
      const auto scales = g_.initializer(m.name + ".scale", Tensor::floats({m.outputs}, q.scales));
      results.push_back(product(quantised, step, weight, scales));
    }
    return results;
  }

  // Not MatMulIntegerToFloat's own bias input: with a scale per token, ONNX Runtime 1.23 gives
  // results unrelated to float32's with it.
  std::string with_bias(const std::string& y, const Matrix& m) {
    if (!m.has_bias) return y;
    return g_.node("Add", {y, g_.initializer(m.name + ".bias", Tensor::floats({m.outputs}, m.bias))});
  }

  // x [batch, count, inputs] as 8 bits with one scale per token: a token's result depends on
  // that token alone, and one scale for a whole window would lose the many small activations
  // beside Whisper's few large ones. Unsigned around a zero point of 128: ONNX Runtime's fast
  // integer kernels multiply uint8 by int8 (int8 by int8 is several times slower). Returns the
  // quantised tokens and their scales.
  std::pair<std::string, std::string> quantised_tokens(const std::string& x, std::int64_t inputs) {
    if (last_axis_.empty()) last_axis_ = g_.initializer("last_axis", Tensor::int64s({1}, {-1}));
    const auto largest = g_.node("ReduceMax", {g_.node("Abs", {x}), last_axis_}, {{"keepdims", std::int64_t{1}}});
    const auto step = g_.node("Div", {g_.node("Max", {largest, constant("smallest", 1e-12f)}), constant("int8_max", 127.0f)});
    // One pass where division, rounding, shift and conversion took four.
    const auto zero_points = token_zero_points_.empty() ? zero_points_like(step) : token_zero_points_;
    const auto quantised =
        g_.node("QuantizeLinear", {x, step, zero_points}, {{"axis", std::int64_t{-1}}, {"block_size", inputs}});
    return {quantised, step};
  }

  // Quantised tokens (quantised_tokens) times 8-bit weights with a scale per output.
  std::string product(const std::string& quantised, const std::string& step, const std::string& weight,
                      const std::string& scales) {
    if (zero_point_.empty()) zero_point_ = g_.initializer("activation_zero_point", Tensor::uint8s({}, {ZERO_POINT}));
    return g_.node_in(MICROSOFT_DOMAIN, "MatMulIntegerToFloat", {quantised, weight, step, scales, zero_point_});
  }

  // QuantizeLinear takes a zero point per scale: products whose inputs all have the same tokens
  // share one table of them, [batch, count, 1], instead of making their own.
  void share_token_zero_points(const std::string& zero_points) { token_zero_points_ = zero_points; }

  std::string zero_points_like(const std::string& shaped) {
    return g_.node("ConstantOfShape", {g_.node("Shape", {shaped})}, {{"value", Tensor::uint8s({1}, {ZERO_POINT})}});
  }

  std::string constant(const std::string& name, float value) {
    if (constants_.insert(name).second) g_.initializer(name, Tensor::floats({}, {value}));
    return name;
  }

  std::string layer_norm(const std::string& x, const std::string& prefix) {
    return g_.node("LayerNormalization", {x, floats(prefix + ".weight"), floats(prefix + ".bias")},
                   {{"axis", std::int64_t{-1}}, {"epsilon", LAYER_NORM_EPSILON}});
  }

  // [batch, time, width] to [batch, heads, …] in the order `perm` picks; named when it is an
  // output of the graph.
  std::string heads(const std::string& x, std::vector<std::int64_t> perm, const std::string& output = "") {
    const auto split = g_.node("Reshape", {x, to_heads_});
    if (output.empty()) return g_.node("Transpose", {split}, {{"perm", perm}});
    g_.node_with_outputs("", "Transpose", {split}, {output}, {{"perm", perm}});
    return output;
  }

  // Queries arrive scaled by 1/√head_width (folded into their weights); keys transposed; the
  // mask is added to the scores.
  std::string attend(const std::string& q, const std::string& k_t, const std::string& v, const std::string& mask) {
    const auto scores = g_.node("Add", {g_.node("MatMul", {q, k_t}), mask});
    const auto weights = g_.node("Softmax", {scores}, {{"axis", std::int64_t{-1}}});
    const auto mixed = g_.node("MatMul", {weights, v});
    const auto merged = g_.node("Transpose", {mixed}, {{"perm", std::vector<std::int64_t>{0, 2, 1, 3}}});
    if (from_heads_.empty()) from_heads_ = g_.initializer("from_heads", Tensor::int64s({3}, {0, 0, width_}));
    return g_.node("Reshape", {merged, from_heads_});
  }

  // Attention of [batch, count, width] queries to the keys [1, heads, time, head_width] and the
  // transposed values [1, heads, head_width, time] that every sequence shares (the encoder's).
  // The queries of all sequences form one matrix, on the right of both products: a product
  // copies its right-hand side into its own layout, and a window's keys copied once per
  // sequence and head cost more than the products themselves. Queries arrive scaled.
  std::string attend_shared(const std::string& q, const std::string& keys, const std::string& values_t) {
    if (to_columns_.empty()) {
      to_columns_ = g_.initializer("to_columns", Tensor::int64s({4}, {1, -1, heads_, head_width_}));
    }
    const auto columns = g_.node("Transpose", {g_.node("Reshape", {q, to_columns_})},
                                 {{"perm", std::vector<std::int64_t>{0, 2, 3, 1}}});  // [1, heads, head_width, n]
    const auto scores = g_.node("MatMul", {keys, columns});                          // [1, heads, time, n]
    const auto weights = g_.node("Softmax", {scores}, {{"axis", std::int64_t{2}}});
    const auto mixed = g_.node("MatMul", {values_t, weights});  // [1, heads, head_width, n]
    const auto rows = g_.node("Transpose", {mixed}, {{"perm", std::vector<std::int64_t>{0, 3, 1, 2}}});
    return g_.node("Reshape", {rows, g_.node("Shape", {q})});
  }

  // The encoder's self-attention over x [batch, time, width], in one fused node that never holds
  // a whole time × time table of scores. The queries, keys and values are products of x
  // quantised once, and the node adds their biases as it sorts them by heads: no joined product
  // to split, no pass of its own for a bias.
  std::string self_attention(const std::string& x, const std::string& prefix) {
    const std::vector<Matrix> matrices = {matrix({{prefix + ".query", true, query_factor()}}),
                                          matrix({{prefix + ".key", false}}), matrix({{prefix + ".value", true}})};
    const auto qkv = products(x, matrices);
    std::vector<float> biases;
    for (const Matrix& m : matrices) biases.insert(biases.end(), m.bias.begin(), m.bias.end());
    const auto bias = g_.initializer(prefix + ".qkv_bias", Tensor::floats({3 * width_}, biases));
    return g_.node_in(MICROSOFT_DOMAIN, "MultiHeadAttention", {qkv[0], qkv[1], qkv[2], bias},
                      {{"num_heads", heads_}, {"scale", 1.0f}});
  }

  float query_factor() const { return 1.0f / std::sqrt(static_cast<float>(head_width_)); }

  std::string mlp(const std::string& x, const std::string& prefix) {
    const auto normed = layer_norm(x, prefix + ".mlp_ln");
    const auto hidden = g_.node_in(MICROSOFT_DOMAIN, "Gelu", {linear(normed, prefix + ".mlp.0", true)});
    return g_.node("Add", {x, linear(hidden, prefix + ".mlp.2", true)});
  }

 private:
  const WhisperWeights& w_;
  Graph g_;
  Products products_;
  std::set<std::string> constants_;
  std::string zero_point_;
  std::string last_axis_;
  std::string token_zero_points_;
  std::int64_t heads_ = 0;
  std::int64_t width_ = 0;
  std::int64_t head_width_ = 0;
  std::string to_heads_;
  std::string from_heads_;
  std::string to_columns_;
};

const std::vector<std::int64_t> QUERY_ORDER = {0, 2, 1, 3};  // [batch, heads, time, head_width]
const std::vector<std::int64_t> KEY_ORDER = {0, 2, 3, 1};    // [batch, heads, head_width, time]

}  // namespace

std::string layer_name(const char* prefix, int layer) { return std::string(prefix) + "." + std::to_string(layer); }

std::string encoder_graph(const WhisperWeights& weights, Products products) {
  const auto& h = weights.header();
  WhisperGraph b(weights, "whisper_encoder", h.n_audio_head, h.n_audio_state, products);
  Graph& g = b.graph();
  g.input("mel", ElementType::Float, {std::int64_t{1}, std::int64_t{h.n_mels}, std::int64_t{2 * h.n_audio_ctx}});

  const auto conv = [&](const std::string& x, const std::string& prefix, std::int64_t stride) {
    const auto bias = weights.values(prefix + ".bias");
    const auto b_name = g.initializer(prefix + ".bias", Tensor::floats({static_cast<std::int64_t>(bias.size())}, bias));
    const auto y = g.node("Conv", {x, b.floats(prefix + ".weight"), b_name},
                          {{"kernel_shape", std::vector<std::int64_t>{3}},
                           {"pads", std::vector<std::int64_t>{1, 1}},
                           {"strides", std::vector<std::int64_t>{stride}}});
    return g.node_in(MICROSOFT_DOMAIN, "Gelu", {y});
  };
  const auto features = conv(conv("mel", "encoder.conv1", 1), "encoder.conv2", 2);
  auto x = g.node("Transpose", {features}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  x = g.node("Add", {x, b.floats("encoder.positional_embedding")});
  if (products == Products::Int8) {
    b.share_token_zero_points(g.initializer(
        "token_zero_points", Tensor::uint8s({1, h.n_audio_ctx, 1}, std::vector<std::uint8_t>(h.n_audio_ctx, ZERO_POINT))));
  }

  for (int layer = 0; layer < h.n_audio_layer; ++layer) {
    const auto prefix = layer_name("encoder.blocks", layer);
    const auto normed = b.layer_norm(x, prefix + ".attn_ln");
    x = g.node("Add", {x, b.linear(b.self_attention(normed, prefix + ".attn"), prefix + ".attn.out", true)});
    x = b.mlp(x, prefix);
  }
  const auto encoded = b.layer_norm(x, "encoder.ln_post");
  if (h.n_text_head != h.n_audio_head) b.use_heads(h.n_text_head);

  // A layer at a time: one product for all layers would hold every layer's keys and values
  // twice at once (the product and its split), a gigabyte for large-v3.
  for (int layer = 0; layer < h.n_text_layer; ++layer) {
    const auto prefix = layer_name("decoder.blocks", layer) + ".cross_attn";
    const auto key = layer_name("cross_key", layer);
    const auto value = layer_name("cross_value", layer);
    const std::vector matrices = {b.matrix({{prefix + ".key", false}}), b.matrix({{prefix + ".value", true}})};
    const auto key_and_value = b.products(encoded, matrices);
    b.heads(b.with_bias(key_and_value[0], matrices[0]), QUERY_ORDER, key);
    b.heads(b.with_bias(key_and_value[1], matrices[1]), KEY_ORDER, value);
    g.output(key, ElementType::Float, {std::int64_t{1}, b.heads(), std::int64_t{h.n_audio_ctx}, b.head_width()});
    g.output(value, ElementType::Float, {std::int64_t{1}, b.heads(), b.head_width(), std::int64_t{h.n_audio_ctx}});
  }
  return g.model(OPSET);
}

std::string decoder_graph(const WhisperWeights& weights, Products products) {
  const auto& h = weights.header();
  WhisperGraph b(weights, "whisper_decoder", h.n_text_head, h.n_text_state, products);
  Graph& g = b.graph();
  const Dimension batch = "batch", count = "count", past = "past", total = "total";
  const Dimension heads = b.heads(), head_width = b.head_width(), audio = std::int64_t{h.n_audio_ctx};
  g.input("tokens", ElementType::Int64, {batch, count});
  g.input("positions", ElementType::Int64, {Dimension{"wanted"}});

  // One 8-bit table [width, vocabulary] serves both ends: the logits' weights, and the tokens'
  // embeddings as its columns (a transposed copy for the lookup would be the largest tensor of
  // the model a second time, in its size and its loading time); per-token scales are
  // per-output-channel scales of the logits.
  const auto shape = weights.shape("decoder.token_embedding.weight");
  const auto q = quantise(weights.values("decoder.token_embedding.weight"), shape[0], shape[1]);
  const auto table =
      g.initializer("embedding", Tensor::int8s({shape[1], shape[0]}, transpose(q.values, shape[0], shape[1])));
  const auto row_scales = g.initializer("embedding.row_scales", Tensor::floats({shape[0], 1}, q.scales));
  const auto columns = g.node("Gather", {table, "tokens"}, {{"axis", std::int64_t{1}}});  // [width, batch, count]
  const auto rows = g.node("Transpose", {columns}, {{"perm", std::vector<std::int64_t>{1, 2, 0}}});
  const auto looked_up = g.node("Cast", {rows}, {{"to", std::int64_t{1}}});
  auto x = g.node("Mul", {looked_up, g.node("Gather", {row_scales, "tokens"})});

  // Positions of the new tokens: past … past + count - 1, past read off the cache's shape so
  // that the two cannot disagree.
  const auto past_length = g.node("Shape", {layer_name("past_key", 0)}, {{"start", std::int64_t{3}}, {"end", std::int64_t{4}}});
  const auto new_length = g.node("Shape", {"tokens"}, {{"start", std::int64_t{1}}, {"end", std::int64_t{2}}});
  const auto end = g.node("Add", {past_length, new_length});
  const auto zero_axis = g.initializer("zero_axis", Tensor::int64s({1}, {0}));
  x = g.node("Add", {x, g.node("Slice", {b.floats("decoder.positional_embedding"), past_length, end, zero_axis})});

  // A new token sees the past and the new tokens up to itself.
  const auto one = g.initializer("one", Tensor::int64s({}, {1}));
  const auto zero = g.initializer("zero", Tensor::int64s({}, {0}));
  const auto keys = g.node("Range", {zero, g.node("Squeeze", {end}), one});
  const auto queries = g.node("Range", {g.node("Squeeze", {past_length}), g.node("Squeeze", {end}), one});
  const auto column = g.initializer("column_axis", Tensor::int64s({1}, {1}));
  const auto hidden = g.node("Greater", {keys, g.node("Unsqueeze", {queries, column})});
  const auto mask = g.node("Where", {hidden, g.initializer("hidden", Tensor::floats({}, {-1e9f})),
                                     g.initializer("seen", Tensor::floats({}, {0.0f}))});

  // The layers' products all quantise the [batch, count] new tokens.
  if (products == Products::Int8) {
    const auto token_column = g.node("Unsqueeze", {"tokens", g.initializer("third_axis", Tensor::int64s({1}, {2}))});
    b.share_token_zero_points(b.zero_points_like(token_column));
  }
  for (int layer = 0; layer < h.n_text_layer; ++layer) {
    const auto prefix = layer_name("decoder.blocks", layer);
    const auto past_key = layer_name("past_key", layer), past_value = layer_name("past_value", layer);
    const auto present_key = layer_name("present_key", layer), present_value = layer_name("present_value", layer);
    const auto cross_key = layer_name("cross_key", layer), cross_value = layer_name("cross_value", layer);
    g.input(past_key, ElementType::Float, {batch, heads, head_width, past});
    g.input(past_value, ElementType::Float, {batch, heads, past, head_width});
    g.input(cross_key, ElementType::Float, {std::int64_t{1}, heads, audio, head_width});
    g.input(cross_value, ElementType::Float, {std::int64_t{1}, heads, head_width, audio});
    g.output(present_key, ElementType::Float, {batch, heads, head_width, total});
    g.output(present_value, ElementType::Float, {batch, heads, total, head_width});

    auto normed = b.layer_norm(x, prefix + ".attn_ln");
    const auto qkv = b.linears(normed, {{prefix + ".attn.query", true, b.query_factor()},
                                        {prefix + ".attn.key", false},
                                        {prefix + ".attn.value", true}});
    auto q = b.heads(qkv[0], QUERY_ORDER);
    const auto k = b.heads(qkv[1], KEY_ORDER);
    const auto v = b.heads(qkv[2], QUERY_ORDER);
    g.node_with_outputs("", "Concat", {past_key, k}, {present_key}, {{"axis", std::int64_t{3}}});
    g.node_with_outputs("", "Concat", {past_value, v}, {present_value}, {{"axis", std::int64_t{2}}});
    x = g.node("Add", {x, b.linear(b.attend(q, present_key, present_value, mask), prefix + ".attn.out", true)});

    normed = b.layer_norm(x, prefix + ".cross_attn_ln");
    const auto cross_q = b.linear(normed, prefix + ".cross_attn.query", true, b.query_factor());
    x = g.node("Add", {x, b.linear(b.attend_shared(cross_q, cross_key, cross_value), prefix + ".cross_attn.out", true)});
    x = b.mlp(x, prefix);
  }

  const auto wanted = g.node("Gather", {x, "positions"}, {{"axis", std::int64_t{1}}});
  b.share_token_zero_points("");  // the logits are only those of the wanted positions
  const auto normed = b.layer_norm(wanted, "decoder.ln");
  const auto [quantised, step] = b.quantised_tokens(normed, shape[1]);
  const auto scales = g.initializer("embedding.scales", Tensor::floats({shape[0]}, q.scales));
  const auto logits = b.product(quantised, step, table, scales);
  g.node_with_outputs("", "Identity", {logits}, {"logits"});
  g.output("logits", ElementType::Float, {batch, Dimension{"wanted"}, std::int64_t{h.n_vocab}});
  return g.model(OPSET);
}

}  // namespace talvix::onnx
