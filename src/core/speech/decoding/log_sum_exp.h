#pragma once
// log Σ e^x over a row of logits, the normaliser of a softmax, and the row's largest value. A beam
// search needs them for every beam at every step, over the whole vocabulary (52,000 tokens), so
// they are computed in lanes the compiler turns into vector instructions, with an exponential of
// its own: the C library's is called one value at a time and was the largest part of a decoding
// step after the network.

#include <span>

namespace talvix::whisper {

// The largest of `values`; minus infinity when there are none.
float largest(std::span<const float> values);

// log Σ e^x over `values`; minus infinity when there are none, or all are minus infinity.
// Within 1e-6 of the exact value (each exponential within 2e-7, summed in double precision).
double log_sum_exp(std::span<const float> values);

}  // namespace talvix::whisper
