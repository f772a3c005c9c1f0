#include "core/speech/decoding/log_sum_exp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace talvix::whisper {
namespace {

// Four values at a time in the compiler's vector types (GCC's and Clang's): one register of
// every x86-64 and ARM processor, at every optimisation level.
constexpr std::size_t LANES = 4;
using Floats = float __attribute__((vector_size(LANES * sizeof(float))));
using Ints = std::int32_t __attribute__((vector_size(LANES * sizeof(std::int32_t))));
// Two doubles: the widest vector of doubles every x86-64 processor has a register for (a wider
// one would live on the stack).
using Doubles = double __attribute__((vector_size(2 * sizeof(double))));

constexpr float NONE = -std::numeric_limits<float>::infinity();

Floats load(const float* from) {
  Floats values;
  std::memcpy(&values, from, sizeof values);
  return values;
}

// e^x for x ≤ 0: x = n·ln 2 + r with |r| ≤ ln 2 / 2, e^r from Cephes' single-precision
// polynomial, 2^n written into the exponent. Below -87, where e^x leaves the normal floats, it
// gives e^-87: next to the row's largest term, 1, that is nothing.
[[gnu::always_inline]] inline Floats exp_of_non_positive(Floats x) {
  const Floats lowest = Floats{} - 87.0f;
  x = x < lowest ? lowest : x;
  // x · log2(e) rounded to the nearest integer: truncation rounds a negative number up.
  const Ints n = __builtin_convertvector(x * 1.44269504088896341f - 0.5f, Ints);
  const Floats whole = __builtin_convertvector(n, Floats);
  const Floats r = (x - whole * 0.693359375f) + whole * 2.12194440e-4f;  // ln 2 in two parts
  Floats p = Floats{} + 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const Ints two_to_the_n = (n + 127) << 23;
  Floats scale;
  std::memcpy(&scale, &two_to_the_n, sizeof scale);
  return (p * r * r + r + 1.0f) * scale;
}

// e^x of four values added to two sums of two.
[[gnu::always_inline]] inline void add_exp(Floats x, Doubles& low, Doubles& high) {
  const Floats e = exp_of_non_positive(x);
  low += __builtin_convertvector(__builtin_shufflevector(e, e, 0, 1), Doubles);
  high += __builtin_convertvector(__builtin_shufflevector(e, e, 2, 3), Doubles);
}

}  // namespace

float largest(std::span<const float> values) {
  const std::size_t whole_lanes = values.size() / LANES * LANES;
  Floats lane_tops = Floats{} + NONE;
  for (std::size_t i = 0; i < whole_lanes; i += LANES) {
    const Floats v = load(values.data() + i);
    lane_tops = v > lane_tops ? v : lane_tops;
  }
  float top = NONE;
  for (std::size_t j = 0; j < LANES; ++j) top = lane_tops[j] > top ? lane_tops[j] : top;
  for (std::size_t i = whole_lanes; i < values.size(); ++i) top = values[i] > top ? values[i] : top;
  return top;
}

double log_sum_exp(std::span<const float> values) {
  const std::size_t whole_lanes = values.size() / LANES * LANES;
  const float top = largest(values);
  if (!std::isfinite(top)) return top;  // nothing possible (or a value that is not a number)

  // The values past the last whole lane, padded with minus infinity (whose term is nothing).
  Floats tail = Floats{} + NONE;
  std::memcpy(&tail, values.data() + whole_lanes, (values.size() - whole_lanes) * sizeof(float));
  Doubles low{}, high{};
  add_exp(tail - top, low, high);
  for (std::size_t i = 0; i < whole_lanes; i += LANES) add_exp(load(values.data() + i) - top, low, high);
  // Lane by lane, as four sums of one lane each would add up: a different order moves the
  // normaliser by a unit in the last place now and then, enough to turn a beam search's near tie.
  return top + std::log(((low[0] + low[1]) + high[0]) + high[1]);
}

}  // namespace talvix::whisper
