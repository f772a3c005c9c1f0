/*
 * Turns JSON values into text and back, for strings and for whole files. Reading goes through
 * bounded_read for the size cap, then a scan of the nesting depth, and only then the parser.
 * Writing renders the complete text first and hands it to atomic_file, so a failure while
 * rendering happens before the file is touched.
 */
#include "core/base/json_io.h"

#include <algorithm>
#include <stdexcept>

#include "core/base/atomic_file.h"
#include "core/base/bounded_read.h"

namespace talvix::json_io {
namespace {

// Recursive, because the library's own compact form puts no spaces after commas and colons:
// {"a":[1,2]} comes out as {"a": [1, 2]}. Keys and scalars go through the library for quoting and
// escaping; invalid UTF-8 is replaced rather than thrown on.
void dump_one_line(const Json& value, bool ascii_only, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
      out += ": ";
      dump_one_line(member, ascii_only, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      dump_one_line(element, ascii_only, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
  }
}

// Deeper than any file or reply the program reads; code that walks a value recursively (the
// writer above among it) would run out of stack on nesting a hostile file can hold.
constexpr int MAX_DEPTH = 64;

// Counts open brackets outside strings: [[1]] gives 2, "[[" in quotes gives 0. The escaped flag
// keeps \" from ending a string. Unbalanced text is left for the parser to reject.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Json parse(std::string_view text) {
  // Must precede the parse, since it keeps deeply nested values from being built; 64 levels pass,
  // 65 do not.
  if (nesting_depth(text) > MAX_DEPTH) {
    throw std::runtime_error("the JSON nests deeper than " + std::to_string(MAX_DEPTH) + " levels");
  }
  return Json::parse(text);
}

std::string dump(const Json& value, WriteOptions options) {
  if (options.layout == Layout::Indented) {
    return value.dump(2, ' ', options.ascii_only, Json::error_handler_t::replace);
  }
  std::string out;
  dump_one_line(value, options.ascii_only, out);
  return out;
}

Json read_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  return parse(bounded_read::read(path, max_bytes));
}

void write_file(const std::filesystem::path& path, const Json& value, WriteOptions options,
                unsigned permissions) {
  atomic_file::write(path, dump(value, options), permissions);
}

}  // namespace talvix::json_io
