#pragma once
// How the program measures dictated text: words are runs of characters between Unicode white
// space, and lengths are counted in characters (code points), not bytes.

#include <cstddef>
#include <string_view>

namespace talvix::text_units {

// Number of white-space-separated words in UTF-8 text.
std::size_t word_count(std::string_view utf8);

// Number of characters (code points) in UTF-8 text.
std::size_t char_count(std::string_view utf8);

// The text without the ASCII white space (blank, tab, line breaks) at its ends.
std::string_view trimmed(std::string_view text);

}  // namespace talvix::text_units
