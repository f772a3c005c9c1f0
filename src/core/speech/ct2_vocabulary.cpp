/*
 * Reads a vocabulary as a JSON array or as lines of text, cuts it to the first ORDINARY_TOKENS
 * entries and turns each entry back into raw bytes. whisper_tokens does the reading and passes
 * each entry to whisper_token, which tries decode_byte_level and keeps the entry's own text when
 * that returns nothing. The reverse table behind the decoding is built on first use and only read
 * afterwards.
 */
#include "core/speech/ct2_vocabulary.h"

#include <map>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace talvix::ct2_vocabulary {
namespace {

// GPT-2's byte-level encoding shows every byte as a printable character; whisper.cpp wants
// the raw bytes back.
const std::map<char32_t, char>& byte_of_character() {
  static const std::map<char32_t, char> table = [] {
    std::map<char32_t, char> map;
    // Bytes that are not visible take code points from 256 up, in byte order: 0x00 becomes 256 and
    // the space, 0x20, becomes 288.
    char32_t next_stand_in = 256;
    for (int b = 0; b < 256; ++b) {
      const bool visible = (b >= 0x21 && b <= 0x7e) || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
      map[visible ? static_cast<char32_t>(b) : next_stand_in++] = static_cast<char>(b);
    }
    return map;
  }();
  return table;
}

std::optional<std::string> decode_byte_level(const std::string& token) {
  const auto& table = byte_of_character();
  std::string bytes;
  for (size_t i = 0; i < token.size();) {
    const auto lead = static_cast<unsigned char>(token[i]);
    const int length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xe ? 3 : lead >> 3 == 0x1e ? 4 : 0;
    if (length == 0 || i + length > token.size()) return std::nullopt;
    // The mask keeps the lead byte's payload bits. For the bytes c4 a0, length 2 gives mask 0x1f,
    // so 4 << 6 | 0x20 = 288, which the table maps to a space.
    char32_t code = length == 1 ? lead : lead & (0x7f >> length);
    for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(token[i + k]) & 0x3f);
    const auto it = table.find(code);
    // One character outside the alphabet, such as a literal space, rejects the whole token, so a
    // token is never half decoded.
    if (it == table.end()) return std::nullopt;
    bytes += it->second;
    i += static_cast<size_t>(length);
  }
  return bytes;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

std::vector<std::string> whisper_tokens(std::string_view file_contents, Format format) {
  std::vector<std::string> tokens;
  if (format == Format::Json) {
    try {
      tokens = nlohmann::json::parse(file_contents).get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& e) {
      throw std::runtime_error(std::string("vocabulary.json is malformed: ") + e.what());
    }
  } else {
    tokens = lines_of(file_contents);
  }
  // Must come before the resize, which would pad a short list with empty tokens.
  if (tokens.size() < ORDINARY_TOKENS) {
    throw std::runtime_error("the vocabulary has only " + std::to_string(tokens.size()) + " tokens");
  }
  tokens.resize(ORDINARY_TOKENS);
  for (auto& token : tokens) token = whisper_token(std::move(token));
  return tokens;
}

std::string whisper_token(std::string token) {
  if (auto bytes = decode_byte_level(token)) return std::move(*bytes);
  return token;
}

}  // namespace talvix::ct2_vocabulary
