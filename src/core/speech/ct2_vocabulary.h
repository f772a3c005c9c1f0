#pragma once
// The vocabulary of a faster-whisper (CTranslate2) model, vocabulary.json or vocabulary.txt,
// turned into the token table a whisper.cpp model file carries.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvix::ct2_vocabulary {

// whisper.cpp wants the ordinary tokens only; it names the special ones itself.
inline constexpr std::size_t ORDINARY_TOKENS = 50257;

enum class Format { Json, Text };  // a JSON array of strings; one token per line

// The ordinary tokens as raw bytes (GPT-2's byte-level characters decoded). Throws
// std::runtime_error naming the file's problem: malformed, or too few tokens.
std::vector<std::string> whisper_tokens(std::string_view file_contents, Format format);

// One token as whisper.cpp wants it: its raw bytes when it is written in GPT-2's byte-level
// alphabet, else the token as it is.
std::string whisper_token(std::string token);

}  // namespace talvix::ct2_vocabulary
