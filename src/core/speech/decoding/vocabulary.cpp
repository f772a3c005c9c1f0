#include "core/speech/decoding/vocabulary.h"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

namespace talvix::whisper {
namespace {

constexpr int ENGLISH_ONLY_SIZE = 51864;
constexpr int LARGEST_SIZE = 51866;

// OpenAI's language table, in token order; large-v3 added the last one.
constexpr std::array<std::string_view, 100> LANGUAGES = {
    "en", "zh", "de", "es", "ru", "ko",  "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el",  "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk",  "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs",  "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd",  "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg",  "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it does not start
// with one; `*maximal` gets how many bytes to replace by one U+FFFD (the longest prefix of a
// sequence that could still have been valid, at least one byte).
size_t utf8_sequence(std::string_view s, size_t* maximal) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  *maximal = 1;
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char c = byte(i);
    const bool fits = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!fits) return 0;
    *maximal = i + 1;
  }
  return length;
}

std::string valid_utf8(std::string_view s) {
  std::string result;
  result.reserve(s.size());
  while (!s.empty()) {
    size_t maximal = 0;
    const size_t length = utf8_sequence(s, &maximal);
    if (length > 0) {
      result.append(s.substr(0, length));
      s.remove_prefix(length);
    } else {
      result.append("\xEF\xBF\xBD");
      s.remove_prefix(maximal);
    }
  }
  return result;
}

}  // namespace

Vocabulary::Vocabulary(int n_vocab, std::vector<std::string> token_bytes)
    : n_vocab_(n_vocab), eot_(n_vocab >= 51865 ? 50257 : 50256), blank_(-1), bytes_(std::move(token_bytes)) {
  if (n_vocab < ENGLISH_ONLY_SIZE || n_vocab > LARGEST_SIZE) {
    throw std::invalid_argument("no Whisper model has " + std::to_string(n_vocab) + " tokens");
  }
  bytes_.resize(std::min(bytes_.size(), static_cast<size_t>(eot_)));
  blank_ = exact_token(" ");
}

int Vocabulary::language_count() const { return n_vocab_ - 51765 - (multilingual() ? 1 : 0); }

int Vocabulary::language_token(std::string_view code) const {
  const auto* found = std::find(LANGUAGES.begin(), LANGUAGES.end(), code);
  const auto index = static_cast<int>(found - LANGUAGES.begin());
  if (found == LANGUAGES.end() || index >= language_count()) {
    throw std::invalid_argument("the model knows no language \"" + std::string(code) + "\"");
  }
  return sot() + 1 + index;
}

std::string Vocabulary::language_code(int token) const {
  const int index = token - sot() - 1;
  if (index < 0 || index >= language_count()) throw std::out_of_range("not a language token");
  return std::string(LANGUAGES[static_cast<size_t>(index)]);
}

std::string Vocabulary::text(std::span<const std::int32_t> tokens) const {
  std::string joined;
  for (const std::int32_t token : tokens) {
    if (token >= 0 && static_cast<size_t>(token) < bytes_.size()) joined += bytes_[static_cast<size_t>(token)];
  }
  return valid_utf8(joined);
}

int Vocabulary::exact_token(std::string_view bytes) const {
  const auto found = std::find(bytes_.begin(), bytes_.end(), bytes);
  return found == bytes_.end() ? -1 : static_cast<int>(found - bytes_.begin());
}

int Vocabulary::longest_prefix_token(std::string_view bytes) const {
  for (size_t length = bytes.size(); length > 0; --length) {
    if (const int token = exact_token(bytes.substr(0, length)); token >= 0) return token;
  }
  return -1;
}

// OpenAI encodes each symbol, alone and after a space, and suppresses it when it is one token;
// the music notes are suppressed by their first token whatever their length. Without the BPE
// encoder, "is one token" is "some token has exactly these bytes", and "the first token" is
// the longest token the bytes begin with (the same sets for the released vocabularies).
std::vector<int> Vocabulary::non_speech_tokens() const {
  static const std::vector<std::string_view> SYMBOLS = {
      "\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^", "_", "`", "{", "|", "}", "~",
      "「", "」", "『", "』", "<<", ">>", "<<<", ">>>", "--", "---", "-(", "-[", "('", "(\"", "((", "))", "(((", ")))",
      "[[", "]]", "{{", "}}", "♪♪", "♪♪♪"};
  static const std::vector<std::string_view> MUSIC_NOTES = {"♩", "♪", "♫", "♬", "♭", "♮", "♯"};

  // Hyphens and apostrophes stay allowed inside words, not at their start.
  std::set<int> tokens = {longest_prefix_token(" -"), longest_prefix_token(" '")};
  for (const auto symbol : SYMBOLS) {
    for (const auto& spelling : {std::string(symbol), " " + std::string(symbol)}) tokens.insert(exact_token(spelling));
  }
  for (const auto note : MUSIC_NOTES) {
    for (const auto& spelling : {std::string(note), " " + std::string(note)}) tokens.insert(longest_prefix_token(spelling));
  }
  tokens.erase(-1);
  return {tokens.begin(), tokens.end()};
}

}  // namespace talvix::whisper
