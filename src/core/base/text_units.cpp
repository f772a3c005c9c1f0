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

}  // namespace talvix::text_units
