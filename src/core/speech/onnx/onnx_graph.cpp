/*
 * Encodes an ONNX model by appending protobuf fields to strings, with no protobuf library. Each
 * call that adds an input, output, initializer or node is encoded at once into the buffer for its
 * kind, field number included, so model() only has to join the buffers and wrap them. A nested
 * message is first built in a string of its own, because its length is written before its bytes.
 * Nothing here checks that the graph makes sense: names, shapes and node order are the caller's
 * responsibility.
 */
#include "core/speech/onnx/onnx_graph.h"

#include <cstring>

namespace talvix::onnx {
namespace {

// Protobuf wire types.
constexpr std::uint32_t VARINT = 0;
constexpr std::uint32_t FIXED32 = 5;
constexpr std::uint32_t LENGTH_DELIMITED = 2;

// Seven bits per byte, lowest first, with the top bit set on each byte but the last. 300 becomes
// 0xAC (44 with the top bit) and then 0x02.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// The shift binds tighter than the or: field 8 with LENGTH_DELIMITED gives 66, one byte. From
// field 16 on a tag takes two bytes.
void put_tag(std::string& out, std::uint32_t field, std::uint32_t wire_type) { put_varint(out, field << 3 | wire_type); }

// Negative int64s are ten-byte varints of their two's complement, as protobuf writes them.
void put_int(std::string& out, std::uint32_t field, std::int64_t value) {
  put_tag(out, field, VARINT);
  put_varint(out, static_cast<std::uint64_t>(value));
}

// Serves strings, raw data and nested messages alike; a nested message must be complete when it is
// passed, since its size goes first.
void put_bytes(std::string& out, std::uint32_t field, const std::string& bytes) {
  put_tag(out, field, LENGTH_DELIMITED);
  put_varint(out, bytes.size());
  out += bytes;
}

template <typename T>
std::string raw(const std::vector<T>& values) {
  // Copies the elements in the machine's own byte order, so the little-endian form that
  // Tensor::bytes promises relies on a little-endian machine.
  std::string bytes(values.size() * sizeof(T), '\0');
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::string tensor_proto(const Tensor& tensor, const std::string& name) {
  std::string out;
  // One field per dimension, outermost first; a scalar has none.
  for (const auto d : tensor.dims) put_int(out, 1, d);
  put_int(out, 2, static_cast<std::int32_t>(tensor.type));
  if (!name.empty()) put_bytes(out, 8, name);
  put_bytes(out, 9, tensor.bytes);
  return out;
}

// Field 20 names the type, and the reader looks for the value in the field belonging to it, so the
// two must agree in each branch.
std::string attribute_proto(const Attribute& attribute) {
  // AttributeProto.AttributeType
  constexpr std::int64_t FLOAT = 1, INT = 2, TENSOR = 4, INTS = 7;
  std::string out;
  put_bytes(out, 1, attribute.name);
  if (const auto* i = std::get_if<std::int64_t>(&attribute.value)) {
    put_int(out, 3, *i);
    put_int(out, 20, INT);
  } else if (const auto* f = std::get_if<float>(&attribute.value)) {
    put_tag(out, 2, FIXED32);
    char bytes[4];
    std::memcpy(bytes, f, 4);
    out.append(bytes, 4);
    put_int(out, 20, FLOAT);
  } else if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&attribute.value)) {
    // An empty list writes no values here, but the type below still marks it as a list of ints.
    for (const auto v : *ints) put_int(out, 8, v);
    put_int(out, 20, INTS);
  } else {
    put_bytes(out, 5, tensor_proto(std::get<Tensor>(attribute.value), ""));
    put_int(out, 20, TENSOR);
  }
  return out;
}

// Built from the inside out: dimensions, shape, tensor type, type, then the named value. An empty
// shape is still written, as a message of length zero, which means a scalar rather than an unknown
// shape.
std::string value_info(const std::string& name, ElementType type, const std::vector<Dimension>& shape) {
  std::string dims;
  for (const auto& d : shape) {
    std::string dim;
    if (const auto* size = std::get_if<std::int64_t>(&d)) {
      put_int(dim, 1, *size);
    } else {
      put_bytes(dim, 2, std::get<std::string>(d));
    }
    put_bytes(dims, 1, dim);
  }
  std::string tensor_type;
  put_int(tensor_type, 1, static_cast<std::int32_t>(type));
  put_bytes(tensor_type, 2, dims);
  std::string type_proto;
  put_bytes(type_proto, 1, tensor_type);
  std::string out;
  put_bytes(out, 1, name);
  put_bytes(out, 2, type_proto);
  return out;
}

}  // namespace

