// The Hub's answer to the metadata request for a model file: a status and headers. The input
// is the answer as text: the status on the first line, then "name: value" lines.
#include <charconv>
#include <stdexcept>

#include "core/speech/hub_download.h"
#include "fuzz_support.h"

namespace {

talvix::http::Response response_of(std::string_view text) {
  talvix::http::Response response;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (first) {
      std::from_chars(line.data(), line.data() + line.size(), response.status);
      first = false;
    } else if (const size_t colon = line.find(": "); colon != std::string_view::npos) {
      response.headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
    }
  }
  return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    talvix::hub::_file_info(response_of(talvix::fuzz::text(data, size)),
                            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin",
                            "ggerganov/whisper.cpp", "ggml-tiny.en.bin");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
