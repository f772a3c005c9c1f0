#include "core/json_io.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/atomic_file.h"

namespace talvix::json_io {
namespace {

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

}  // namespace

std::string dump(const Json& value, WriteOptions options) {
  if (options.layout == Layout::Indented) {
    return value.dump(2, ' ', options.ascii_only, Json::error_handler_t::replace);
  }
  std::string out;
  dump_one_line(value, options.ascii_only, out);
  return out;
}

Json read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return Json::parse(text.str());
}

void write_file(const std::filesystem::path& path, const Json& value, WriteOptions options,
                unsigned permissions) {
  atomic_file::write(path, dump(value, options), permissions);
}

}  // namespace talvix::json_io
