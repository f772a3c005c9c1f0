#include "core/speech/decoding/search.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/speech/decoding/log_sum_exp.h"

namespace talvix::whisper {
namespace {

struct Hypothesis {
  std::vector<std::int32_t> tokens;
  double logprob = 0.0;
};

// A sequence's logits after the rules, with the softmax's normaliser: a token's log-probability
// is its logit minus the normaliser. Only the few tokens a step looks at need it, so the row is
// never rewritten as log-probabilities.
struct ScoredRow {
  std::span<const float> logits;
  float normaliser;  // minus infinity when the rules leave nothing possible

  float log_prob(std::int32_t token) const {
    return std::isinf(normaliser) ? normaliser : logits[static_cast<size_t>(token)] - normaliser;
  }
};

ScoredRow scored(std::span<const float> logits) { return {logits, static_cast<float>(log_sum_exp(logits))}; }

// The `count` most likely tokens of a row, likeliest first (ties: the lower id first). Tokens
// are compared by their log-probabilities, which rounding may tie where the logits differ. Once
// `count` are found, a stretch whose largest logit is no better than the last of them is passed
// over whole (a smaller logit never has the larger log-probability): nearly all of a vocabulary is.
std::vector<std::int32_t> likeliest(const ScoredRow& row, size_t count) {
  constexpr size_t STRETCH = 256;
  const auto& logits = row.logits;
  std::vector<std::int32_t> best;
  best.reserve(count + 1);
  const auto better = [&](std::int32_t a, std::int32_t b) {
    const float pa = row.log_prob(a), pb = row.log_prob(b);
    return pa > pb || (pa == pb && a < b);
  };
  for (size_t from = 0; from < logits.size(); from += STRETCH) {
    const auto stretch = logits.subspan(from, std::min(STRETCH, logits.size() - from));
    if (best.size() == count && !(largest(stretch) > logits[static_cast<size_t>(best.back())])) continue;
    for (size_t t = from; t < from + stretch.size(); ++t) {
      const auto token = static_cast<std::int32_t>(t);
      if (best.size() == count && !(row.log_prob(token) > row.log_prob(best.back()))) continue;
      best.insert(std::upper_bound(best.begin(), best.end(), token, better), token);
      if (best.size() > count) best.pop_back();
    }
  }
  return best;
}

// CTranslate2 divides by the length without the end token; faster-whisper's average counts it.
SearchResult best(const std::vector<Hypothesis>& finished, float length_penalty, double no_speech_prob) {
  const auto score = [&](const Hypothesis& h) {
    return h.logprob / std::pow(static_cast<double>(h.tokens.size()), static_cast<double>(length_penalty));
  };
  const auto winner =
      std::max_element(finished.begin(), finished.end(), [&](const auto& a, const auto& b) { return score(a) < score(b); });
  return {winner->tokens, score(*winner), winner->logprob / static_cast<double>(winner->tokens.size() + 1),
          no_speech_prob};
}

class Pass {
 public:
  Pass(Network& network, const Vocabulary& vocabulary, const LogitRules& rules, std::stop_token stop)
      : network_(network), vocabulary_(vocabulary), rules_(rules), stop_(std::move(stop)),
        n_vocab_(static_cast<size_t>(network.dimensions().n_vocab)) {
    if (network.dimensions().n_vocab != vocabulary.size()) {
      throw std::invalid_argument("the network's vocabulary is not the vocabulary's size");
    }
  }

  // Runs the prompt at batch 1: the logits after its last token, and the no-speech probability
  // from those after <|startoftranscript|> (before any rule touches them).
  std::vector<float> prompt(std::span<const std::int32_t> prompt, double* no_speech_prob) {
    const auto sot = std::find(prompt.begin(), prompt.end(), vocabulary_.sot());
    if (sot == prompt.end()) throw std::invalid_argument("the prompt has no <|startoftranscript|>");
    network_.reset(1);
    const int positions[] = {static_cast<int>(sot - prompt.begin()), static_cast<int>(prompt.size()) - 1};
    std::vector<float> logits = network_.decode(prompt, static_cast<int>(prompt.size()), positions, stop_);
    const ScoredRow at_sot = scored({logits.data(), n_vocab_});
    *no_speech_prob = std::exp(static_cast<double>(at_sot.log_prob(vocabulary_.no_speech())));
    logits.erase(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(n_vocab_));
    return logits;
  }

  // A sequence's logits with the rules applied.
  ScoredRow log_probs(std::vector<float>& rows, size_t row, const Hypothesis& so_far) const {
    std::span<float> logits(rows.data() + row * n_vocab_, n_vocab_);
    rules_.apply(logits, so_far.tokens);
    return scored(logits);
  }

  // Each sequence in `sources` continued by one token: the next step's logits.
  std::vector<float> step(std::span<const int> sources, std::span<const std::int32_t> tokens) {
    network_.reorder(sources);
    const int positions[] = {0};
    return network_.decode(tokens, 1, positions, stop_);
  }

  // The prompt's sequence becomes `count` copies.
  void fan_out(size_t count) { network_.reorder(std::vector<int>(count, 0)); }

  size_t n_vocab() const { return n_vocab_; }

