/*
 * Stands in for a real network by looking up each row of logits in a script. encode moves on to
 * the next window, reset sets the batch and makes the next decode count as the prompt, and later
 * decodes append their tokens to the stored sequences and answer from the script by what has been
 * generated. reorder rearranges those sequences as a search picks its survivors. The public
 * counters and records let tests check how the network was driven.
 */
#include "scripted_network.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace talvix::whisper::testing {
namespace {

// Minus infinity is a probability of exactly zero, so unscripted tokens can't be drawn at any
// temperature.
constexpr float IMPOSSIBLE = -std::numeric_limits<float>::infinity();

}  // namespace

Vocabulary fixture_vocabulary(int n_vocab) {
  // Multilingual models have 50257 ordinary tokens, English-only ones 50256; the special tokens
  // follow them.
  std::vector<std::string> bytes(n_vocab >= 51865 ? 50257 : 50256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = " t" + std::to_string(i);
  bytes[1] = "\"";
  bytes[7] = "(";
  bytes[220] = " ";
  bytes[532] = " -";
  bytes[705] = " '";
  bytes[1001] = "\xE2\x99";  // the first two bytes of every music note
  bytes[1002] = " [";
  return Vocabulary(n_vocab, std::move(bytes));
}

// For {a, b, c} this adds a after the empty prefix, b after {a} and c after {a, b}. The full path
// has no successor, so the end follows it. Choices are appended, so several paths can branch from
// one prefix.
Pass& Pass::path(const std::vector<std::int32_t>& tokens, float logit) {
  for (size_t i = 0; i < tokens.size(); ++i) next[{tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(i)}].push_back({tokens[i], logit});
  return *this;
}

// Keeps a reference to the vocabulary, which must outlive the network. There must be at least one
// window, and each needs at least one pass, because lookups clamp to the last one.
ScriptedNetwork::ScriptedNetwork(const Vocabulary& vocabulary, std::vector<Window> windows)
    : vocabulary_(vocabulary), windows_(std::move(windows)) {
  dimensions_.n_vocab = vocabulary.size();
}

void ScriptedNetwork::encode(std::span<const float> mel, std::stop_token) {
  // The encoder halves the time axis, so a window holds two mel frames for each audio context
  // position.
  if (mel.size() != static_cast<size_t>(dimensions_.n_mels) * 2 * dimensions_.n_audio_ctx) throw std::logic_error("not a window");
  ++encodes;
  passes_per_window.push_back(0);
}

void ScriptedNetwork::reset(int batch) {
  sequences_.assign(static_cast<size_t>(batch), {});
  prompt_pending_ = true;
}

const Window& ScriptedNetwork::window() const {
  // Before any encode this is the first window, which lets a search run without audio. After the
  // last scripted window that one repeats.
  return windows_[std::min(static_cast<size_t>(std::max(encodes - 1, 0)), windows_.size() - 1)];
}

std::vector<float> ScriptedNetwork::row_after_sot() const {
  std::vector<float> row(static_cast<size_t>(dimensions_.n_vocab), IMPOSSIBLE);
  // English is set first so that a scripted "en" in the window's languages can replace its 0.
  row[static_cast<size_t>(vocabulary_.language_token("en"))] = 0.0F;
  for (const auto& [token, logit] : window().languages) row[static_cast<size_t>(token)] = logit;
  row[static_cast<size_t>(vocabulary_.no_speech())] = window().no_speech_logit;
  return row;
}

std::vector<float> ScriptedNetwork::row_after(const std::vector<std::int32_t>& generated) const {
  const auto& passes = window().passes;
  // decode has already counted the current pass, so the first pass gives index 0. With three
  // scripted passes, the fourth and later ones use the third.
  const int pass_index = passes_per_window.empty() ? 0 : passes_per_window.back() - 1;
  const Pass& pass = passes[std::min(static_cast<size_t>(std::max(pass_index, 0)), passes.size() - 1)];
  std::vector<float> row(static_cast<size_t>(dimensions_.n_vocab), IMPOSSIBLE);
  const std::vector<Choice>* choices = nullptr;
  // An exact prefix takes precedence over the rule for its length; with neither, the end is the
  // sole possible token.
  if (const auto found = pass.next.find(generated); found != pass.next.end()) {
    choices = &found->second;
  } else if (const auto step = pass.at_step.find(generated.size()); step != pass.at_step.end()) {
    choices = &step->second;
  }
  if (choices == nullptr) {
    row[static_cast<size_t>(vocabulary_.eot())] = 0.0F;
  } else {
    for (const auto& [token, logit] : *choices) row[static_cast<size_t>(token)] = logit;
  }
  return row;
}

std::vector<float> ScriptedNetwork::decode(std::span<const std::int32_t> tokens, int count, std::span<const int> positions,
                                           std::stop_token) {
  // Tokens are laid out sequence after sequence, count of them for each, so count must not be
  // zero.
  const auto batch = static_cast<size_t>(tokens.size()) / static_cast<size_t>(count);
  if (batch != sequences_.size()) throw std::logic_error("the batch is not the network's");
  std::vector<float> result;
  if (prompt_pending_) {
    // The prompt is recorded but not added to the sequences, which is why scripted prefixes start
    // with the first generated token.
    prompt_pending_ = false;
    prompts.emplace_back(tokens.begin(), tokens.end());
    // A one-token prompt doesn't count as a pass and so doesn't advance the script.
    if (tokens.size() > 1 && !passes_per_window.empty()) ++passes_per_window.back();
    for (const int position : positions) {
      std::vector<float> row = tokens[static_cast<size_t>(position)] == vocabulary_.sot() ? row_after_sot()
                                                                                          : std::vector<float>(static_cast<size_t>(dimensions_.n_vocab), IMPOSSIBLE);
      if (position == count - 1) {
        const std::vector<float> first = row_after({});
        // The last prompt position also has to offer the first generated token. Taking the maximum
        // merges the two rows, which matters when start-of-transcript is itself the last token.
        for (size_t v = 0; v < row.size(); ++v) row[v] = std::max(row[v], first[v]);
      }
      result.insert(result.end(), row.begin(), row.end());
    }
    return result;
  }
  for (size_t b = 0; b < batch; ++b) {
    auto& sequence = sequences_[b];
    sequence.insert(sequence.end(), tokens.begin() + static_cast<std::ptrdiff_t>(b) * count,
                    tokens.begin() + static_cast<std::ptrdiff_t>(b + 1) * count);
    if (positions.size() != 1 || positions[0] != count - 1) throw std::logic_error("the script answers the last position only");
    const std::vector<float> row = row_after(sequence);
    result.insert(result.end(), row.begin(), row.end());
  }
  return result;
}

void ScriptedNetwork::reorder(std::span<const int> sources) {
  reorders.emplace_back(sources.begin(), sources.end());
  // A new list is needed because a source may appear several times and the batch may change size:
  // {0, 0} turns one sequence into two. at throws for a source outside the batch.
  std::vector<std::vector<std::int32_t>> reordered;
  for (const int source : sources) reordered.push_back(sequences_.at(static_cast<size_t>(source)));
  sequences_ = std::move(reordered);
}

}  // namespace talvix::whisper::testing
