#pragma once
// A Whisper network whose logits follow a script, so that the decoding's choices are known:
// per window and per decoding pass, which tokens may follow which (the rest are impossible;
// after anything unscripted only the end may follow), how likely silence is, and which
// languages are likely after <|startoftranscript|>.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/speech/decoding/network.h"
#include "core/speech/decoding/vocabulary.h"

namespace talvix::whisper::testing {

// A vocabulary of the multilingual size (or `n_vocab`) whose ordinary token i reads " t<i>",
// except the few real spellings the decoding looks for (" ", symbols, music notes).
Vocabulary fixture_vocabulary(int n_vocab = 51865);

struct Choice {
  std::int32_t token;
  float logit;
};

struct Pass {
  // What may follow each generated prefix (the prompt not included).
  std::map<std::vector<std::int32_t>, std::vector<Choice>> next;
  // What may follow any prefix of this many tokens that `next` does not name.
  std::map<size_t, std::vector<Choice>> at_step;

  // Each token of `tokens` may follow the ones before it, with this logit.
  Pass& path(const std::vector<std::int32_t>& tokens, float logit = 0.0F);
};

struct Window {
  std::vector<Pass> passes;  // one per decoding pass over the window; the last one repeats
  float no_speech_logit = -1e9F;  // against "en" at 0 after <|startoftranscript|>
  std::vector<Choice> languages;  // logits of language tokens after <|startoftranscript|>
};

class ScriptedNetwork : public Network {
 public:
  ScriptedNetwork(const Vocabulary& vocabulary, std::vector<Window> windows);

  const Dimensions& dimensions() const override { return dimensions_; }
  void encode(std::span<const float> mel, std::stop_token stop) override;
  void reset(int batch) override;
  std::vector<float> decode(std::span<const std::int32_t> tokens, int count, std::span<const int> positions,
                            std::stop_token stop) override;
  void reorder(std::span<const int> sources) override;

  int encodes = 0;
  std::vector<std::vector<std::int32_t>> prompts;  // every prompt decoded, in order
  std::vector<std::vector<int>> reorders;
  std::vector<int> passes_per_window;

 private:
  std::vector<float> row_after(const std::vector<std::int32_t>& generated) const;
  std::vector<float> row_after_sot() const;
  const Window& window() const;

  const Vocabulary& vocabulary_;
  Dimensions dimensions_;
  std::vector<Window> windows_;
  bool prompt_pending_ = false;
  std::vector<std::vector<std::int32_t>> sequences_;  // generated tokens, sequence by sequence
};

}  // namespace talvix::whisper::testing
