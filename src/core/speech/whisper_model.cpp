#include "core/speech/whisper_model.h"

#include <limits>
#include <stdexcept>

#include <whisper.h>

#include "core/speech/encoder_window.h"
#include "core/speech/ggml_runtime.h"
#include "core/speech/speech_stretches.h"
#include "core/speech/whisper_model_file.h"

namespace talvix {
namespace {

constexpr int BEAM_SIZE = 5;

}  // namespace

WhisperModel::WhisperModel(WhisperSettings settings) : settings_(std::move(settings)) {
  ggml_runtime::load_backends();
  whisper_model_file::inspect(settings_.model_file);
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = settings_.device != "cpu";
  params.gpu_device = params.use_gpu ? ggml_runtime::gpu_index(settings_.device) : 0;
  params.flash_attn = settings_.flash_attention;
  context_ = whisper_init_from_file_with_params(settings_.model_file.string().c_str(), params);
  if (!context_) throw std::runtime_error("whisper.cpp could not load the model " + settings_.model_file.string());
}

WhisperModel::~WhisperModel() { whisper_free(context_); }

std::vector<std::string> WhisperModel::transcribe(std::span<const float> audio, const std::optional<std::string>& language,
                                                  bool translate, std::stop_token stop) {
  if (language && whisper_lang_id(language->c_str()) < 0) {
    throw std::invalid_argument("unknown language code '" + *language + "'");
  }
  if (audio.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::invalid_argument("recording too long");

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = BEAM_SIZE;
  params.n_threads = settings_.threads;
  params.audio_ctx = settings_.fit_encoder_window ? encoder_window::frames_for(audio.size()) : 0;
  params.language = language ? language->c_str() : "auto";
  params.translate = translate;
  // Each 30 s window is conditioned on the text of the windows before it in this recording
  // (whisper.cpp does that whatever no_context says, as faster-whisper does by default), but never
  // on the previous dictation's: no_context drops what the last call left behind.
  params.no_context = true;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.print_special = false;
  // As in OpenAI's and faster-whisper's decoding: non-speech symbols are never produced.
  params.suppress_nst = true;
  const std::string vad_path = settings_.vad_model ? settings_.vad_model->string() : std::string();
  if (settings_.vad_model) {
    params.vad = true;
    params.vad_model_path = vad_path.c_str();
    params.vad_params = faster_whisper_vad_params();
  }

  // ggml asks between the steps of every graph it computes, so a stop lands within one step.
  params.abort_callback = [](void* token) { return static_cast<const std::stop_token*>(token)->stop_requested(); };
  params.abort_callback_user_data = &stop;

  const ggml_runtime::StopAwareLogging quiet_when_stopped(stop);
  if (const int status = whisper_full(context_, params, audio.data(), static_cast<int>(audio.size())); status != 0) {
    if (stop.stop_requested()) throw TranscriptionStopped();
    throw std::runtime_error("whisper.cpp failed to transcribe (status " + std::to_string(status) + ")");
  }
  std::vector<std::string> segments;
  const int count = whisper_full_n_segments(context_);
  bool all_without_speech = count > 0;
  for (int i = 0; i < count; ++i) {
    segments.emplace_back(whisper_full_get_segment_text(context_, i));
    all_without_speech = all_without_speech && whisper_full_get_segment_no_speech_prob(context_, i) > params.no_speech_thold;
  }
  // Text the model itself doubts was spoken is what it makes of silence and noise ("you").
  if (all_without_speech) return {};
  return segments;
}

}  // namespace talvix
