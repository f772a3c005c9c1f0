#pragma once
// The one JSON writer for every file and request body the program produces, so that all of
// them share the same byte-exact shape: member order kept, "key": value, floats in their
// shortest round-trip form with a decimal point, optional \uXXXX escaping of non-ASCII.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace talvix::json_io {

using Json = nlohmann::ordered_json;

enum class Layout {
  Indented,  // two-space indentation, one member or element per line
  OneLine,   // a single line with ", " between items and ": " after keys
};

struct WriteOptions {
  Layout layout = Layout::Indented;
  bool ascii_only = true;  // escape every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF)
};

std::string dump(const Json& value, WriteOptions options = {});

// Parses JSON text, refusing nesting deeper than any real file has. Throws
// nlohmann::json::parse_error for malformed text, std::runtime_error for too deep nesting.
Json parse(std::string_view text);

// Reads and parses a whole file; throws std::runtime_error naming the problem.
Json read_file(const std::filesystem::path& path);

// Writes dump(value) to the file, atomically replacing it (see atomic_file.h).
void write_file(const std::filesystem::path& path, const Json& value, WriteOptions options = {},
                unsigned permissions = 0644);

}  // namespace talvix::json_io
