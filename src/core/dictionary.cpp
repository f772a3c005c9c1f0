#include "core/dictionary.h"

#include <QChar>
#include <QString>

#include "core/json_io.h"
#include "core/kept_file.h"
#include "core/log.h"
#include "core/paths.h"

namespace talvix {

void CorrectionMap::set(const std::string& wrong, const std::string& right) {
  if (const auto it = index_.find(wrong); it != index_.end()) {
    entries_[it->second].second = right;
    return;
  }
  index_.emplace(wrong, entries_.size());
  entries_.emplace_back(wrong, right);
}

bool CorrectionMap::erase(const std::string& wrong) {
  const auto it = index_.find(wrong);
  if (it == index_.end()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  index_.erase(it);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].first] = i;
  return true;
}

const std::string* CorrectionMap::find(const std::string& wrong) const {
  const auto it = index_.find(wrong);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

SharedCorrections::SharedCorrections(CorrectionMap initial)
    : current_(std::make_shared<const CorrectionMap>(std::move(initial))) {}

void SharedCorrections::replace(CorrectionMap map) {
  std::lock_guard lock(writers_);
  current_.store(std::make_shared<const CorrectionMap>(std::move(map)));
}

void SharedCorrections::set(const std::string& wrong, const std::string& right) {
  std::lock_guard lock(writers_);
  auto changed = std::make_shared<CorrectionMap>(*current_.load());
  changed->set(wrong, right);
  current_.store(std::move(changed));
}

namespace dictionary {
namespace {

auto logger() { return log::get("talvix.core.dictionary"); }

std::u32string to_u32(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String();
}

std::string to_utf8(const std::u32string& text) { return QString::fromStdU32String(text).toStdString(); }

// Simple case folding maps every character to exactly one character, so positions in the folded
// text are positions in the original.
std::u32string fold(std::u32string_view text) {
  std::u32string folded(text);
  for (char32_t& c : folded) c = QChar::toCaseFolded(c);
  return folded;
}

std::u32string to_upper(std::u32string_view text) {
  return QString::fromStdU32String(std::u32string(text)).toUpper().toStdU32String();
}

bool is_word(char32_t c) { return c == U'_' || QChar::isLetterOrNumber(c); }

bool at_boundary(const std::u32string& text, std::size_t position) {
  const bool word_before = position > 0 && is_word(text[position - 1]);
  const bool word_after = position < text.size() && is_word(text[position]);
  return word_before != word_after;
}

// At least one cased letter, and no lower-case or title-case one.
bool all_upper(std::u32string_view match) {
  bool cased = false;
  for (const char32_t c : match) {
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Letter_Lowercase || category == QChar::Letter_Titlecase) return false;
    cased = cased || category == QChar::Letter_Uppercase;
  }
  return cased;
}

struct Correction {
  std::u32string folded_wrong;
  std::u32string right;

  Correction(std::string_view wrong, std::string_view right_utf8) : folded_wrong(fold(to_u32(wrong))), right(to_u32(right_utf8)) {}

  std::u32string replacement_for(std::u32string_view match) const {
    if (all_upper(match)) return to_upper(right);
    if (QChar::isUpper(match.front()) && !right.empty()) return to_upper(right.substr(0, 1)) + right.substr(1);
    return right;
  }

  // Rewrites text (and its folded twin) in place; the replacements are never searched again.
  void apply_to(std::u32string& text, std::u32string& folded) const {
    const std::size_t length = folded_wrong.size();
    std::u32string out, out_folded;
    std::size_t copied = 0, from = 0;
    bool changed = false;
    for (std::size_t hit; (hit = folded.find(folded_wrong, from)) != std::u32string::npos;) {
      if (!at_boundary(text, hit) || !at_boundary(text, hit + length)) {
        from = hit + 1;
        continue;
      }
      const std::u32string replacement = replacement_for(std::u32string_view(text).substr(hit, length));
      out.append(text, copied, hit - copied).append(replacement);
      out_folded.append(folded, copied, hit - copied).append(fold(replacement));
      copied = from = hit + length;
      changed = true;
    }
    if (!changed) return;
    out.append(text, copied);
    out_folded.append(folded, copied);
    text = std::move(out);
    folded = std::move(out_folded);
  }
};

}  // namespace

std::filesystem::path dictionary_path() { return paths::user_data_dir() / "dictionary.json"; }

CorrectionMap load() {
  CorrectionMap map;
  const auto path = dictionary_path();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return map;
  try {
    const json_io::Json data = kept_file::read_json(path, kept_file::DICTIONARY_MAX_BYTES);
    if (!data.is_object()) return map;
    for (const auto& [wrong, right] : data.items()) {
      map.set(wrong, right.is_string() ? right.get<std::string>() : json_io::dump(right, {json_io::Layout::OneLine, false}));
    }
  } catch (const std::exception& e) {
    logger()->warn("Failed to load dictionary: {}", e.what());
    return {};
  }
  return map;
}

void save(const CorrectionMap& map) {
  try {
    json_io::Json data = json_io::Json::object();
    for (const auto& [wrong, right] : map) data[wrong] = right;
    paths::ensure_dir(paths::user_data_dir());
    json_io::write_file(dictionary_path(), data, {json_io::Layout::Indented, false});
    logger()->debug("Dictionary saved ({} entries)", map.size());
  } catch (const std::exception& e) {
    logger()->warn("Failed to save dictionary: {}", e.what());
  }
}

std::string apply(std::string_view text, const CorrectionMap& map) {
  if (map.empty() || text.empty()) return std::string(text);
  std::u32string current = to_u32(text);
  std::u32string folded = fold(current);
  for (const auto& [wrong, right] : map) {
    if (wrong.empty()) continue;
    Correction(wrong, right).apply_to(current, folded);
  }
  return to_utf8(current);
}

std::string apply(std::string_view text, const SharedCorrections& corrections) {
  return apply(text, *corrections.snapshot());
}

}  // namespace dictionary
}  // namespace talvix
