#include "core/speech/onnx/graph_cache.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#include <onnxruntime_cxx_api.h>

#include "core/base/atomic_file.h"
#include "core/base/log.h"

namespace talvix::onnx::graph_cache {
namespace {

// Changes whenever whisper_graphs builds different graphs from the same weights, or they are
// kept in another form (2: ONNX Runtime's own; 3: layers of one input joined in one product,
// cross-attention values transposed instead of keys; 4: activations quantised by QuantizeLinear;
// 5: the encoder's queries, keys and values as products of their own, biases added by the attention).
constexpr std::uint32_t GRAPH_LAYOUT = 5;
constexpr char MAGIC[8] = {'T', 'V', 'X', 'G', 'R', 'A', 'P', 'H'};

auto graph_cache_logger() { return log::get("talvix.core.speech.onnx"); }

// Catches a damaged file (a flipped bit, a block of zeros) at a few milliseconds per 50 MB.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * 0x100000001b3ull;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
  return h;
}

// What the kept graph must have been built from.
std::string key(const std::filesystem::path& model_file, const std::string& name) {
  const auto modified = std::filesystem::last_write_time(model_file).time_since_epoch();
  return name + "|" + std::to_string(std::filesystem::file_size(model_file)) + "|" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(modified).count()) + "|" +
         Ort::GetVersionString() + "|" + std::to_string(GRAPH_LAYOUT);
}

template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool take(std::string_view& in, T& value) {
  if (in.size() < sizeof value) return false;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

// The graph in a kept file's contents: magic, key, graph, checksum of the graph. Empty when
// anything is off.
std::string_view graph_in(std::string_view contents, const std::string& wanted_key) {
  if (contents.size() < sizeof MAGIC || std::memcmp(contents.data(), MAGIC, sizeof MAGIC) != 0) return {};
  contents.remove_prefix(sizeof MAGIC);
  std::uint32_t key_size = 0;
  if (!take(contents, key_size) || contents.size() < key_size) return {};
  if (contents.substr(0, key_size) != wanted_key) return {};
  contents.remove_prefix(key_size);
  std::uint64_t graph_size = 0, sum = 0;
  if (!take(contents, graph_size) || contents.size() != graph_size + sizeof sum) return {};
  const auto graph = contents.substr(0, graph_size);
  contents.remove_prefix(graph_size);
  if (!take(contents, sum) || sum != checksum(graph)) return {};
  return graph;
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string contents(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(contents.data(), static_cast<std::streamsize>(contents.size()))) return {};
  return contents;
}

}  // namespace

std::filesystem::path path(const std::filesystem::path& model_file, const std::string& name) {
  auto file = model_file;
  file += "." + name + ".onnx-graph";
  return file;
}

std::string load_or_build(const std::filesystem::path& model_file, const std::string& name,
                          const std::function<std::string()>& build) {
  const auto kept = path(model_file, name);
  const auto wanted_key = key(model_file, name);
  auto contents = read(kept);
  if (const auto graph = graph_in(contents, wanted_key); !graph.empty()) {
    contents.erase(0, static_cast<std::size_t>(graph.data() - contents.data()));
    contents.resize(graph.size());
    return contents;
  }
  auto graph = build();
  std::string header(MAGIC, sizeof MAGIC);
  put(header, static_cast<std::uint32_t>(wanted_key.size()));
  header += wanted_key;
  put(header, static_cast<std::uint64_t>(graph.size()));
  std::string trailer;
  put(trailer, checksum(graph));
  try {
    atomic_file::write_streamed(kept, [&](const atomic_file::Append& append) {
      append(header);
      append(graph);
      append(trailer);
    });
  } catch (const std::exception& e) {
    graph_cache_logger()->warn("Cannot keep the ONNX graph beside the model ({}): {}", kept.string(), e.what());
  }
  return graph;
}

}  // namespace talvix::onnx::graph_cache
