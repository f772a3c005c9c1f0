#pragma once
// Where the speech models come from. Models are the whisper.cpp files of the Hugging Face
// repository ggerganov/whisper.cpp, kept in the Hub cache (see hub_download.h): the 8-bit
// (q8_0) file for the CPU and the f16 file for a GPU. large-v3 has no 8-bit file there; its
// CPU file is the 5-bit q5_0 one, the closest published quantisation. Models that faster-whisper
// tools already downloaded (models--Systran--faster-whisper-<size>) are imported instead of
// downloaded again: converted once into Talvix's cache directory and reused.

#include <filesystem>
#include <optional>
#include <string>

#include "core/speech/hub_download.h"
#include "core/speech/whisper_model_file.h"

namespace talvix::model_store {

inline constexpr const char* WHISPER_REPO = "ggerganov/whisper.cpp";
inline constexpr const char* VAD_REPO = "ggml-org/whisper-vad";
inline constexpr const char* VAD_FILE = "ggml-silero-v6.2.0.bin";
// Its name where the package installs it (build_settings::data_dir()).
inline constexpr const char* SHIPPED_VAD_FILE = "silero-vad.bin";

// The repository file of a model size in a weight format, e.g. "ggml-base-q8_0.bin".
// Throws std::invalid_argument for a size the repository does not publish.
std::string hub_filename(const std::string& model_size, whisper_model_file::WeightFormat format);

// Whether loading this size needs no download: a model file for it (either format) is in the
// Hub cache, or a faster-whisper download of it is (that one is imported at load).
bool model_is_cached(const std::string& model_size);

// A checked, loadable model file for the size, preferring `format`: a cached file of that
// format, then one of the other format, then an imported faster-whisper model, and otherwise
// a fresh download in `format`. A cached file that turns out damaged is removed. Throws
// DownloadCancelled or std::runtime_error (invalid_argument for an unknown size).
std::filesystem::path ensure_model(const std::string& model_size, whisper_model_file::WeightFormat format,
                                   const hub::DownloadOptions& options = {});

// The voice-activity (Silero) model file at hand: in the Hub cache, or the one the package ships.
std::optional<std::filesystem::path> vad_model_at_hand();

// The voice-activity model file, downloaded when none is at hand. Throws as ensure_model.
std::filesystem::path ensure_vad_model(const hub::DownloadOptions& options = {});

// Converts a faster-whisper (CTranslate2) model directory into a whisper.cpp file in the
// user cache directory, once: a later call for the same unchanged directory returns the
// earlier result. Throws std::runtime_error when the directory cannot be converted.
std::filesystem::path import_faster_whisper(const std::filesystem::path& model_dir,
                                            whisper_model_file::WeightFormat format);

}  // namespace talvix::model_store
