/*
 * Tests the steps around choosing a microphone: listing inputs, finding the default, resolving a
 * saved choice, validating it, recording a test clip and wording failures. The device tests fill
 * in a FakeAudioBackend, whose table, default index, error slots and read source play the audio
 * library, and pass it to the recorder functions. Listing lets a library failure out as
 * NoMicrophoneError, whereas validation and the test clip report failures in their return value.
 * The last two tests need no backend: they hand messages and exceptions straight to the mapping
 * functions, with the platform as an argument, so macOS behaviour can be checked on another
 * system.
 */
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/recorder.h"
#include "fake_audio_backend.h"

namespace talvix {
namespace {

using audio::DeviceInfo;
using testing::FakeAudioBackend;

// Index 0 is an output only, 1 has neither name nor host API nor rate, 2 and 3 are inputs.
std::vector<DeviceInfo> mixed_table() {
  // Each entry's position equals its index, so tests can take mixed_table()[0] to get a table with
  // an output and no input.
  return {
      {.index = 0, .name = "Speakers", .hostapi = "ALSA", .max_input_channels = 0, .default_samplerate = 48000.0},
      {.index = 1, .name = "", .hostapi = std::nullopt, .max_input_channels = 2},
      {.index = 2, .name = "USB Mic", .hostapi = "ALSA", .max_input_channels = 1, .default_samplerate = 44100.0},
      {.index = 3, .name = "Headset", .hostapi = "PulseAudio", .max_input_channels = 1,
       .default_samplerate = 48000.0},
  };
}

audio::AudioError library_failure() {
  return audio::AudioError(audio::AudioError::Kind::Library, "Error initializing PortAudio: Host API not found");
}

std::vector<int> ids(const std::vector<InputDevice>& devices) {
  std::vector<int> result;
  for (const auto& device : devices) result.push_back(device.id);
  return result;
}

TEST(InputDevicesTest, ListsInputsOnlyWithFallbacksForMissingFields) {
  FakeAudioBackend backend;
  backend.table = mixed_table();
  backend.default_index = 2;
  const auto devices = recorder::list_input_devices(backend);
  ASSERT_EQ(ids(devices), (std::vector<int>{1, 2, 3}));
  // Entry 1 shows the fallbacks: the name is built from the index, the host API becomes an empty
  // string and the unset rate becomes 16000.
  EXPECT_EQ(devices[0], (InputDevice{.id = 1, .name = "Input 1", .hostapi = "", .max_input_channels = 2,
                                     .default_samplerate = 16000.0, .is_default = false}));
  EXPECT_EQ(devices[1], (InputDevice{.id = 2, .name = "USB Mic", .hostapi = "ALSA", .max_input_channels = 1,
                                     .default_samplerate = 44100.0, .is_default = true}));
  EXPECT_FALSE(devices[2].is_default);
  EXPECT_EQ(recorder::get_default_input_device(backend)->id, 2);
}

TEST(InputDevicesTest, WithoutADefaultInputTheFirstListedDeviceIsTheDefault) {
  FakeAudioBackend backend;
  backend.table = mixed_table();
  backend.default_index = -1;
  // -1 matches no index, so no entry is flagged, yet the default lookup still yields the first
  // input, id 1, and not the output at index 0.
  for (const auto& device : recorder::list_input_devices(backend)) EXPECT_FALSE(device.is_default);
  EXPECT_EQ(recorder::get_default_input_device(backend)->id, 1);

  // With the output alone there is nothing to fall back to, so the lookup returns no value.
  backend.table = {mixed_table()[0]};
  EXPECT_TRUE(recorder::list_input_devices(backend).empty());
  EXPECT_FALSE(recorder::get_default_input_device(backend).has_value());
}

TEST(InputDevicesTest, ALibraryFailureBecomesNoMicrophoneError) {
  FakeAudioBackend backend;
  // The backend throws an AudioError from devices(); callers must see a different type carrying
  // the same text.
  backend.devices_error = library_failure();
  try {
    recorder::list_input_devices(backend);
    FAIL() << "expected NoMicrophoneError";
  } catch (const NoMicrophoneError& error) {
    EXPECT_STREQ(error.what(), "Error initializing PortAudio: Host API not found");
  }
}

// The id is tried first, and the name only when the id is unset or finds no input. Id 7 with "USB
// Mic" gives device 2, while id 0 with "Speakers" gives nothing, because the search covers inputs
// only.
TEST(InputDevicesTest, ResolvesByIdThenByNameThenNothing) {
  struct Case {
    const char* what;
    std::optional<int> id;
    std::string name;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"the id wins over a saved name of another device", 3, "USB Mic", 3},
      {"a vanished id falls back to the name", 7, "USB Mic", 2},
      {"no id, found by name", std::nullopt, "Headset", 3},
      {"an output-only device is never found", 0, "Speakers", std::nullopt},
      {"neither id nor name exists", 7, "Gone", std::nullopt},
      {"names match exactly", std::nullopt, "usb mic", std::nullopt},
  };
  FakeAudioBackend backend;
  backend.table = mixed_table();
  for (const Case& c : cases) {
    const auto found = recorder::resolve_input_device(c.id, c.name, backend);
    // Turning the result into an optional id lets one comparison cover both a found device and
    // none.
    EXPECT_EQ(found ? std::optional<int>(found->id) : std::nullopt, c.expected) << c.what;
  }
}

TEST(InputDevicesTest, ValidationReportsEveryReasonForTheUserWithoutThrowing) {
  FakeAudioBackend backend;
  backend.table = mixed_table();
  EXPECT_EQ(recorder::validate_input_device(2, backend), std::make_pair(true, std::string("Microphone is available.")));

  const std::string unsupported = "Error checking input settings: Invalid sample rate [PaErrorCode -9997]";
  // Device 2 is in the table, so this refusal comes from check_input_format(), and its text is
  // returned unaltered.
  backend.format_error = audio::AudioError(audio::AudioError::Kind::UnsupportedFormat, unsupported);
  EXPECT_EQ(recorder::validate_input_device(2, backend), std::make_pair(false, unsupported));

  // format_error is still set here, so the expected message shows that having no inputs takes
  // precedence over a format problem.
  backend.table = {mixed_table()[0]};
  EXPECT_EQ(recorder::validate_input_device(std::nullopt, backend),
            std::make_pair(false, std::string("No input devices found.")));

  // devices() now throws instead of returning the table, so the library's message replaces the one
  // about missing inputs.
  backend.devices_error = library_failure();
  EXPECT_EQ(recorder::validate_input_device(std::nullopt, backend),
            std::make_pair(false, std::string("Error initializing PortAudio: Host API not found")));
}

// A clip of `level` everywhere except one sample at `peak`.
FakeAudioBackend::Source steady_level(float level, float peak) {
  // The values are captured by copy because the returned function outlives the parameters. Reads
  // are numbered over the backend's whole life, so the peak appears only in the first read of a
  // fresh backend.
  return [=](int index, float* out, int frames) {
    std::fill(out, out + frames, level);
    if (index == 0) out[0] = peak;
    return false;
  };
}

TEST(InputDevicesTest, TestClipFailsOnlyWhenPeakAndRmsAreBothLow) {
  struct Case {
    float level;
    float peak;
    bool ok;
    std::string message;
  };
  // The first clip, with an RMS near 0.002, fails. The second has the same peak but passes on its
  // RMS near 0.004. The third passes on its peak alone, since one sample of 0.02 among 32000 gives
  // an RMS of only about 0.0001.
  const Case cases[] = {
      {0.002F, 0.005F, false, "No signal detected. Try speaking closer to the microphone."},
      {0.004F, 0.005F, true, "Microphone is working."},
      {0.0F, 0.02F, true, "Microphone is working."},
  };
  for (const Case& clip : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << clip.level << ", peak " << clip.peak);
    FakeAudioBackend backend;
    backend.table = mixed_table();
    backend.source = steady_level(clip.level, clip.peak);
    const MicTestResult result = recorder::record_test_clip(2, 2.0, backend);
    EXPECT_EQ(result.ok, clip.ok);
    EXPECT_EQ(result.message, clip.message);
    EXPECT_NEAR(result.peak_level, clip.peak, 1e-6);
    // Two seconds at 16000 frames per second. One sample holds the peak and the other n - 1 the
    // level, which gives the mean of squares under the root.
    const double n = 32000;
    EXPECT_NEAR(result.rms_level, std::sqrt((clip.level * clip.level * (n - 1) + clip.peak * clip.peak) / n), 1e-6);
  }
}