Tensor Tensor::floats(std::vector<std::int64_t> dims, const std::vector<float>& values) {
  return {ElementType::Float, std::move(dims), raw(values)};
}

Tensor Tensor::int8s(std::vector<std::int64_t> dims, const std::vector<std::int8_t>& values) {
  return {ElementType::Int8, std::move(dims), raw(values)};
}

Tensor Tensor::uint8s(std::vector<std::int64_t> dims, const std::vector<std::uint8_t>& values) {
  return {ElementType::Uint8, std::move(dims), raw(values)};
}

Tensor Tensor::int64s(std::vector<std::int64_t> dims, const std::vector<std::int64_t>& values) {
  return {ElementType::Int64, std::move(dims), raw(values)};
}

void Graph::input(const std::string& name, ElementType type, std::vector<Dimension> shape) {
  put_bytes(inputs_, 11, value_info(name, type, shape));
}

void Graph::output(const std::string& name, ElementType type, std::vector<Dimension> shape) {
  put_bytes(outputs_, 12, value_info(name, type, shape));
}

std::string Graph::initializer(const std::string& name, const Tensor& tensor) {
  put_bytes(initializers_, 5, tensor_proto(tensor, name));
  return name;
}

std::string Graph::node(const std::string& op, std::vector<std::string> inputs, std::vector<Attribute> attributes) {
  return node_in("", op, std::move(inputs), std::move(attributes));
}

std::string Graph::node_in(const std::string& domain, const std::string& op, std::vector<std::string> inputs,
                           std::vector<Attribute> attributes) {
  // The counter is shared by all operators, so a MatMul followed by an Add gives MatMul_0 and
  // Add_1. Names chosen by callers must not take this form, or two values could collide.
  std::string output = op + "_" + std::to_string(counter_++);
  node_with_outputs(domain, op, std::move(inputs), {output}, std::move(attributes));
  return output;
}

void Graph::node_with_outputs(const std::string& domain, const std::string& op, std::vector<std::string> inputs,
                              std::vector<std::string> outputs, std::vector<Attribute> attributes) {
  std::string out;
  for (const auto& i : inputs) put_bytes(out, 1, i);
  for (const auto& o : outputs) put_bytes(out, 2, o);
  // The node is named after its first output, so outputs must not be empty.
  put_bytes(out, 3, outputs.front());
  put_bytes(out, 4, op);
  for (const auto& a : attributes) put_bytes(out, 5, attribute_proto(a));
  if (!domain.empty()) put_bytes(out, 7, domain);
  uses_microsoft_ = uses_microsoft_ || domain == MICROSOFT_DOMAIN;
  // Nodes stay in the order of the calls. ONNX wants them sorted topologically, so a node must be
  // added after those whose outputs it reads.
  put_bytes(nodes_, 1, out);
}

std::string Graph::model(std::int64_t opset) const {
  // IR version 8 is what ONNX wrote with operator set 17 and later readers all accept.
  constexpr std::int64_t IR_VERSION = 8;
  // The buffers hold whole fields, and protobuf accepts fields in any order, so joining them
  // yields a valid graph message. They are copied, not consumed.
  std::string graph = nodes_;
  put_bytes(graph, 2, name_);
  graph += initializers_;
  graph += inputs_;
  graph += outputs_;

  std::string out;
  put_int(out, 1, IR_VERSION);
  put_bytes(out, 2, "talvix");
  std::string standard;
  // The empty domain stands for the standard operators.
  put_bytes(standard, 1, "");
  put_int(standard, 2, opset);
  put_bytes(out, 8, standard);
  if (uses_microsoft_) {
    std::string microsoft;
    put_bytes(microsoft, 1, MICROSOFT_DOMAIN);
    put_int(microsoft, 2, 1);
    put_bytes(out, 8, microsoft);
  }
  put_bytes(out, 7, graph);
  return out;
}

}  // namespace talvix::onnx
