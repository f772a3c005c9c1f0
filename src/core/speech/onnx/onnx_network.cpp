/*
 * Runs Whisper's encoder and decoder as two ONNX Runtime sessions and keeps the state between
 * decoding steps. encode() turns a window of features into the cross-attention keys and values
 * that later decode() calls read. reset() starts a batch with an empty self-attention cache; each
 * decode() feeds that cache in and replaces it with the longer one the decoder returns, while
 * reorder() rearranges its rows between steps. Both encode() and reset() must come before
 * decode(). A new encode() leaves the self-attention cache alone, so reset() is also needed to
 * start afresh on another window.
 */
#include "core/speech/onnx/onnx_network.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "core/base/bounded_read.h"
#include "core/base/log.h"
#include "core/speech/cpu_threads.h"
#include "core/speech/onnx/graph_cache.h"
#include "core/speech/onnx/onnx_environment.h"
#include "core/speech/onnx/whisper_graphs.h"
#include "core/speech/onnx/whisper_weights.h"
#include "core/speech/speech_model.h"

namespace talvix::onnx {
namespace {

// A thread count of zero or less means all usable cores. Nodes run one after another, so the
// parallelism is within an operator, and a single inter-op thread is enough.
Ort::SessionOptions session_options(const NetworkOptions& options) {
  Ort::SessionOptions so;
  so.SetIntraOpNumThreads(options.threads > 0 ? options.threads : cpu_threads::usable_cores());
  so.SetInterOpNumThreads(1);
  so.SetExecutionMode(ORT_SEQUENTIAL);
  so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  // Spinning workers wait for the next operator in a busy loop, which shortens the wait but uses
  // processor time.
  so.AddConfigEntry("session.intra_op.allow_spinning", options.spinning ? "1" : "0");
  // A model in ONNX Runtime's own format is used where it lies, its weights included, instead of
  // being copied: the bytes must outlive the session.
  so.AddConfigEntry("session.use_ort_model_bytes_directly", "1");
  so.AddConfigEntry("session.use_ort_model_bytes_for_initializers", "1");
  // Without ONNX Runtime's arena, whose blocks grow by doubling, the process peaks 10 MB lower
  // (make bench: peak_rss_mb) at no cost in speed measured.
  so.DisableCpuMemArena();
  return so;
}

// For a model in ONNX Runtime's own format the session keeps pointing into the string, so the
// string must stay alive and unchanged as long as the session does.
Ort::Session session(const std::string& model, const Ort::SessionOptions& options) {
  return Ort::Session(environment(), model.data(), model.size(), options);
}

// The graph in ONNX Runtime's own format, optimised as far as every processor can run it (the
// highest level would add this processor's own layouts): a session is made from it without
// parsing the graph and optimising it again, in about half the time. When it cannot be
// converted, the graph serves as it is.
std::string runtime_format(const std::string& graph, const std::string& name) {
  // The random part keeps processes that convert the same graph at the same time from writing to
  // one file; the name separates the encoder from the decoder, which are converted in parallel.
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("talvix-" + name + "-" + std::to_string(std::random_device{}()) + ".ort");
  try {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_EXTENDED);
    options.SetOptimizedModelFilePath(scratch.c_str());
    options.AddConfigEntry("session.save_model_format", "ORT");
    // This session is never run: constructing it writes the optimised model to the scratch file,
    // and it is destroyed at the end of the statement, before the file is read.
    Ort::Session(environment(), graph.data(), graph.size(), options);
    auto converted = bounded_read::read(scratch, std::numeric_limits<std::uintmax_t>::max());
    std::filesystem::remove(scratch);
    if (!converted.empty()) return converted;
  } catch (const std::exception& e) {
    // The overload with an error code does not throw, so a failed clean-up cannot prevent the
    // fallback to the ONNX graph.
    std::error_code ignored;
    std::filesystem::remove(scratch, ignored);
    log::get("talvix.core.speech.onnx")->warn("Keeping the {} graph as ONNX: {}", name, e.what());
  }
  return graph;
}

const Ort::MemoryInfo& cpu_memory() {
  static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// The elements are not initialised: reset() asks for tensors with a zero dimension, which have
// none, and reorder() fills in every row itself.
Ort::Value empty_tensor(const std::vector<std::int64_t>& shape) {
  Ort::AllocatorWithDefaultOptions allocator;
  return Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
}

// Runs a session with inputs it does not own; a stop request terminates the run.
std::vector<Ort::Value> run(Ort::Session& session, const std::vector<std::string>& input_names,
                            const std::vector<const OrtValue*>& inputs, const std::vector<std::string>& output_names,
                            std::stop_token stop) {
  // These pointers refer into the name vectors, which must therefore live until Run returns.
  std::vector<const char*> in(input_names.size()), out(output_names.size());
  std::transform(input_names.begin(), input_names.end(), in.begin(), [](const auto& n) { return n.c_str(); });
  std::transform(output_names.begin(), output_names.end(), out.begin(), [](const auto& n) { return n.c_str(); });
  // A null entry asks ONNX Runtime to allocate that output itself.
  std::vector<OrtValue*> outputs(out.size(), nullptr);
  Ort::RunOptions options;
  {
    // A stop requested earlier invokes the callback right here. The callback's destructor waits
    // for a call in progress on another thread, so the options are not touched once this block is
    // left.
    const std::stop_callback on_stop(stop, [&options] { options.SetTerminate(); });
    OrtStatus* status = Ort::GetApi().Run(session, options, in.data(), inputs.data(), in.size(), out.data(),
                                          out.size(), outputs.data());
    if (status != nullptr) {
      // A failed run may leave some outputs made; nothing owns them yet, so they are released by
      // hand.
      for (auto* o : outputs) Ort::GetApi().ReleaseValue(o);
      // After a stop request any failure counts as the stop. A run that finishes in spite of the
      // request returns its results as usual.
      if (stop.stop_requested()) {
        Ort::GetApi().ReleaseStatus(status);
        throw TranscriptionStopped();
      }
      // Takes over the status and throws, so it is released by hand only in the branch above.
      Ort::ThrowOnError(status);
    }
  }
  std::vector<Ort::Value> values;
  values.reserve(outputs.size());
  // Each wrapper takes ownership of its raw value.
  for (auto* o : outputs) values.emplace_back(o);
  return values;
}

// Key and value alternate: two layers give key 0, value 0, key 1, value 1. The tensors in past_
// and cross_ follow the same order, and decode() pairs names with tensors by position alone.
std::vector<std::string> layer_names(const char* key, const char* value, int layers) {
  std::vector<std::string> names;
  for (int i = 0; i < layers; ++i) {
    names.push_back(layer_name(key, i));
    names.push_back(layer_name(value, i));
  }
  return names;
}

}  // namespace

OnnxNetwork::OnnxNetwork(const std::filesystem::path& model_file, const NetworkOptions& options)
    : OnnxNetwork(model_file, whisper_model_file::inspect(model_file), options) {}

OnnxNetwork::OnnxNetwork(const std::filesystem::path& model_file, whisper_model_file::Contents contents,
                         const NetworkOptions& options) {
  // Needed only while the graphs are built. When neither graph is cached, two threads read it at
  // the same time, so the graph builders must not change it.
  const WhisperWeights weights(model_file, std::move(contents));
  const auto& h = weights.header();
  dimensions_ = {h.n_mels, h.n_audio_ctx, h.n_vocab, h.n_text_ctx};
  layers_ = h.n_text_layer;
  // Heads, then the width of one head: a state of 512 with 8 heads gives 64.
  key_shape_ = {h.n_text_head, h.n_text_state / h.n_text_head};
  const auto so = session_options(options);
  // Part of the cached graph's name, so the int8 and float32 graphs of one model file are kept
  // side by side instead of replacing each other.
  const std::string products = options.products == Products::Int8 ? "int8" : "float32";
  // The two sessions are made side by side: making one is mostly ONNX Runtime preparing its
  // weights on one thread, and the decoder's alone takes as long as the whole load should.
  const auto load = [&](const std::string& name, std::string& model, const auto& build) {
    model = graph_cache::load_or_build(model_file, name, [&] { return runtime_format(build(), name); });
    return session(model, so);
  };
  // The async policy forces a thread of its own; a deferred task would only start at get(). If
  // loading the decoder throws, the future's destructor waits for this task before the locals it
  // refers to are destroyed.
  auto encoder = std::async(std::launch::async, [&] {
    return load("encoder-" + products, encoder_model_, [&] { return encoder_graph(weights, options.products); });
  });
  decoder_ = load("decoder-" + products, decoder_model_, [&] { return decoder_graph(weights, options.products); });
  // Rethrows here whatever went wrong while loading the encoder.
  encoder_ = encoder.get();
}

void OnnxNetwork::encode(std::span<const float> mel, std::stop_token stop) {
  // Whisper's encoder halves the time axis, so an audio context of 1500 needs 3000 frames; with 80
  // mel bands that makes 240000 floats.
  const std::int64_t frames = 2 * static_cast<std::int64_t>(dimensions_.n_audio_ctx);
  if (mel.size() != static_cast<std::size_t>(dimensions_.n_mels * frames)) {
    throw std::invalid_argument("a window of log-mel features has the wrong size");
  }
  const std::vector<std::int64_t> shape = {1, dimensions_.n_mels, frames};
  // ONNX Runtime reads an input without writing it.
  const auto input = Ort::Value::CreateTensor<float>(cpu_memory(), const_cast<float*>(mel.data()), mel.size(),
                                                     shape.data(), shape.size());
  // Assigned only when the run succeeds: after a stop or an error the previous window's keys and
  // values are still in place.
  cross_ = run(encoder_, {"mel"}, {input}, layer_names("cross_key", "cross_value", layers_), stop);
}

void OnnxNetwork::reset(int batch) {
  if (batch < 1) throw std::invalid_argument("a batch holds at least one sequence");
  past_.clear();
  for (int i = 0; i < layers_; ++i) {
    // The axis of length zero is the sequence length, which grows with each decode(). It comes
    // last for keys and third for values, because keys are kept transposed: a batch of 5 with 8
    // heads of 64 starts with keys {5, 8, 64, 0} and values {5, 8, 0, 64}.
    past_.push_back(empty_tensor({batch, key_shape_[0], key_shape_[1], 0}));
    past_.push_back(empty_tensor({batch, key_shape_[0], 0, key_shape_[1]}));
  }
  batch_ = batch;
  length_ = 0;
}

// Tokens come sequence by sequence, count for each: a batch of 2 with count 3 takes 6. The
// positions index these new tokens, not the whole sequence, and apply to every sequence alike. The
// result has one score per vocabulary entry for each position of each sequence. All checks come
// before the run, so a refused call changes nothing.
std::vector<float> OnnxNetwork::decode(std::span<const std::int32_t> tokens, int count, std::span<const int> positions,
                                       std::stop_token stop) {
  if (cross_.empty() || batch_ == 0) throw std::logic_error("decode() before encode() and reset()");
  if (count < 1 || tokens.size() != static_cast<std::size_t>(batch_) * count) {
    throw std::invalid_argument("the tokens do not fill the batch");
  }
  // length_ counts the tokens already in the cache: with a text context of 448 and 446 tokens
  // held, 2 more fit and 3 are refused.
  if (length_ + count > dimensions_.n_text_ctx) throw std::invalid_argument("the sequences would be too long");
  for (const int p : positions) {
    if (p < 0 || p >= count) throw std::invalid_argument("a logit position is outside the new tokens");
  }
  for (const auto t : tokens) {
    if (t < 0 || t >= dimensions_.n_vocab) throw std::invalid_argument("a token is outside the vocabulary");
  }

  Ort::AllocatorWithDefaultOptions allocator;
  const std::vector<std::int64_t> token_shape = {batch_, count};
  auto token_values = Ort::Value::CreateTensor<std::int64_t>(allocator, token_shape.data(), 2);
  std::copy(tokens.begin(), tokens.end(), token_values.GetTensorMutableData<std::int64_t>());
  const std::int64_t wanted = static_cast<std::int64_t>(positions.size());
  auto position_values = Ort::Value::CreateTensor<std::int64_t>(allocator, &wanted, 1);
  std::copy(positions.begin(), positions.end(), position_values.GetTensorMutableData<std::int64_t>());

  std::vector<std::string> names = {"tokens", "positions"};
  // Holds bare pointers, so the token and position tensors, past_ and cross_ must stay untouched
  // until the run is over.
  std::vector<const OrtValue*> inputs = {token_values, position_values};
  const auto past_names = layer_names("past_key", "past_value", layers_);
  const auto cross_names = layer_names("cross_key", "cross_value", layers_);
  names.insert(names.end(), past_names.begin(), past_names.end());
  names.insert(names.end(), cross_names.begin(), cross_names.end());
  for (const auto& v : past_) inputs.push_back(v);
  for (const auto& v : cross_) inputs.push_back(v);
  auto output_names = layer_names("present_key", "present_value", layers_);
  // With the logits in front, the remaining outputs line up with past_ and can be moved into it as
  // they are.
  output_names.insert(output_names.begin(), "logits");

  // If this throws, past_ and length_ are still those of the previous step.
  auto outputs = run(decoder_, names, inputs, output_names, stop);
  const auto* logits = outputs.front().GetTensorData<float>();
  // Copied out because the logits tensor is freed along with the outputs.
  std::vector<float> result(logits, logits + static_cast<std::size_t>(batch_) * wanted * dimensions_.n_vocab);
  past_.clear();
  std::move(outputs.begin() + 1, outputs.end(), std::back_inserter(past_));
  length_ += count;
  return result;
}

// Place i of the new batch continues old sequence sources[i]. Sources may repeat or be left out,
// and the batch may change size: from a batch of 3, {0, 0, 2} doubles sequence 0 and drops 1.
// Before the first reset() the batch is 0, so any source is refused.
void OnnxNetwork::reorder(std::span<const int> sources) {
  if (sources.empty()) throw std::invalid_argument("a batch holds at least one sequence");
  for (const int s : sources) {
    if (s < 0 || s >= batch_) throw std::invalid_argument("a source sequence does not exist");
  }
  // Sequences that keep their places, as the beams of a settled transcript mostly do, need no
  // copy of their keys and values.
  const auto batch = static_cast<std::int64_t>(sources.size());
  bool in_place = batch == batch_;
  for (std::size_t i = 0; in_place && i < sources.size(); ++i) in_place = sources[i] == static_cast<int>(i);
  if (in_place) return;
  for (auto& value : past_) {
    auto shape = value.GetTensorTypeAndShapeInfo().GetShape();
    // The batch is the first axis, so each sequence is one contiguous block whether the tensor
    // holds keys or values: shape {3, 8, 64, 10} has rows of 5120 floats.
    const std::size_t row = value.GetTensorTypeAndShapeInfo().GetElementCount() / shape[0];
    shape[0] = batch;
    // A separate tensor is needed because copying within the old one could overwrite a row that is
    // still to be read, as with {1, 0}.
    auto gathered = empty_tensor(shape);
    const float* from = value.GetTensorData<float>();
    float* to = gathered.GetTensorMutableData<float>();
    for (std::size_t i = 0; i < sources.size(); ++i) std::copy_n(from + sources[i] * row, row, to + i * row);
    value = std::move(gathered);
  }
  // length_ stays as it is, since whole sequences moved; the next decode() must bring tokens for
  // the new batch size.
  batch_ = static_cast<int>(batch);
}

}  // namespace talvix::onnx
