#pragma once
// Writes ONNX models (onnx.proto's protobuf wire format) for the graphs the program builds
// itself, so that ONNX Runtime can run a model that exists only as a whisper.cpp file. Only
// what those graphs use is written: nodes with int, float, ints and tensor attributes,
// initializers as raw data, and inputs and outputs with fixed or named dimensions.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace talvix::onnx {

// TensorProto.DataType
enum class ElementType : std::int32_t { Float = 1, Uint8 = 2, Int8 = 3, Int32 = 6, Int64 = 7, Bool = 9, Float16 = 10 };

struct Tensor {
  ElementType type = ElementType::Float;
  std::vector<std::int64_t> dims;
  std::string bytes;  // little-endian elements, row-major

  static Tensor floats(std::vector<std::int64_t> dims, const std::vector<float>& values);
  static Tensor int8s(std::vector<std::int64_t> dims, const std::vector<std::int8_t>& values);
  static Tensor uint8s(std::vector<std::int64_t> dims, const std::vector<std::uint8_t>& values);
  static Tensor int64s(std::vector<std::int64_t> dims, const std::vector<std::int64_t>& values);
};

// A dimension of an input or output: a size, or a name for a size chosen at run time.
using Dimension = std::variant<std::int64_t, std::string>;

struct Attribute {
  std::string name;
  std::variant<std::int64_t, float, std::vector<std::int64_t>, Tensor> value;
};

inline constexpr const char* MICROSOFT_DOMAIN = "com.microsoft";

class Graph {
 public:
  explicit Graph(std::string name) : name_(std::move(name)) {}

  void input(const std::string& name, ElementType type, std::vector<Dimension> shape);
  void output(const std::string& name, ElementType type, std::vector<Dimension> shape);
  // Returns the initializer's name.
  std::string initializer(const std::string& name, const Tensor& tensor);

  // Adds a node of the standard domain with one output, named after a counter, and returns
  // that name.
  std::string node(const std::string& op, std::vector<std::string> inputs, std::vector<Attribute> attributes = {});
  // The same for an operator of another domain ("" is the standard one).
  std::string node_in(const std::string& domain, const std::string& op, std::vector<std::string> inputs,
                      std::vector<Attribute> attributes = {});
  // A node whose outputs are named by the caller (graph outputs, several outputs).
  void node_with_outputs(const std::string& domain, const std::string& op, std::vector<std::string> inputs,
                         std::vector<std::string> outputs, std::vector<Attribute> attributes = {});

  // A serialised ModelProto holding this graph, importing the standard operator set
  // `opset` and, when a node uses it, version 1 of com.microsoft.
  std::string model(std::int64_t opset) const;

 private:
  std::string name_;
  std::string nodes_;
  std::string initializers_;
  std::string inputs_;
  std::string outputs_;
  bool uses_microsoft_ = false;
  int counter_ = 0;
};

}  // namespace talvix::onnx
