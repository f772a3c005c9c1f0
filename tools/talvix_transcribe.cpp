// talvix-transcribe: transcribes a WAV file with the same speech runtime the program uses.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/wav_file.h"
#include "core/base/log.h"
#include "core/speech/gpu/cuda_library_path.h"
#include "core/speech/openmp_wait.h"
#include "core/speech/transcriber.h"

namespace {

// Printed to stdout for --help and to stderr ahead of each command line error. The defaults quoted
// here repeat the initializers in Options, so change both together.
constexpr const char* USAGE =
    "usage: talvix-transcribe [--model PATH | --size NAME] [--language CODE|auto] [--task transcribe|translate]\n"
    "                         [--engine auto|onnx|whisper.cpp] [--no-vad] [--verbose] FILE.wav\n"
    "\n"
    "Prints the transcript of FILE.wav (16 kHz mono WAV, 16-bit or float) on standard output.\n"
    "  --model PATH       a whisper.cpp model file, or a faster-whisper model directory (converted once)\n"
    "  --size NAME        a model size (tiny, base, small, medium, large-v3, or an .en variant), taken\n"
    "                     from the model cache and downloaded when missing (default: base)\n"
    "  --language CODE    the spoken language, or auto to detect it (default: en)\n"
    "  --task TASK        transcribe, or translate into English (default: transcribe)\n"
    "  --engine ENGINE    what runs the model on the CPU: ONNX Runtime where it can (auto, onnx) or\n"
    "                     whisper.cpp (default: auto)\n"
    "  --no-vad           do not filter out stretches without speech\n"
    "  --verbose          log at DEBUG level\n";

struct Options {
  std::optional<std::string> model;
  std::string size = "base";
  // Empty means the language is to be detected; parse() stores that for "auto".
  std::optional<std::string> language = "en";
  std::string task = "transcribe";
  bool voice_activity = true;
  std::string engine = "auto";
  bool verbose = false;
  std::string wav;
};

// Exits with status 2 on a bad command line.
Options parse(int argc, char** argv) {
  Options options;
  // Tells an explicit "--size base" from the untouched default, which options.size alone cannot
  // do.
  bool have_size = false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Does not return, because std::exit ends the process. The code after each call relies on this,
  // such as the args[++i] that follows the bounds check in value().
  const auto usage_error = [](const std::string& problem) {
    std::fprintf(stderr, "%stalvix-transcribe: error: %s\n", USAGE, problem.c_str());
    std::exit(2);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves the loop index past it. With "--size tiny a.wav", the call
    // at i = 0 returns "tiny" and leaves i at 1, so the loop goes on with "a.wav". A value that
    // starts with a dash is accepted as it stands.
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) usage_error(arg + " needs a value");
      return args[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (arg == "--model") {
      options.model = value();
    } else if (arg == "--size") {
      options.size = value();
      have_size = true;
    } else if (arg == "--language") {
      const std::string code = value();
      options.language = code == "auto" ? std::nullopt : std::optional(code);
    } else if (arg == "--task") {
      options.task = value();
      if (options.task != "transcribe" && options.task != "translate") usage_error("unknown task " + options.task);
    } else if (arg == "--engine") {
      options.engine = value();
      if (options.engine != "auto" && options.engine != "onnx" && options.engine != "whisper.cpp")
        usage_error("unknown engine " + options.engine);
    } else if (arg == "--no-vad") {
      options.voice_activity = false;
    } else if (arg == "--verbose" || arg == "-v") {
      // Has to stay below the known options, since it catches whatever else starts with a dash. A
      // file named "-a.wav" must therefore be given as "./-a.wav".
      options.verbose = true;
    } else if (!arg.empty() && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else if (options.wav.empty()) {
      options.wav = arg;
    } else {
      usage_error("only one WAV file can be given");
    }
  }
  // These checks wait until the loop has ended, so options and the file may come in any order.
  if (options.wav.empty()) usage_error("no WAV file given");
  if (options.model && have_size) usage_error("--model and --size exclude each other");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  talvix::openmp_wait::adopt(argv);
  const Options options = parse(argc, argv);
  // Needs the parsed verbose flag, so parse() reports its errors straight to stderr instead of
  // logging them.
  talvix::log::setup_logging(options.verbose);
  talvix::_add_cuda_dll_dirs();
  // Failures thrown from here on as std::exception give status 1, which lets scripts tell them
  // from the status 2 of a bad command line.
  try {
    const std::vector<float> samples = talvix::wav_file::read_16k_mono(options.wav);
    // Declared before the transcriber, whose loader callback holds it by reference, so it is
    // destroyed after the transcriber.
    const talvix::SpeechModelOptions model_options{options.model, options.voice_activity, options.engine};
    // A given model goes by its last path component, so "/models/my.bin" becomes "my.bin". The
    // full path still reaches the loader through model_options.
    const std::string model_name = options.model ? std::filesystem::path(*options.model).filename().string() : options.size;
    talvix::Transcriber transcriber(model_name, "auto", talvix::compute_device::system_environment(),
                                    [&](const std::string& size, const talvix::compute_device::LoadChoice& choice,
                                        std::stop_token) {
                                      return talvix::load_speech_model(size, choice, model_options);
                                    });
    std::cout << transcriber.transcribe(samples, options.language, options.task) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvix-transcribe: error: %s\n", e.what());
    return 1;
  }
}
