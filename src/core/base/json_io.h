#pragma once
// The one JSON writer for every file and request body the program produces, so that all of
// them share the same byte-exact shape: member order kept, "key": value, floats in their
// shortest round-trip form with a decimal point, optional \uXXXX escaping of non-ASCII.

#include <cstdint>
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

// Reads (see bounded_read.h: a regular file of at most `max_bytes`) and parses a whole file;
// throws std::runtime_error naming the problem. The files the program keeps pass their own cap
// (kept_file.h); the default suits any other small JSON file.
inline constexpr std::uintmax_t DEFAULT_MAX_FILE_BYTES = std::uintmax_t{64} << 20;
Json read_file(const std::filesystem::path& path, std::uintmax_t max_bytes = DEFAULT_MAX_FILE_BYTES);

// Writes dump(value) to the file, atomically replacing it (see atomic_file.h).
void write_file(const std::filesystem::path& path, const Json& value, WriteOptions options = {},
                unsigned permissions = 0644);

}  // namespace talvix::json_io
