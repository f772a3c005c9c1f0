// Capture through the real PortAudio stack from the virtual microphone (tests/audio/virtual_mic),
// which plays a spoken sentence in a loop while these tests run.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <numeric>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/audio/recorder.h"
#include "core/audio/spectrum.h"

namespace talvix {
namespace {

// Width in hertz of one spectrum bin of a CHUNK_SIZE block. The voice check multiplies a band's
// first bin by it to get the band's lower edge. The cast keeps the fraction an integer division
// would drop.
constexpr double BIN_HZ = static_cast<double>(recorder::SAMPLE_RATE) / recorder::CHUNK_SIZE;

class VirtualMicTest : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test. The unplug test builds a std::string from the same
  // variable, which must not be null there.
  static void SetUpTestSuite() {
    if (std::getenv("VIRTUAL_MIC_SINK") == nullptr) GTEST_FAIL() << "run me through tests/audio/virtual_mic run";
  }
};

TEST_F(VirtualMicTest, TheDefaultInputIsListedAndUsable) {
  const auto device = recorder::get_default_input_device();
  ASSERT_TRUE(device.has_value());
  EXPECT_TRUE(device->is_default);
  EXPECT_GE(device->max_input_channels, 1);
  EXPECT_EQ(recorder::validate_input_device(std::nullopt), std::make_pair(true, std::string("Microphone is available.")));
  EXPECT_EQ(recorder::validate_input_device(device->id).first, true);
}

TEST_F(VirtualMicTest, TestClipHearsTheSpeaker) {
  const MicTestResult result = recorder::record_test_clip(std::nullopt);
  EXPECT_TRUE(result.ok) << result.message;
  // An input that opens but delivers pure silence peaks at 0 and fails here.
  EXPECT_GT(result.peak_level, 0.01);
  EXPECT_EQ(result.message, "Microphone is working.");
}

TEST_F(VirtualMicTest, TheLibrarysRefusalsCarryTheirKind) {
  using Kind = audio::AudioError::Kind;
  struct Case {
    const char* what;
    std::function<void(audio::AudioBackend&)> ask;
    Kind kind;
  };
  const Case cases[] = {
      {"a device index that nothing has",
       [](audio::AudioBackend& backend) { backend.open_input(9999, 1, 16000, 1024); }, Kind::InvalidDevice},
      {"more channels than any microphone",
       [](audio::AudioBackend& backend) { backend.check_input_format(std::nullopt, 1000, 16000); },
       Kind::UnsupportedFormat},
  };
  // Returning without a throw reaches ADD_FAILURE. Only AudioError is caught, so another exception
  // type escapes the loop and GoogleTest fails the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.ask(*audio::portaudio_backend());
      ADD_FAILURE() << "expected an AudioError";
    } catch (const audio::AudioError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
    }
  }
}

TEST_F(VirtualMicTest, AStoppedReadReturnsWithTheBuffersThatCame) {
  const auto stream = audio::portaudio_backend()->open_input(std::nullopt, 1, recorder::SAMPLE_RATE, 256);
  std::vector<float> second(recorder::SAMPLE_RATE);
  std::stop_source stop;
  // The read blocks, so it needs its own thread. Without std::launch::async it could be deferred
  // until get(), after the stop was already requested.
  auto read = std::async(std::launch::async,
                         [&] { return stream->read(second.data(), recorder::SAMPLE_RATE, stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.request_stop();
  const audio::InputStream::Read done = read.get();
  EXPECT_GT(done.frames, 0);
  EXPECT_LT(done.frames, recorder::SAMPLE_RATE) << "the read went on after the stop";
  // A stop falls between device buffers and never splits one. At 16000 Hz, 300 ms is 4800 frames,
  // so about 18 buffers, or 4608 frames, are expected.
  EXPECT_EQ(done.frames % 256, 0);
}

TEST_F(VirtualMicTest, ARecordingOfThreeSecondsHoldsSpeech) {
  Recorder recorder;
  recorder.start();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::vector<float> samples = recorder.stop();
  std::vector<SpectrumFrame> frames;
  // Drained only after stop(). Items may be empty, and those carry no frame to average.
  for (const auto& item : recorder.amplitude_queue()->take_all()) {
    if (item) frames.push_back(*item);
  }

  // Whole blocks, then what came of the block under way at the stop, in whole device buffers.
  EXPECT_EQ(samples.size() % recorder::DEVICE_BUFFER_FRAMES, 0U);
  // Half a second of slack either way, 40000 to 56000 samples, for the device's start and the
  // sleep's inaccuracy.
  EXPECT_NEAR(static_cast<double>(samples.size()), 48000.0, 8000.0);
  // The integer division drops the unfinished last block, which has no spectrum frame.
  EXPECT_EQ(frames.size(), samples.size() / recorder::CHUNK_SIZE) << "one spectrum frame per whole block";

  std::array<double, recorder::N_BARS> mean{};
  for (const auto& frame : frames) {
    for (int i = 0; i < recorder::N_BARS; ++i) mean[i] += frame[i] / frames.size();
  }
  // A voice lives between about 100 Hz and 4 kHz; the bands above stay nearly empty.
  const BandTable bands = spectrum_band_table();
  double speech = 0.0;
  double total = 0.0;
  for (int i = 0; i < recorder::N_BARS; ++i) {
    // A band counts by its lower edge alone: one starting just under 4 kHz counts whole, one
    // starting under 100 Hz not at all.
    const double low_hz = bands[i].first * BIN_HZ;
    total += mean[i];
    if (low_hz >= 100.0 && low_hz < 4000.0) speech += mean[i];
  }
  // Strictly greater, so silence or no frames at all (0 > 0) fails too.
  EXPECT_GT(speech, 0.8 * total);
}

// Separate run (its own server): the sink behind the default source is removed while
// recording, as when a USB microphone is pulled out.
TEST_F(VirtualMicTest, UnpluggedMidRecordingGivesNoMicrophoneErrorThenRecoversOnReplug) {
  Recorder recorder;
  recorder.start();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(std::system("pactl unload-module module-null-sink"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the read fails at once
  // start() returned long ago, so the capture's failure can only reach the caller here.
  EXPECT_THROW(recorder.stop(), NoMicrophoneError);

  const std::string sink = std::getenv("VIRTUAL_MIC_SINK");
  ASSERT_EQ(std::system(("pactl load-module module-null-sink sink_name=" + sink + " rate=16000 channels=1 >/dev/null")
                            .c_str()),
            0);
  // The recorder names no device, so the recreated sink's monitor must be the default source
  // before the next start().
  ASSERT_EQ(std::system(("pactl set-default-source " + sink + ".monitor").c_str()), 0);
  // The same Recorder is used again on purpose: a failed recording must leave it able to start.
  recorder.start();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(recorder.stop().empty());
}

}  // namespace
}  // namespace talvix
