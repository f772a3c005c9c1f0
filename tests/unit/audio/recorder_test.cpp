#include "core/audio/recorder.h"

#include <cmath>
#include <future>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "fake_audio_backend.h"
#include "test_support.h"

namespace talvix {
namespace {

using testing::FakeAudioBackend;
using testing::LogCapture;

// The device's reads that make one block.
constexpr int READS_PER_BLOCK = recorder::CHUNK_SIZE / recorder::DEVICE_BUFFER_FRAMES;

// The reads give a full-scale tone at FFT bin 7, which lands in band 2 alone: read `index`
// continues the reads before it, and each block starts at the tone's zero.
bool tone_at_bin_7(int index, float* out, int frames) {
  for (int n = 0; n < frames; ++n) {
    const int at = index * frames + n;
    out[n] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 7 * at / recorder::CHUNK_SIZE));
  }
  return false;
}

// The read that fills block `block` (from 0) of a recording whose first read is `first`.
int last_read_of_block(int first, int block) { return first + (block + 1) * READS_PER_BLOCK - 1; }

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() { backend->source = tone_at_bin_7; }

  // Records exactly `blocks` blocks: the last read is held until stop() has asked the capture
  // to end (it posts the end marker right after), so no further block can follow. Keeps the
  // recording's spectrum frames in `frames`; the last one may follow the end marker.
  std::vector<float> record_blocks(int blocks) {
    backend->hold_read(last_read_of_block(backend->reads(), blocks - 1));
    recorder.start();
    return stop_at_held_read();
  }

  // The second half of record_blocks, for a recording that the test started itself.
  std::vector<float> stop_at_held_read() {
    EXPECT_TRUE(backend->wait_until_held());
    auto stopped = std::async(std::launch::async, [this] { return recorder.stop(); });
    frames = take_until_end_marker();
    backend->release();
    std::vector<float> samples = stopped.get();
    for (const auto& item : recorder.amplitude_queue()->take_all()) {
      EXPECT_TRUE(item.has_value()) << "one end marker per stop";
      if (item) frames.push_back(*item);
    }
    return samples;
  }

  // The spectrum frames waiting before the next end marker.
  std::vector<SpectrumFrame> take_until_end_marker() {
    std::vector<SpectrumFrame> taken;
    while (auto item = recorder.amplitude_queue()->take(std::chrono::seconds(10))) {
      if (!*item) return taken;
      taken.push_back(**item);
    }
    ADD_FAILURE() << "no end marker";
    return taken;
  }

  // The capture thread ends just after it closes its stream; start() refuses until then.
  void start_once_the_capture_thread_ended() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      try {
        recorder.start();
        return;
      } catch (const NoMicrophoneError&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ADD_FAILURE() << "start() still refused 10 s after the capture thread could end";
  }

  std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
  Recorder recorder{std::nullopt, backend};
  std::vector<SpectrumFrame> frames;
  LogCapture log{"talvix.core.recorder"};
};

TEST_F(RecorderTest, ReturnsWholeBlocksWithOneSpectrumFramePerBlock) {
  recorder.amplitude_queue()->put(SpectrumFrame{});  // left over from an earlier recording
  const std::vector<float> samples = record_blocks(5);
  EXPECT_EQ(samples.size(), 5U * recorder::CHUNK_SIZE);
  std::vector<float> tone(recorder::CHUNK_SIZE);
  for (int read = 0; read < READS_PER_BLOCK; ++read) {  // the reads of the fifth block
    tone_at_bin_7(4 * READS_PER_BLOCK + read, tone.data() + read * recorder::DEVICE_BUFFER_FRAMES,
                  recorder::DEVICE_BUFFER_FRAMES);
  }
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), samples.end() - recorder::CHUNK_SIZE));
  ASSERT_EQ(frames.size(), 5U) << "the stale frame is gone, one frame per block";
  for (const SpectrumFrame& frame : frames) EXPECT_NEAR(frame[2], 256.0F, 5.0F);
}

