/*
 * Feeds synthetic blocks of CHUNK_SIZE samples to the spectrum analyser and checks the band table
 * and the level shown in each band. The table's literal bin ranges also explain the tones used
 * later: each tone sits on a whole bin, so the band it must light up is known beforehand. One
 * analyser takes all the tones in turn, so a level carried over from one block to the next would
 * show.
 */
#include "core/audio/spectrum.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace talvix {
namespace {

std::vector<float> sine_at_bin(double bin, double amplitude = 1.0) {
  std::vector<float> block(recorder::CHUNK_SIZE);
  for (int n = 0; n < recorder::CHUNK_SIZE; ++n) {
    block[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * bin * n / recorder::CHUNK_SIZE));
  }
  return block;
}

TEST(SpectrumTest, BandTableRunsLogarithmicallyFromEightyHertzToNyquist) {
  const BandTable bands = spectrum_band_table();
  // The pairs are half-open bin ranges: {7, 8} is bin 7 alone, and {9, 11} is the first listed
  // band of two bins.
  const std::vector<std::pair<int, int>> first(bands.begin(), bands.begin() + 5);
  const std::vector<std::pair<int, int>> last(bands.end() - 4, bands.end());
  EXPECT_EQ(first, (std::vector<std::pair<int, int>>{{5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 11}}));
  EXPECT_EQ(last, (std::vector<std::pair<int, int>>{{277, 323}, {323, 377}, {377, 439}, {439, 512}}));
  for (std::size_t i = 1; i < bands.size(); ++i) {
    EXPECT_EQ(bands[i].first, bands[i - 1].second) << "bands must tile the range, band " << i;
  }
}

// A Hann window spreads a bin-centred tone as 1/4, 1/2, 1/4 of N over three bins, so a
// one-bin band shows N/4 = 256 and a wide band the three bins' mean.
TEST(SpectrumTest, ToneLandsInItsBandUnscaled) {
  struct Case {
    double bin;
    double amplitude;
    int band;
    double expected;
  };
  // Bin 7 is the whole of band 2. Band 29 covers bins 439 to 511, 73 of them, and the tone at 475
  // adds 128 + 256 + 128 = 512 to their sum, hence the mean 512 / 73, about 7.
  const Case cases[] = {{7, 1.0, 2, 256.0}, {7, 0.5, 2, 128.0}, {475, 1.0, 29, 512.0 / 73}};
  SpectrumAnalyser analyser;
  for (const Case& tone : cases) {
    SCOPED_TRACE(::testing::Message() << "bin " << tone.bin << ", amplitude " << tone.amplitude);
    const SpectrumFrame frame = analyser.analyse(sine_at_bin(tone.bin, tone.amplitude).data());
    EXPECT_NEAR(frame[tone.band], tone.expected, tone.expected * 0.02);
    for (int i = 0; i < recorder::N_BARS; ++i) {
      EXPECT_GE(frame[i], 0.0F);
      // Direct neighbours are exempt because the window's side bins fall there: a tone at bin 7
      // also fills bins 6 and 8, which are bands 1 and 3.
      if (std::abs(i - tone.band) > 1) {
        EXPECT_LT(frame[i], tone.expected * 0.02) << "band " << i;
      }
    }
  }
}

TEST(SpectrumTest, SilenceGivesZeroEverywhere) {
  SpectrumAnalyser analyser;
  const std::vector<float> silence(recorder::CHUNK_SIZE, 0.0F);
  const SpectrumFrame frame = analyser.analyse(silence.data());
  for (float value : frame) EXPECT_EQ(value, 0.0F);
}

}  // namespace
}  // namespace talvix
