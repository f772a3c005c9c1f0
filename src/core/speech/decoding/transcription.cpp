/*
 * Turns a recording's samples into timed text by sliding a window over its mel frames. For each
 * window, transcribe() encodes the audio, builds a prompt from the text kept so far, has
 * decode_with_fallback() search it at one temperature after another, and cuts the winning tokens
 * into segments. The segments' tokens feed the next prompt, and the split decides where the next
 * window begins, so windows must run in order. The network holds the encoded window between calls:
 * encode() has to precede detect_language() and any decoding, while retries at other temperatures
 * reuse the same encoding.
 */
#include "core/speech/decoding/transcription.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include <zlib.h>

#include "core/base/text_units.h"
#include "core/speech/decoding/log_mel.h"
#include "core/speech/decoding/logit_rules.h"
#include "core/speech/decoding/segment_split.h"
#include "core/speech/speech_model.h"

namespace talvix::whisper {
namespace {

// faster-whisper's suppress_tokens=[-1]: the non-speech symbols and the task tokens.
std::vector<int> suppressed_tokens(const Vocabulary& vocabulary) {
  std::vector<int> tokens = vocabulary.non_speech_tokens();
  tokens.insert(tokens.end(), {vocabulary.transcribe(), vocabulary.translate(), vocabulary.sot(), vocabulary.sot_prev(),
                               vocabulary.sot_lm(), vocabulary.no_speech()});
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

// The temperature can differ from the one the result was decoded at: the fallback overwrites it
// when no attempt passes.
struct Attempt {
  SearchResult result;
  float temperature = 0.0F;
  double compression_ratio = 0.0;
};

// Decodes at rising temperatures until the text is neither repetitive nor unlikely (or the
// window is likely silent anyway); when none passes, keeps the likeliest of those that were
// not repetitive (of all, when every one was), reported at the last temperature tried.
Attempt decode_with_fallback(Network& network, const Vocabulary& vocabulary, std::span<const std::int32_t> prompt,
                             const LogitRules& rules, const Options& options, std::mt19937& random,
                             const std::stop_token& stop) {
  std::vector<Attempt> all, not_repetitive;
  for (const float temperature : options.temperatures) {
    Attempt attempt{search(network, vocabulary, prompt, rules, temperature, options.search, random, stop), temperature};
    const std::string text = vocabulary.text(attempt.result.tokens);
    // Timestamp tokens have no bytes in the vocabulary, so they add nothing to the text measured
    // here.
    attempt.compression_ratio = compression_ratio(std::string(text_units::trimmed(text)));
    all.push_back(attempt);
    const bool repetitive = attempt.compression_ratio > options.compression_ratio_threshold;
    if (!repetitive) not_repetitive.push_back(attempt);
    const bool unlikely = attempt.result.avg_logprob < options.log_prob_threshold;
    // A silent verdict ends the retries even for repetitive text, since transcribe() then skips
    // the window. With the defaults, a no-speech probability of 0.7 and an average of -1.2 return
    // at the first temperature.
    const bool silent = attempt.result.no_speech_prob > options.no_speech_threshold && unlikely;
    if (silent || (!repetitive && !unlikely)) return attempt;
  }
  if (all.empty()) throw std::invalid_argument("no temperature to decode at");
  const auto& pool = not_repetitive.empty() ? all : not_repetitive;
  // On a tie max_element keeps the first, which is the attempt tried earlier.
  Attempt kept = *std::max_element(pool.begin(), pool.end(), [](const Attempt& a, const Attempt& b) {
    return a.result.avg_logprob < b.result.avg_logprob;
  });
  // This value decides whether the text prompts the next window: with the defaults it becomes 1.0,
  // above the 0.5 limit, so the text is left out even if the kept attempt was decoded at 0.
  kept.temperature = options.temperatures.back();
  return kept;
}

// The previous text (its last tokens, up to half the context) after <|startofprev|>, then the
// start-of-transcript sequence.
std::vector<std::int32_t> prompt_for(const Vocabulary& vocabulary, std::span<const std::int32_t> previous,
                                     std::span<const std::int32_t> sot_sequence, const Options& options) {
  std::vector<std::int32_t> prompt;
  if (!previous.empty()) {
    prompt.push_back(vocabulary.sot_prev());
    // With a max_length of 448 at most 223 old tokens stay. With <|startofprev|> and a three-token
    // start sequence the prompt is 227 long, which leaves search() min(224, 448 - 226) = 222
    // steps.
    const size_t kept = std::min(previous.size(), static_cast<size_t>(options.search.max_length / 2 - 1));
    prompt.insert(prompt.end(), previous.end() - static_cast<std::ptrdiff_t>(kept), previous.end());
  }
  prompt.insert(prompt.end(), sot_sequence.begin(), sot_sequence.end());
  if (options.without_timestamps) prompt.push_back(vocabulary.no_timestamps());
  return prompt;
}

}  // namespace

double compression_ratio(const std::string& text) {
  // compressBound() gives the worst case, so the buffer cannot be too small; compress2() then
  // overwrites size with the real length. Empty text still compresses to a few bytes, so its ratio
  // is 0, not a division by zero.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> compressed(size);
  if (compress2(compressed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib could not compress the text");
  }
  return static_cast<double>(text.size()) / static_cast<double>(size);
}

std::pair<std::string, double> detect_language(Network& network, const Vocabulary& vocabulary, std::stop_token stop) {
  network.reset(1);
  const std::int32_t sot[] = {vocabulary.sot()};
  const int positions[] = {0};
  const std::vector<float> logits = network.decode(sot, 1, positions, std::move(stop));
  // Language tokens follow <|startoftranscript|> directly, in the order language_token() counts
  // them, and the single row of logits is indexed by token id.
  const auto first = logits.begin() + vocabulary.sot() + 1;
  const auto languages = std::span(first, first + vocabulary.language_count());
  const auto best = std::max_element(languages.begin(), languages.end());
  // A softmax over the languages alone, taken relative to the best logit so that no exponent is
  // above 0 and exp() cannot overflow. Logits 2, 1 and 0 sum to 1 + 0.37 + 0.14 = 1.50, a
  // probability of about 0.67.
  double sum = 0.0;
  for (const float logit : languages) sum += std::exp(static_cast<double>(logit) - *best);
  return {vocabulary.language_code(vocabulary.sot() + 1 + static_cast<int>(best - languages.begin())), 1.0 / sum};
}

Transcription transcribe(Network& network, const Vocabulary& vocabulary, std::span<const float> audio,
                         const std::optional<std::string>& language, bool translate, const Options& options,
                         std::stop_token stop) {
  if (language) vocabulary.language_token(*language);  // throws for a code the model lacks
  const LogMel mel = log_mel(audio, network.dimensions().n_mels);
  const int content_frames = mel.frames - 1;

  Transcription transcription;
  // Detection sees the first 30 s of every frame; decoding leaves out the last frame, so the
  // first window's encoding serves both only when the recording fills it.
  bool first_window_encoded = false;
  if (!vocabulary.multilingual()) {
    transcription.language = "en";
  } else if (language) {
    transcription.language = *language;
  } else {
    network.encode(mel.window(0, WINDOW_FRAMES), stop);
    std::tie(transcription.language, transcription.language_probability) = detect_language(network, vocabulary, stop);
    first_window_encoded = content_frames >= WINDOW_FRAMES;
  }

  std::vector<std::int32_t> sot_sequence = {vocabulary.sot()};
  // English-only models get the start token alone, so translate has no effect on them.
  if (vocabulary.multilingual()) {
    sot_sequence.push_back(vocabulary.language_token(transcription.language));
    sot_sequence.push_back(translate ? vocabulary.translate() : vocabulary.transcribe());
  }
  // The timestamp flag must mirror prompt_for(), which adds <|notimestamps|> in the opposite case.
  // The last argument counts timestamp steps: 1.0 s / 0.02 s = 50.
  const LogitRules rules(vocabulary, suppressed_tokens(vocabulary), options.suppress_blank, !options.without_timestamps,
                         static_cast<int>(std::lround(options.max_initial_timestamp / SECONDS_PER_TIMESTAMP)));
  std::mt19937 random(options.seed);

  std::vector<std::int32_t> all_tokens;
  // Index into all_tokens where the text allowed in the next prompt begins; moving it forward
  // forgets older text without erasing it.
  size_t prompt_reset_since = 0;
  int seek = 0;
  while (seek < content_frames) {
    if (stop.stop_requested()) throw TranscriptionStopped();
    const int size = std::min(WINDOW_FRAMES, content_frames - seek);
    if (seek > 0 || !first_window_encoded) network.encode(mel.window(seek, size), stop);

    const auto prompt = prompt_for(vocabulary, std::span(all_tokens).subspan(prompt_reset_since), sot_sequence, options);
    const Attempt attempt = decode_with_fallback(network, vocabulary, prompt, rules, options, random, stop);
    const SearchResult& result = attempt.result;
    // Skipping also bypasses the prompt reset below, so earlier text still prompts the window
    // after a silent one.
    if (result.no_speech_prob > options.no_speech_threshold && !(result.avg_logprob > options.log_prob_threshold)) {
      seek += size;
      continue;
    }

    // For a window at frame 3000 whose last adjacent timestamps begin with step 1250 (25.00 s),
    // the last segment ends at 55.00 s and the next window starts at frame 5500.
    const WindowSplit split = split_at_timestamps(result.tokens, vocabulary.timestamp_begin(), seek, size);
    for (const auto& piece : split.segments) {
      std::string text(text_units::trimmed(vocabulary.text(piece.tokens)));
      // Dropped pieces stay out of all_tokens too, so they never reach a later prompt.
      if (piece.start == piece.end || text.empty()) continue;
      all_tokens.insert(all_tokens.end(), piece.tokens.begin(), piece.tokens.end());
      transcription.segments.push_back({piece.start, piece.end, std::move(text), piece.tokens, attempt.temperature,
                                        result.avg_logprob, attempt.compression_ratio, result.no_speech_prob});
    }
    // A window whose only complete segment ends at 0.00 would be decoded again and again.
    seek = split.next_seek > seek ? split.next_seek : seek + size;

    // Runs after this window's tokens were appended, so they are forgotten along with the older
    // ones.
    if (!options.condition_on_previous_text || attempt.temperature > options.prompt_reset_on_temperature) {
      prompt_reset_since = all_tokens.size();
    }
  }
  return transcription;
}

}  // namespace talvix::whisper
