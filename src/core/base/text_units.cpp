#include "core/base/text_units.h"

#include <QString>

namespace talvix::text_units {

std::size_t word_count(std::string_view utf8) {
  const std::u32string text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String();
  std::size_t words = 0;
  bool in_word = false;
  for (const char32_t c : text) {
    const bool space = QChar::isSpace(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::size_t char_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String().size());
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

}  // namespace talvix::text_units
