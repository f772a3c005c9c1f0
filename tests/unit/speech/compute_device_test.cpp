/*
 * Checks how a requested device becomes the device and precision a speech model is loaded with.
 * resolve_device applies the configuration and may force the CPU in packaged builds. choose is
 * tested separately: it gets the request, the kind of build and two callbacks, one telling whether
 * the GPU libraries are installed and one listing the GPU backends. Because the callbacks are
 * supplied by each case, no GPU is needed, and a case can also make them throw or forbid their
 * use.
 */
#include "core/speech/compute_device.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "test_support.h"

namespace talvix::compute_device {
namespace {

TEST(ResolveDeviceTest, PackagedBuildsKeepToTheCpuUntilGpuAccelerationIsOn) {
  struct Case {
    bool packaged;
    std::string device;
    bool gpu_accel_enabled;
    std::string expected;
  };
  // Only a packaged build with acceleration off changes the request, and then to "cpu" whatever
  // was asked. Otherwise it passes through as it is, so "auto" is still undecided afterwards.
  for (const auto& c : std::vector<Case>{{true, "auto", false, "cpu"},
                                         {true, "cuda", false, "cpu"},
                                         {true, "cuda", true, "cuda"},
                                         {true, "auto", true, "auto"},
                                         {false, "cuda", false, "cuda"},
                                         {false, "cpu", true, "cpu"},
                                         {true, "cpu", true, "cpu"}}) {
    Config config;
    config.device = c.device;
    config.gpu_accel_enabled = c.gpu_accel_enabled;
    EXPECT_EQ(resolve_device(config, c.packaged), c.expected) << c.device << " packaged=" << c.packaged;
  }
}

// A probe that must not run says so by failing the test.
const auto NOT_PROBED = []() -> std::vector<std::string> {
  // ADD_FAILURE lets the function go on to its return; FAIL would not compile here, as it returns
  // without a value.
  ADD_FAILURE() << "GPU devices were counted";
  return {};
};

struct ChoiceCase {
  // Also used as the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  std::string request;
  bool packaged;
  std::function<bool()> installed;
  // Backend names such as "CUDA" or "Vulkan"; it may throw, as a failing driver would.
  std::function<std::vector<std::string>()> backends;
  LoadChoice expected;
  std::string log;  // a line the choice logs
};

// GoogleTest finds this by argument lookup and prints the label in place of the raw bytes of the
// struct.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.label; }

class ChoiceCases : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceCases, ChoosesDeviceAndPrecision) {
  const ChoiceCase& c = GetParam();
  testing::LogCapture captured("talvix.core.transcriber");
  log::setup_logging(true);
  EXPECT_EQ(choose(c.request, {c.packaged, c.installed, c.backends}), c.expected);
  // An empty expected line is found at position 0 of any text, so such cases check the choice
  // alone.
  EXPECT_NE(captured.text().find(c.log), std::string::npos) << captured.text();
  // The checks above do not end the test on a mismatch, so logging is set back in either case.
  log::setup_logging(false);
}

const auto INSTALLED = [] { return true; };
const auto NOT_INSTALLED = [] { return false; };

// A packaged build asks for the libraries first; a "no" or an exception means CPU without counting
// GPUs. A development build uses the GPU even when they are reported as not installed. With
// "auto", CUDA wins wherever it stands in the list, as in {"Vulkan", "CUDA"}, and Vulkan comes
// next. A request for "cuda" never turns to Vulkan but falls back to the CPU with a warning. A
// probe that throws counts as no GPU, and "cpu" asks for no probe at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceCases,
    ::testing::Values(
        ChoiceCase{"packaged_auto_without_runtime", "auto", true, NOT_INSTALLED, NOT_PROBED, CPU_INT8,
                   "[info] Packaged build without verified CUDA libraries — using CPU int8"},
        ChoiceCase{"packaged_auto_check_fails", "auto", true, [] () -> bool { throw std::runtime_error("disk gone"); },
                   NOT_PROBED, CPU_INT8, "[debug] GPU runtime check failed: disk gone"},
        ChoiceCase{"packaged_cuda_without_runtime", "cuda", true, NOT_INSTALLED, NOT_PROBED, CPU_INT8,
                   "[warning] Device 'cuda' requested, but this packaged build has no verified CUDA libraries"},
        ChoiceCase{"packaged_cuda_with_runtime", "cuda", true, INSTALLED, [] { return std::vector<std::string>{"CUDA"}; },
                   {"cuda", "float16"}, ""},
        ChoiceCase{"development_cuda", "cuda", false, NOT_INSTALLED, [] { return std::vector<std::string>{"CUDA"}; },
                   {"cuda", "float16"}, ""},
        ChoiceCase{"cuda_without_a_cuda_gpu", "cuda", false, NOT_INSTALLED, [] { return std::vector<std::string>{"Vulkan"}; },
                   CPU_INT8, "[warning] Device 'cuda' requested, but no CUDA GPU is available — using CPU int8"},
        ChoiceCase{"cuda_probe_fails", "cuda", false, NOT_INSTALLED,
                   []() -> std::vector<std::string> { throw std::runtime_error("no driver"); }, CPU_INT8,
                   "[warning] Device 'cuda' requested, but no CUDA GPU is available — using CPU int8"},
        ChoiceCase{"cpu_stays_cpu", "cpu", false, INSTALLED, NOT_PROBED, CPU_INT8, ""},
        ChoiceCase{"auto_with_cuda", "auto", true, INSTALLED, [] { return std::vector<std::string>{"Vulkan", "CUDA"}; },
                   {"cuda", "float16"}, "[info] CUDA GPU detected — using float16"},
        ChoiceCase{"auto_with_vulkan_only", "auto", false, NOT_INSTALLED, [] { return std::vector<std::string>{"Vulkan"}; },
                   {"vulkan", "float16"}, "[info] Vulkan GPU detected — using float16"},
        ChoiceCase{"auto_without_gpu", "auto", false, NOT_INSTALLED, [] { return std::vector<std::string>{}; }, CPU_INT8,
                   "[info] No CUDA GPU — using CPU int8"},
        ChoiceCase{"auto_probe_fails", "auto", false, NOT_INSTALLED,
                   []() -> std::vector<std::string> { throw std::runtime_error("no driver"); }, CPU_INT8,
                   "[debug] CUDA probe failed (no driver) — using CPU"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace talvix::compute_device