TEST(InputDevicesTest, TestClipReadsTheWholeDurationAndAtLeastOneBlock) {
  FakeAudioBackend backend;
  backend.table = mixed_table();
  recorder::record_test_clip(std::nullopt, 2.0, backend);
  const auto two_seconds = backend.read_sizes();
  // The sum is compared because 32000 frames are 31.25 blocks of 1024, so the reads cannot all be
  // whole blocks.
  EXPECT_EQ(std::accumulate(two_seconds.begin(), two_seconds.end(), 0), 32000);
  EXPECT_EQ(backend.opened_devices(), (std::vector<std::optional<int>>{std::nullopt}));

  FakeAudioBackend short_clip;
  short_clip.table = mixed_table();
  // At 16000 frames per second 0.01 s is only 160 frames, yet one full block of 1024 is read. The
  // second backend keeps the first clip's reads out of the list.
  recorder::record_test_clip(3, 0.01, short_clip);
  EXPECT_EQ(short_clip.read_sizes(), (std::vector<int>{1024}));
}

TEST(InputDevicesTest, TestClipFailuresCarryTheirMessage) {
  FakeAudioBackend backend;
  backend.table = {mixed_table()[0]};
  // With no input in the table, the call returns a failed result instead of throwing.
  MicTestResult result = recorder::record_test_clip(std::nullopt, 2.0, backend);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "No input devices found.");

  backend.table = mixed_table();
  // Reads 0 to 2 succeed and read 3 throws, so the clip breaks off partway. The result then
  // carries the error's text and a peak of 0.
  backend.source = [](int index, float*, int) -> bool {
    if (index == 3) {
      throw audio::AudioError(audio::AudioError::Kind::DeviceUnavailable,
                              "Error reading from input stream: Device unavailable");
    }
    return false;
  };
  result = recorder::record_test_clip(2, 2.0, backend);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.peak_level, 0.0);
  EXPECT_EQ(result.message, "Error reading from input stream: Device unavailable");
}

