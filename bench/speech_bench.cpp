#include "speech_bench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/speech/cpu_threads.h"
#include "core/speech/model_store.h"
#ifdef TALVIX_HAVE_ONNXRUNTIME
#include "core/speech/onnx/onnx_whisper_model.h"
#endif

extern char** environ;

namespace talvix::speech_bench {

const fs::path ASSETS = fs::path(TALVIX_BINARY_DIR) / "speech-assets";

const fs::path REFERENCE_SCRIPT = fs::path(TALVIX_SOURCE_DIR) / "bench" / "reference_transcriber.py";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

Setup::Setup() : threads(cpu_threads::usable_cores()) {
  const std::string prepare = fs::path(TALVIX_SOURCE_DIR) / "tests" / "speech" / "prepare_assets";
  if (std::system((prepare + " " + ASSETS.string() + " --reference --base >&2").c_str()) != 0) {
    throw std::runtime_error("preparing the speech assets failed");
  }
  ::setenv("XDG_CACHE_HOME", (fs::path(TALVIX_BINARY_DIR) / "bench-cache").c_str(), 1);
  using whisper_model_file::WeightFormat;
  tiny_model_file = model_store::import_faster_whisper(ASSETS / "tiny.en-ct2", WeightFormat::Q8_0);
  base_model_file = model_store::import_faster_whisper(ASSETS / "base-ct2", WeightFormat::Q8_0);
  python = (ASSETS / "venv" / "bin" / "python").string();
}

const Setup& setup() {
  static const Setup instance;
  return instance;
}

std::unique_ptr<Transcriber> transcriber_with(WhisperSettings settings) {
  return std::make_unique<Transcriber>("bench", "cpu", compute_device::system_environment(),
                                       [settings](const std::string&, const compute_device::LoadChoice&, std::stop_token) {
                                         return std::make_unique<WhisperModel>(settings);
                                       });
}

std::unique_ptr<Transcriber> onnx_transcriber_with(const fs::path& model_file, bool spinning) {
#ifdef TALVIX_HAVE_ONNXRUNTIME
  return std::make_unique<Transcriber>("bench", "cpu", compute_device::system_environment(),
                                       [model_file, spinning](const std::string&, const compute_device::LoadChoice&,
                                                              std::stop_token) {
                                         return std::make_unique<OnnxWhisperModel>(model_file, std::nullopt,
                                                                                   onnx::NetworkOptions{.spinning = spinning});
                                       });
#else
  (void)model_file;
  (void)spinning;
  throw std::runtime_error("this build has no ONNX Runtime");
#endif
}

Reference::Reference(const fs::path& model_dir) {
  // Close-on-exec: the child must hold no copy of its own input's write end, or it never ends.
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  const std::string threads = std::to_string(setup().threads);
  const std::string model = model_dir.string();
  const char* argv[] = {setup().python.c_str(), REFERENCE_SCRIPT.c_str(), model.c_str(), threads.c_str(), nullptr};
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    throw std::runtime_error("cannot start the reference");
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  requests_ = ::fdopen(to_child[1], "w");
  answers_ = ::fdopen(from_child[0], "r");
}

Reference::~Reference() {
  std::fclose(requests_);
  std::fclose(answers_);
  ::waitpid(pid_, nullptr, 0);
}

double Reference::transcribe_ms(const fs::path& wav) { return std::stod(request(wav.string())); }
double Reference::encode_ms(const fs::path& wav) { return std::stod(request("encode " + wav.string())); }
std::string Reference::text(const fs::path& wav) { return nlohmann::json::parse(request("text " + wav.string())).get<std::string>(); }

std::string Reference::request(const std::string& line) {
  std::fprintf(requests_, "%s\n", line.c_str());
  std::fflush(requests_);
  char* answer = nullptr;
  size_t size = 0;
  const ssize_t length = ::getline(&answer, &size, answers_);
  std::string result = length > 0 ? std::string(answer, static_cast<size_t>(length)) : std::string();
  std::free(answer);
  if (result.empty()) throw std::runtime_error("the reference stopped answering");
  return result;
}

double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));  // the name may hold blanks
  std::string field;
  for (int i = 3; i < 14; ++i) fields >> field;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double settle_ms(pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  double previous = cpu_ms(pid);
  int quiet = 0;
  while (quiet < 3 && elapsed_ms(start) < 3000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double now = cpu_ms(pid);
    quiet = now == previous ? quiet + 1 : 0;
    previous = now;
  }
  return std::max(0.0, elapsed_ms(start) - 30);
}

void report_figure(benchmark::State& state, const std::map<std::string, double>& (*figures)(), const std::string& name,
                   const char* unit) {
  try {
    const double value = figures().at(name);
    for (auto _ : state) benchmark::DoNotOptimize(value);
    state.counters["value"] = value;
    state.SetLabel(unit);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

}  // namespace talvix::speech_bench
