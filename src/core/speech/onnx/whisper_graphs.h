#pragma once
// The ONNX graphs of a Whisper model, built from the weights of a whisper.cpp model file.
//
// The encoder takes "mel" [1, n_mels, 2 · n_audio_ctx] and gives, for every decoder layer i,
// the keys and values its cross-attention reads: "cross_key.i" [1, heads, n_audio_ctx,
// head_width] and "cross_value.i" [1, heads, head_width, n_audio_ctx] (transposed, ready to
// multiply), so that a decoder step does not recompute them from the encoder's output.
//
// The decoder takes "tokens" [batch, count] (int64), each layer's "past_key.i" [batch, heads,
// head_width, past] and "past_value.i" [batch, heads, past, head_width], the encoder's cross
// keys and values (batch 1, shared by every sequence) and "positions" [k] (int64, indices into
// the new tokens whose logits are wanted). The new tokens sit at positions past … past + count
// - 1 of their sequences. It gives "logits" [batch, k, n_vocab] and "present_key.i" /
// "present_value.i", the past with the new tokens appended.
//
// Matrix products with weights are 8-bit or float32 (Products); convolutions, normalisation and
// attention stay float32.

#include <string>

#include "core/speech/onnx/whisper_weights.h"

namespace talvix::onnx {

// How matrix products with the model's weights are computed.
enum class Products {
  // 8-bit weights (one scale per output channel) and 8-bit activations (one scale per token),
  // so that a sequence's logits do not depend on the other sequences of the batch or on how
  // many tokens go in at once.
  Int8,
  Float32,
};

// Serialised ModelProtos.
std::string encoder_graph(const WhisperWeights& weights, Products products);
std::string decoder_graph(const WhisperWeights& weights, Products products);

std::string layer_name(const char* prefix, int layer);

}  // namespace talvix::onnx