 private:
  Network& network_;
  const Vocabulary& vocabulary_;
  const LogitRules& rules_;
  std::stop_token stop_;
  size_t n_vocab_;
};

struct Candidate {
  double logprob;
  int beam;
  std::int32_t token;
};

// CTranslate2's beam search: each step keeps the 2 × beam best continuations; those of the
// first `beam` that end are set aside as finished and replaced by the best unfinished ones
// from the rest. It stops once round(beam × patience) hypotheses finished, or at the length limit.
SearchResult beam_search(Pass& pass, std::vector<float> rows, int max_steps, double no_speech_prob, int eot,
                         const SearchOptions& options) {
  const auto beam_size = static_cast<size_t>(options.beam_size);
  const auto enough = static_cast<size_t>(std::lround(static_cast<float>(options.beam_size) * options.patience));
  std::vector<Hypothesis> beams(1), finished;
  for (int step = 0; step < max_steps; ++step) {
    const bool last_step = step + 1 == max_steps;
    std::vector<Candidate> candidates;
    for (size_t b = 0; b < beams.size(); ++b) {
      const ScoredRow row = pass.log_probs(rows, b, beams[b]);
      for (const std::int32_t token : likeliest(row, 2 * beam_size)) {
        const float log_prob = row.log_prob(token);
        if (std::isinf(log_prob)) break;
        candidates.push_back({beams[b].logprob + log_prob, static_cast<int>(b), token});
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& c) { return a.logprob > c.logprob; });
    candidates.resize(std::min(candidates.size(), 2 * beam_size));

    std::vector<Hypothesis> next;
    std::vector<int> sources;
    std::vector<std::int32_t> tokens;
    size_t spare = beam_size;
    for (size_t k = 0; k < std::min(beam_size, candidates.size()); ++k) {
      size_t chosen = k;
      const Candidate& c = candidates[k];
      if (c.token == eot || last_step) {
        Hypothesis done = beams[static_cast<size_t>(c.beam)];
        if (c.token != eot) done.tokens.push_back(c.token);
        done.logprob = c.logprob;
        finished.push_back(std::move(done));
        while (spare < candidates.size() && candidates[spare].token == eot) ++spare;
        // CTranslate2 would go on with the finished beam; with real logits a spare is always there.
        if (spare >= candidates.size()) continue;
        chosen = spare++;
      }
      const Candidate& kept = candidates[chosen];
      Hypothesis continued = beams[static_cast<size_t>(kept.beam)];
      continued.tokens.push_back(kept.token);
      continued.logprob = kept.logprob;
      next.push_back(std::move(continued));
      sources.push_back(kept.beam);
      tokens.push_back(kept.token);
    }
    if (last_step || finished.size() >= enough || next.empty()) break;
    beams = std::move(next);
    rows = pass.step(sources, tokens);
  }
  if (finished.empty()) throw std::runtime_error("the beam search finished no hypothesis");
  return best(finished, options.length_penalty, no_speech_prob);
}

// CTranslate2's sampling for best_of: independent sequences, each token drawn from the
// softmax of log-probabilities / temperature; a sequence's score sums the untempered ones.
SearchResult sample(Pass& pass, std::vector<float> first, int max_steps, double no_speech_prob, int eot,
                    float temperature, const SearchOptions& options, std::mt19937& random) {
  const auto count = static_cast<size_t>(options.best_of);
  std::vector<float> rows;
  for (size_t i = 0; i < count; ++i) rows.insert(rows.end(), first.begin(), first.end());
  pass.fan_out(count);
  std::vector<Hypothesis> alive(count), finished;
  std::vector<double> weights(pass.n_vocab());
  for (int step = 0; step < max_steps && !alive.empty(); ++step) {
    const bool last_step = step + 1 == max_steps;
    std::vector<Hypothesis> next;
    std::vector<int> sources;
    std::vector<std::int32_t> tokens;
    for (size_t i = 0; i < alive.size(); ++i) {
      const ScoredRow row = pass.log_probs(rows, i, alive[i]);
      for (size_t t = 0; t < weights.size(); ++t) {
        weights[t] = std::exp(static_cast<double>(row.log_prob(static_cast<std::int32_t>(t))) / temperature);
      }
      const auto token = static_cast<std::int32_t>(std::discrete_distribution<size_t>(weights.begin(), weights.end())(random));
      Hypothesis& h = alive[i];
      h.logprob += row.log_prob(token);
      if (token != eot) h.tokens.push_back(token);
      if (token == eot || last_step) {
        finished.push_back(std::move(h));
      } else {
        next.push_back(std::move(h));
        sources.push_back(static_cast<int>(i));
        tokens.push_back(token);
      }
    }
    alive = std::move(next);
    if (!alive.empty() && !last_step) rows = pass.step(sources, tokens);
  }
  return best(finished, options.length_penalty, no_speech_prob);
}

}  // namespace

SearchResult search(Network& network, const Vocabulary& vocabulary, std::span<const std::int32_t> prompt,
                    const LogitRules& rules, float temperature, const SearchOptions& options, std::mt19937& random,
                    std::stop_token stop) {
  Pass pass(network, vocabulary, rules, std::move(stop));
  // CTranslate2 feeds all but the prompt's last token first, then decodes at most half the
  // context, within what the context has left.
  const int max_steps = std::min(options.max_length / 2, options.max_length - (static_cast<int>(prompt.size()) - 1));
  if (max_steps <= 0) throw std::invalid_argument("the prompt leaves no room to decode");
  double no_speech_prob = 0.0;
  std::vector<float> first = pass.prompt(prompt, &no_speech_prob);
  if (temperature > 0.0F) {
    return sample(pass, std::move(first), max_steps, no_speech_prob, vocabulary.eot(), temperature, options, random);
  }
  return beam_search(pass, std::move(first), max_steps, no_speech_prob, vocabulary.eot(), options);
}

}  // namespace talvix::whisper