TEST(InputDevicesTest, PlatformHintAdvisesOnMacOSOnly) {
  struct Case {
    std::string message;
    bool macos;
    std::string expected;
  };
  // On macOS, "Not Permitted" and "Unauthorized" bring the advice to enable the app, and "Device
  // unavailable" the advice to retry, each appended after one space. Elsewhere the message comes
  // back as it was, even when it speaks of permission.
  const Case cases[] = {
      {"Operation not permitted", false, "Operation not permitted"},
      {"Error opening input stream: Operation Not Permitted", true,
       "Error opening input stream: Operation Not Permitted On macOS, check System Settings > Privacy & Security > "
       "Microphone, enable Talvix, then quit and reopen the app."},
      {"Unauthorized", true,
       "Unauthorized On macOS, check System Settings > Privacy & Security > Microphone, enable Talvix, then quit and "
       "reopen the app."},
      {"Device unavailable", true,
       "Device unavailable On macOS, check System Settings > Privacy & Security > Microphone, then retry after "
       "reopening the app."},
  };
  for (const Case& c : cases) EXPECT_EQ(recorder::platform_mic_hint(c.message, c.macos), c.expected);
}

// An exception_ptr gives no direct access to its exception, so the text is fetched by rethrowing.
// The pointer must not be null, as rethrowing a null one is undefined.
std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The type decides, not the text: an AudioError is converted on either platform, while an
// invalid_argument that mentions PortAudio is not. On macOS other errors are converted too, so
// "out of disk space" passes through with macos false and becomes a NoMicrophoneError with it
// true.
TEST(InputDevicesTest, CaptureAudioFailuresBecomeNoMicrophoneErrorWithTheHintByTheirKind) {
  using Kind = audio::AudioError::Kind;
  const auto audio_error = [](Kind kind, const char* message) {
    return std::make_exception_ptr(audio::AudioError(kind, message));
  };
  struct Case {
    const char* what;
    std::exception_ptr error;
    bool macos;
    bool becomes_no_microphone;
  };
  const Case cases[] = {
      {"the library failed", audio_error(Kind::Library, "Error initializing PortAudio: Host API not found"), false,
       true},
      {"no default input", audio_error(Kind::NoDefaultDevice, "No default input device"), false, true},
      {"an invalid device", audio_error(Kind::InvalidDevice, "Error opening input stream: Invalid device"), false,
       true},
      {"an unsupported format", audio_error(Kind::UnsupportedFormat, "Error opening input stream: Invalid sample rate"),
       false, true},
      {"the device went away", audio_error(Kind::DeviceUnavailable, "Error reading from input stream: Host error"),
       false, true},
      {"the words of a device problem do not make one",
       std::make_exception_ptr(std::invalid_argument("Invalid PortAudio channel count: no default")), false, false},
      {"other", std::make_exception_ptr(std::runtime_error("out of disk space")), false, false},
      {"other on macOS", std::make_exception_ptr(std::runtime_error("out of disk space")), true, true},
      {"an audio failure on macOS", audio_error(Kind::DeviceUnavailable, "Operation not permitted"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::exception_ptr mapped = recorder::capture_failure(c.error, c.macos);
    try {
      // capture_failure() returns its result as a pointer, so it is rethrown here and the handler
      // that catches it shows which type came out.
      std::rethrow_exception(mapped);
    } catch (const NoMicrophoneError& error) {
      EXPECT_TRUE(c.becomes_no_microphone);
      // The expected text is built from the original message for the same platform, so one check
      // serves cases with and without the macOS advice.
      EXPECT_EQ(error.what(), recorder::platform_mic_hint(message_of(c.error), c.macos));
    } catch (const std::exception&) {
      EXPECT_FALSE(c.becomes_no_microphone);
      // Equal pointers refer to the same exception object, which is stricter than matching type
      // and text.
      EXPECT_EQ(mapped, c.error) << "other errors pass through unchanged";
    }
  }
}

}  // namespace
}  // namespace talvix
