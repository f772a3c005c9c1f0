#include "core/text/dictionary.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>
#include <QUtf8StringView>

#include "core/base/bounded_read.h"
#include "core/base/json_io.h"
#include "core/base/kept_file.h"
#include "core/base/log.h"
#include "core/base/paths.h"

namespace talvix {

struct SharedCorrections::Published {
  explicit Published(CorrectionMap corrections) : map(std::move(corrections)) {}

  const CorrectionMatcher& matcher() const {
    std::call_once(indexed_, [this] { matcher_ = std::make_unique<const CorrectionMatcher>(map); });
    return *matcher_;
  }

  const CorrectionMap map;

 private:
  mutable std::once_flag indexed_;
  mutable std::unique_ptr<const CorrectionMatcher> matcher_;
};

SharedCorrections::SharedCorrections(CorrectionMap initial)
    : current_(std::make_shared<const Published>(std::move(initial))) {}

std::shared_ptr<const CorrectionMap> SharedCorrections::snapshot() const {
  std::shared_ptr<const Published> published = current_.load();
  const CorrectionMap* map = &published->map;
  return {std::move(published), map};
}

std::shared_ptr<const CorrectionMatcher> SharedCorrections::matcher() const {
  std::shared_ptr<const Published> published = current_.load();
  const CorrectionMatcher* indexed = &published->matcher();
  return {std::move(published), indexed};
}

void SharedCorrections::replace(CorrectionMap map) {
  std::lock_guard lock(writers_);
  // The settings hand the whole map back with every change of any setting.
  if (current_.load()->map == map) return;
  current_.store(std::make_shared<const Published>(std::move(map)));
}

void SharedCorrections::set(const std::string& wrong, const std::string& right) {
  std::lock_guard lock(writers_);
  CorrectionMap changed = current_.load()->map;
  changed.set(wrong, right);
  current_.store(std::make_shared<const Published>(std::move(changed)));
}

namespace dictionary {
namespace {

using json_io::Json;

auto dictionary_logger() { return log::get("talvix.core.dictionary"); }

// Reads the corrections straight from the parser's events: no document tree is built (a tree of
// an object with a quarter of a million members is slow to build and large), and when the text
// breaks off, the members read before the damage are still there.
class CorrectionReader {
 public:
  std::vector<CorrectionMap::Entry> members;  // file order, a repeated key included
  bool not_an_object = false;
  int structured_values = 0;  // right forms that are an array or object: no text to give them
  std::optional<std::string> error;

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(Json::number_integer_t value) { return scalar(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return scalar(value); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }
  bool string(std::string& value) {
    if (depth_ == 1) members.emplace_back(key_, std::move(value));
    return depth_ > 0 || top_level_not_object();
  }
  bool key(std::string& value) {
    if (depth_ == 1) key_ = std::move(value);
    return true;
  }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return depth_ > 0 ? open() : top_level_not_object(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  bool top_level_not_object() {
    not_an_object = true;
    return false;
  }
  template <class T>
  bool scalar(T value) {
    // A hand-edited number or truth value has an obvious text form.
    if (depth_ == 1) members.emplace_back(key_, json_io::dump(Json(value), {json_io::Layout::OneLine, false}));
    return depth_ > 0 || top_level_not_object();
  }
  bool open() {
    if (depth_ == 1) ++structured_values;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string key_;
};

// The program writes one object of string members, and reading such a file is most of the
// start-up cost of a large dictionary: it is read here directly, a run of plain characters at a
// time. Anything else (a number or list as a right form, damage, a byte-order mark) gets no
// value, and is for the general parser above.
class PlainObjectReader {
 public:
  explicit PlainObjectReader(std::string_view text) : text_(text) {}

  std::optional<std::vector<CorrectionMap::Entry>> read() {
    if (!QUtf8StringView(text_.data(), static_cast<qsizetype>(text_.size())).isValidUtf8()) return std::nullopt;
    std::vector<CorrectionMap::Entry> members;
    // One member a line, as the program writes the file.
    members.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')));
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        std::string wrong, right;
        if (!string(wrong) || !take(':') || !string(right)) return std::nullopt;
        members.emplace_back(std::move(wrong), std::move(right));
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skip_blanks();
    if (pos_ != text_.size()) return std::nullopt;
    return members;
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) ++pos_;
  }
  bool take(char c) {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool hex4(unsigned& value) {
    if (pos_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }
  bool escaped_code_point(std::string& out) {
    unsigned unit = 0;
    if (!hex4(unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (!take_raw('\\') || !take_raw('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    out += QString::fromUcs4(&code_point, 1).toStdString();
    return true;
  }
  bool take_raw(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    for (;;) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' && static_cast<unsigned char>(text_[pos_]) >= 0x20) ++pos_;
      out.append(text_.substr(start, pos_ - start));
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\' || pos_ >= text_.size()) return false;  // a control character, or a cut escape
      switch (const char kind = text_[pos_++]) {
        case '"': case '\\': case '/': out += kind; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!escaped_code_point(out)) return false;
          break;
        default: return false;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Renames the damaged file; its place is taken by what could be read from it. Returns how the
// log line names where the original went.
std::string set_aside_and_keep(const std::filesystem::path& path, const CorrectionMap& readable) {
  try {
    const auto target = kept_file::set_aside(path);
    if (!readable.empty()) save(readable);
    return "the file was set aside as " + target.string();
  } catch (const std::exception& e) {
    return std::string("the file could not be set aside: ") + e.what();
  }
}

}  // namespace

std::filesystem::path dictionary_path() { return paths::user_data_dir() / "dictionary.json"; }

CorrectionMap load() {
  const auto path = dictionary_path();
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return {};
  CorrectionReader reader;
  try {
    const std::string bytes = bounded_read::read(path, kept_file::DICTIONARY_MAX_BYTES);
    if (auto members = PlainObjectReader(bytes).read()) reader.members = std::move(*members);
    else Json::sax_parse(bytes, &reader);
  } catch (const std::exception& e) {
    reader.error = e.what();
  }
  if (reader.not_an_object) {
    // Not ours to read, but not ours to overwrite either.
    const std::string where = set_aside_and_keep(path, {});
    dictionary_logger()->info("The dictionary file holds no JSON object; {}", where);
    return {};
  }
  CorrectionMap corrections;
  corrections.reserve(reader.members.size());
  for (auto& [wrong, right] : reader.members) corrections.set(std::move(wrong), std::move(right));
  if (reader.error) {
    const std::string where = set_aside_and_keep(path, corrections);
    dictionary_logger()->warn("Failed to load dictionary: {}; kept the {} corrections read before the damage; {}", *reader.error,
                   corrections.size(), where);
    return corrections;
  }
  if (reader.structured_values > 0) {
    const std::string where = set_aside_and_keep(path, corrections);
    dictionary_logger()->warn("Failed to load {} dictionary corrections whose right form is a list or an object; kept the other {}; {}",
                   reader.structured_values, corrections.size(), where);
  }
  return corrections;
}

void save(const CorrectionMap& map) {
  try {
    Json data = Json::object();
    // Appended to the member list itself: the object's own insert searches its members for the
    // key first, which makes a large dictionary quadratic. The map's keys are unique already.
    auto& members = data.get_ref<Json::object_t&>();
    members.reserve(map.size());
    for (const auto& [wrong, right] : map) members.Json::object_t::Container::emplace_back(wrong, right);
    paths::ensure_dir(paths::user_data_dir());
    json_io::write_file(dictionary_path(), data, {json_io::Layout::Indented, false});
    dictionary_logger()->debug("Dictionary saved ({} entries)", map.size());
  } catch (const std::exception& e) {
    dictionary_logger()->warn("Failed to save dictionary: {}", e.what());
  }
}

std::string apply(std::string_view text, const CorrectionMap& map) {
  if (map.empty() || text.empty()) return std::string(text);
  return CorrectionMatcher(map).apply(text);
}

std::string apply(std::string_view text, const SharedCorrections& corrections) {
  return corrections.matcher()->apply(text);
}

}  // namespace dictionary
}  // namespace talvix