TEST_F(RecorderTest, TheListenerHearsEachDeviceBufferBeforeStopReturnsIt) {
  std::vector<std::size_t> pieces;  // written by the capture thread only, read after it ended
  std::vector<float> heard;
  backend->hold_read(backend->reads() + 21);
  recorder.start([&](std::span<const float> piece) {
    pieces.push_back(piece.size());
    heard.insert(heard.end(), piece.begin(), piece.end());
  });
  EXPECT_EQ(stop_at_held_read(), heard);
  EXPECT_EQ(pieces, std::vector<std::size_t>(22, recorder::DEVICE_BUFFER_FRAMES)) << "not held back to whole blocks";
  EXPECT_EQ(frames.size(), 5U) << "the spectrum still sees whole blocks";
}

TEST_F(RecorderTest, AStopWithinADeviceBufferKeepsTheFramesThatCameWithoutWaitingForTheRest) {
  backend->frames_when_stopped = 100;
  std::vector<float> heard;
  backend->hold_read(backend->reads() + 21);
  recorder.start([&](std::span<const float> piece) { heard.insert(heard.end(), piece.begin(), piece.end()); });
  ASSERT_TRUE(backend->wait_until_held());
  // Nothing releases the read: the stop alone ends it.
  EXPECT_EQ(recorder.stop().size(), 21U * recorder::DEVICE_BUFFER_FRAMES + 100);
  EXPECT_EQ(heard.size(), 21U * recorder::DEVICE_BUFFER_FRAMES) << "the listener hears whole buffers only";
  EXPECT_EQ(take_until_end_marker().size(), 5U) << "and the spectrum whole blocks";
  EXPECT_EQ(log.text().find("did not end"), std::string::npos);
}

TEST_F(RecorderTest, DiscardsRecordingsShorterThanTheMinimum) {
  EXPECT_TRUE(record_blocks(4).empty());
  EXPECT_EQ(frames.size(), 4U);
  EXPECT_NE(log.text().find("[info] Recording too short (0.26s) — discarding"), std::string::npos) << log.text();
}

TEST_F(RecorderTest, PostsTheEndMarkerEvenWithoutAnyFrame) {
  EXPECT_TRUE(recorder.stop().empty());
  EXPECT_EQ(recorder.amplitude_queue()->take_all(), (std::vector<std::optional<SpectrumFrame>>{std::nullopt}));

  backend->open_error = audio::AudioError(audio::AudioError::Kind::InvalidDevice,
                                         "Error opening input stream: Invalid device [PaErrorCode -9996]");
  recorder.start();
  EXPECT_THROW(recorder.stop(), NoMicrophoneError);
  EXPECT_EQ(recorder.amplitude_queue()->take_all(), (std::vector<std::optional<SpectrumFrame>>{std::nullopt}));
}

TEST_F(RecorderTest, ASecondStartWhileRunningIsIgnored) {
  backend->hold_read(last_read_of_block(0, 2));
  recorder.start();
  ASSERT_TRUE(backend->wait_until_held());
  recorder.start();
  EXPECT_NE(log.text().find("[warning] Recorder already running — ignoring start()"), std::string::npos);
  EXPECT_EQ(recorder.amplitude_queue()->take_all().size(), 2U) << "the running capture's frames stay";
  backend->release();
  recorder.stop();
  EXPECT_EQ(backend->opened_devices().size(), 1U);
}

TEST_F(RecorderTest, StopsCapturingAfterTheLongestDuration) {
  // The clock follows the blocks read, 64 ms each, so two minutes pass in no time.
  Recorder capped{std::nullopt, backend, [this] { return backend->reads() / READS_PER_BLOCK * 64 / 1000.0; }};
  capped.start();
  ASSERT_TRUE(backend->wait_until_closed()) << "the capture should end by itself";
  EXPECT_NE(log.text().find("[warning] Max recording duration reached — auto-stopping"), std::string::npos);
  // 1876 blocks: the first one past 120 s is kept.
  EXPECT_EQ(capped.stop().size(), 1876U * recorder::CHUNK_SIZE);
}

