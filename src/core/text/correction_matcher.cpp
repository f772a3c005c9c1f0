#include "core/text/correction_matcher.h"

#include <algorithm>
#include <functional>
#include <set>

#include <QChar>
#include <QString>

namespace talvix {
namespace {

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

std::size_t hash_of(std::u32string_view folded) { return std::hash<std::u32string_view>{}(folded); }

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
  // Where they went in the new text is added to `written`, start and end, left to right; none
  // when the wrong form occurs nowhere on word boundaries.
  void apply_to(std::u32string& text, std::u32string& folded, std::vector<std::pair<std::size_t, std::size_t>>& written) const {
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
      out.append(text, copied, hit - copied);
      written.emplace_back(out.size(), out.size() + replacement.size());
      out.append(replacement);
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

CorrectionMatcher::CorrectionMatcher(const CorrectionMap& map) : map_(map) {
  by_hash_.reserve(map.size());
  std::uint32_t position = 0;
  for (const auto& [wrong, right] : map) {
    // An empty wrong form never applies.
    if (!wrong.empty()) {
      const std::u32string folded = fold(to_u32(wrong));
      by_hash_.emplace_back(hash_of(folded), position);
      lengths_.push_back(folded.size());
    }
    ++position;
  }
  std::sort(by_hash_.begin(), by_hash_.end());
  std::sort(lengths_.begin(), lengths_.end());
  lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
}

// Every occurrence a correction can replace starts and ends on a word boundary of the text, so
// the pieces between two boundaries, of the length of some wrong form, are all there is to look
// up. What the hash finds is compared in full: a collision must not run a correction that does
// not occur.
std::vector<std::uint32_t> CorrectionMatcher::_corrections_in(const std::u32string& text, const std::u32string& folded,
                                                              std::int64_t after, std::size_t first_start,
                                                              std::size_t last_start) const {
  std::vector<std::uint32_t> found;
  const std::u32string_view folded_view(folded);
  for (std::size_t start = first_start; start <= last_start && start < text.size(); ++start) {
    if (!at_boundary(text, start)) continue;
    for (const std::size_t length : lengths_) {
      if (start + length > text.size()) break;
      if (!at_boundary(text, start + length)) continue;
      const std::u32string_view piece = folded_view.substr(start, length);
      const std::size_t hash = hash_of(piece);
      auto it = std::lower_bound(by_hash_.begin(), by_hash_.end(), std::pair<std::size_t, std::uint32_t>(hash, 0));
      for (; it != by_hash_.end() && it->first == hash; ++it) {
        if (it->second > after && fold(to_u32(map_.entries()[it->second].first)) == piece) found.push_back(it->second);
      }
    }
  }
  return found;
}

std::string CorrectionMatcher::apply(std::string_view text) const {
  if (by_hash_.empty() || text.empty()) return std::string(text);
  std::u32string current = to_u32(text);
  std::u32string folded = fold(current);
  // Map positions still to run, lowest first. A correction runs once, on the text the earlier
  // ones left; when it changes the text, later corrections may now occur that did not before.
  const std::vector<std::uint32_t> initial = _corrections_in(current, folded, -1, 0, current.size());
  std::set<std::uint32_t> pending(initial.begin(), initial.end());
  const std::size_t longest = lengths_.back();
  std::vector<std::pair<std::size_t, std::size_t>> written;
  while (!pending.empty()) {
    const std::uint32_t position = *pending.begin();
    pending.erase(pending.begin());
    const auto& [wrong, right] = map_.entries()[position];
    written.clear();
    Correction(wrong, right).apply_to(current, folded, written);
    // An occurrence that neither overlaps nor touches a replacement was there, with the same
    // boundaries, when the text was last searched: only the pieces starting from a wrong form's
    // length before a replacement up to its end can be new.
    std::size_t next_start = 0;
    for (const auto& [start, end] : written) {
      const std::size_t from = std::max(next_start, start > longest ? start - longest : 0);
      for (const std::uint32_t later : _corrections_in(current, folded, position, from, end)) pending.insert(later);
      next_start = end + 1;
    }
  }
  return to_utf8(current);
}

}  // namespace talvix
