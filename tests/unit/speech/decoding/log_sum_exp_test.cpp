/*
 * Compares log_sum_exp and largest with plain reference calculations. The rows are chosen for
 * their lengths, masked entries and extreme spreads, where a calculation done several values at a
 * time could go wrong. Input without a possible value is tested apart, as its result is an
 * infinity.
 */
#include "core/speech/decoding/log_sum_exp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace talvix::whisper {
namespace {

constexpr float NONE = -std::numeric_limits<float>::infinity();

// Taking the largest value out first keeps the exponents at or below zero, so the sum can't
// overflow and has at least one term equal to 1.
double exact(const std::vector<float>& values) {
  double top = NONE;
  for (const float v : values) top = std::max(top, static_cast<double>(v));
  // With nothing but minus infinity, or no values, the subtraction below would give NaN or the sum
  // would be empty.
  if (std::isinf(top)) return top;
  double sum = 0.0;
  for (const float v : values) sum += std::exp(static_cast<double>(v) - top);
  return top + std::log(sum);
}

TEST(LogSumExp, MatchesTheExactValuesOverRowsLikeAVocabularysLogits) {
  std::mt19937 random(5);
  std::normal_distribution<float> spread(0.0f, 4.0f);
  std::vector<float> vocabulary(51865);
  for (float& v : vocabulary) v = spread(random);
  std::vector<float> masked = vocabulary;  // the rules forbid most tokens, the top among them
  for (std::size_t i = 0; i < masked.size(); ++i) {
    // Leaves indices 3, 10, 17 and so on, 7409 values in all.
    if (i % 7 != 3) masked[i] = NONE;
  }
  std::vector<float> far_apart(100, -200.0f);  // all but one far below the top, some beyond e^-87
  // The others are 230 below this top, and e^-230 is too small for a float, so the exact result is
  // 30 to within the tolerance.
  far_apart[42] = 30.0f;
  far_apart[77] = -40.0f;

  struct Case {
    const char* name;
    std::vector<float> values;
  };
  // The lengths 51865, 33 and 5 each leave one value over after whole lanes of four, which tests
  // the handling of the tail. The 33 ties must give 2 + ln(33), about 5.5.
  const Case cases[] = {
      {"a vocabulary", vocabulary},
      {"a masked vocabulary", masked},
      {"values far apart", far_apart},
      {"fewer values than a lane", {1.5f, -2.0f, 0.25f}},
      {"one value", {-3.0f}},
      {"ties", std::vector<float>(33, 2.0f)},
      {"the largest past the last whole lane", {1.0f, 2.0f, 3.0f, 4.0f, 9.0f}},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(log_sum_exp(c.values), exact(c.values), 1e-6) << c.name;
    // Exact equality is right here, because the largest value is picked rather than computed.
    EXPECT_EQ(largest(c.values), *std::max_element(c.values.begin(), c.values.end())) << c.name;
  }
}

TEST(LogSumExp, NothingPossibleIsMinusInfinity) {
  EXPECT_EQ(log_sum_exp({}), NONE);
  EXPECT_EQ(largest({}), NONE);
  // Subtracting the top from itself would give NaN here, and NaN would fail this comparison.
  EXPECT_EQ(log_sum_exp(std::vector<float>(40, NONE)), NONE);
}

}  // namespace
}  // namespace talvix::whisper