TEST_F(RecorderTest, KeepsAnOverflowedBlockAndWarns) {
  backend->source = [](int index, float* out, int frames) {
    tone_at_bin_7(index, out, frames);
    return index == READS_PER_BLOCK + 1;
  };
  EXPECT_EQ(record_blocks(6).size(), 6U * recorder::CHUNK_SIZE);
  EXPECT_NE(log.text().find("[warning] Audio buffer overflowed"), std::string::npos);
}

TEST_F(RecorderTest, DeviceFailuresRaiseNoMicrophoneErrorAndTheNextStartWorks) {
  const std::string vanished = "Error reading from input stream: Unanticipated host error [PaErrorCode -9999]";
  backend->source = [&](int index, float* out, int frames) {
    if (index == 3 * READS_PER_BLOCK) throw audio::AudioError(audio::AudioError::Kind::DeviceUnavailable, vanished);
    return tone_at_bin_7(index, out, frames);
  };
  recorder.start();
  ASSERT_TRUE(backend->wait_until_closed());
  try {
    recorder.stop();
    FAIL() << "expected NoMicrophoneError";
  } catch (const NoMicrophoneError& error) {
    EXPECT_EQ(error.what(), recorder::platform_mic_hint(vanished));
  }
  EXPECT_NE(log.text().find("[error] Recording error: " + vanished), std::string::npos);

  backend->source = tone_at_bin_7;
  EXPECT_EQ(record_blocks(8).size(), 8U * recorder::CHUNK_SIZE);
}

TEST_F(RecorderTest, OtherCaptureErrorsPassThrough) {
  backend->source = [](int, float*, int) -> bool { throw std::length_error("out of buffer space"); };
  recorder.start();
  ASSERT_TRUE(backend->wait_until_closed());
  EXPECT_THROW(recorder.stop(), std::length_error);
}

TEST_F(RecorderTest, ADeviceChangeAppliesAtTheNextStart) {
  Recorder on_device{4, backend};
  on_device.start();
  on_device.set_input_device(std::nullopt);
  on_device.stop();
  on_device.start();
  on_device.stop();
  EXPECT_EQ(backend->opened_devices(), (std::vector<std::optional<int>>{4, std::nullopt}));
}

TEST_F(RecorderTest, AStuckCaptureHandsOverItsBlocksOnceAndRefusesStartsUntilItEnds) {
  backend->hold_read(5 * READS_PER_BLOCK);  // the device hangs in the sixth block
  recorder.start();
  ASSERT_TRUE(backend->wait_until_held());
  EXPECT_EQ(recorder.stop().size(), 5U * recorder::CHUNK_SIZE) << "stop gives up with the audio so far";
  EXPECT_TRUE(recorder.stop().empty()) << "the same dictation must not be typed twice";

  try {
    recorder.start();
    ADD_FAILURE() << "a start that cannot record must say so";
  } catch (const NoMicrophoneError& error) {
    EXPECT_STREQ(error.what(), "The microphone is still busy with the last recording — try again in a moment");
  }
  EXPECT_EQ(log.text().find("Recorder already running"), std::string::npos) << "no live recording is running";
  EXPECT_EQ(backend->opened_devices().size(), 1U);

  backend->release();  // the hung read returns one late buffer, then the thread ends
  ASSERT_TRUE(backend->wait_until_closed());
  EXPECT_TRUE(recorder.stop().empty()) << "neither the old blocks nor the late one";

  backend->hold_read(last_read_of_block(backend->reads(), 4));
  start_once_the_capture_thread_ended();
  EXPECT_EQ(stop_at_held_read().size(), 5U * recorder::CHUNK_SIZE);
}

}  // namespace
}  // namespace talvix
