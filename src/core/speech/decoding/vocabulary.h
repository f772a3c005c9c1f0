#pragma once
// The tokens of a Whisper model: which ids the special tokens have (they follow from the
// vocabulary's size, as OpenAI laid them out), the language codes, and the text of tokens from
// their raw bytes (the vocabulary of a whisper.cpp model file).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvix::whisper {

class Vocabulary {
 public:
  // `n_vocab` is the model's (51864 English-only, 51865 multilingual, 51866 large-v3);
  // `token_bytes` holds the raw bytes of the ordinary tokens by id. Throws
  // std::invalid_argument for a size no Whisper model has.
  Vocabulary(int n_vocab, std::vector<std::string> token_bytes);

  int size() const { return n_vocab_; }
  bool multilingual() const { return n_vocab_ >= 51865; }

  int eot() const { return eot_; }
  int sot() const { return eot_ + 1; }
  int translate() const { return sot() + 1 + language_count(); }
  int transcribe() const { return translate() + 1; }
  int sot_lm() const { return translate() + 2; }
  int sot_prev() const { return translate() + 3; }
  int no_speech() const { return translate() + 4; }  // <|nocaptions|> before large-v3
  int no_timestamps() const { return translate() + 5; }
  int timestamp_begin() const { return translate() + 6; }  // 0.00 s; one token per 20 ms
  int timestamp_end() const { return n_vocab_ - 1; }
  // The token of " ": the blank that may not begin a transcript.
  int blank() const { return blank_; }

  // Language tokens follow sot, in the order of OpenAI's language table.
  int language_count() const;
  // Throws std::invalid_argument for a code this model has no token for.
  int language_token(std::string_view code) const;
  std::string language_code(int token) const;

  // The UTF-8 text of the ordinary tokens among `tokens` (special tokens are left out), with
  // bytes that do not form UTF-8 replaced by U+FFFD.
  std::string text(std::span<const std::int32_t> tokens) const;

  // The tokens of non-speech symbols (speaker tags, music notes, brackets) that faster-whisper
  // and OpenAI suppress by default, sorted.
  std::vector<int> non_speech_tokens() const;

 private:
  // The longest token that the bytes begin with, -1 when none does.
  int longest_prefix_token(std::string_view bytes) const;
  int exact_token(std::string_view bytes) const;

  int n_vocab_;
  int eot_;
  int blank_;
  std::vector<std::string> bytes_;
};

}  // namespace talvix::whisper
