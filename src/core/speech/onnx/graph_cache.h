#pragma once
// Graphs built from a model file, kept beside it: building them means reading, converting and
// quantising every weight, several times the cost of loading the result. A kept graph serves
// while the model file (size, modification time), ONNX Runtime's version and the graphs'
// layout (GRAPH_LAYOUT in graph_cache.cpp) are the ones it was built for; a damaged or stale
// one is built again and replaced.

#include <filesystem>
#include <functional>
#include <string>

namespace talvix::onnx::graph_cache {

// Where the graph `name` built from `model_file` is kept.
std::filesystem::path path(const std::filesystem::path& model_file, const std::string& name);

// The kept graph, or the one `build` returns, which is then kept (when the directory is not
// writable, the graph is only used).
std::string load_or_build(const std::filesystem::path& model_file, const std::string& name,
                          const std::function<std::string()>& build);

}  // namespace talvix::onnx::graph_cache
