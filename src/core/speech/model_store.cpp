/*
 * Provides a usable speech model file, preferring what is on disk to the network. ensure_model
 * tries the requested weight format, the other format, then a conversion of a cached
 * faster-whisper model, and downloads only when all three fail. Speech models are inspected before
 * they are returned, and damaged copies in the Hub cache are evicted so that the next lookup does
 * not meet them again. Conversions are kept in the user's cache directory under a name derived
 * from their source, which lets later calls reuse them. The VAD model follows a shorter path:
 * cached, shipped, then downloaded.
 */
#include "core/speech/model_store.h"

#include <chrono>
#include <set>
#include <stdexcept>

#include "core/base/build_settings.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/sha256.h"
#include "core/speech/ct2_converter.h"

namespace talvix::model_store {
namespace {

namespace fs = std::filesystem;
using whisper_model_file::WeightFormat;

auto model_store_logger() { return log::get("talvix.core.model_store"); }

std::string faster_whisper_repo(const std::string& model_size) { return "Systran/faster-whisper-" + model_size; }

const char* format_name(WeightFormat format) { return format == WeightFormat::F16 ? "f16" : "q8_0"; }

WeightFormat other(WeightFormat format) { return format == WeightFormat::F16 ? WeightFormat::Q8_0 : WeightFormat::F16; }

// The cached file when it passes the check; a damaged one is removed from the cache.
std::optional<fs::path> checked_cached_file(const std::string& filename) {
  const auto file = hub::cached_file(hub::cache_root(), WHISPER_REPO, filename);
  if (!file) return std::nullopt;
  try {
    whisper_model_file::inspect(*file);
    return file;
  } catch (const whisper_model_file::DamagedModelFile& e) {
    model_store_logger()->warn("Removing a damaged model from the cache: {}", e.what());
    // Eviction covers every snapshot, so a later call cannot pick up the same file through another
    // one. Only DamagedModelFile is handled; other exceptions from the inspection reach the
    // caller.
    hub::evict(hub::cache_root(), WHISPER_REPO, filename);
    return std::nullopt;
  }
}

std::optional<fs::path> imported_faster_whisper(const std::string& model_size, WeightFormat format) {
  const auto model_bin = hub::cached_file(hub::cache_root(), faster_whisper_repo(model_size), "model.bin");
  if (!model_bin) return std::nullopt;
  try {
    // The converter is given the whole snapshot directory, not just model.bin.
    return import_faster_whisper(model_bin->parent_path(), format);
  } catch (const std::runtime_error& e) {
    // A failed import is logged and reported as no model, so ensure_model goes on to the download.
    model_store_logger()->warn("Cannot use the faster-whisper download of {}: {}", model_size, e.what());
    return std::nullopt;
  }
}

}  // namespace

// Q8_0 stands for the small variant, whose real quantisation depends on the size: "tiny" gives
// ggml-tiny-q8_0.bin, but "large-v3" gives ggml-large-v3-q5_0.bin. The set lists the sizes with an
// 8-bit file; a size that is neither in it nor "large-v3" throws.
std::string hub_filename(const std::string& model_size, WeightFormat format) {
  static const std::set<std::string> EIGHT_BIT = {"tiny",  "tiny.en",  "base",   "base.en",   "small",
                                                  "small.en", "medium", "medium.en", "large-v3-turbo"};
  const bool eight_bit = EIGHT_BIT.contains(model_size);
  if (!eight_bit && model_size != "large-v3") throw std::invalid_argument("unknown model size '" + model_size + "'");
  if (format == WeightFormat::F16) return "ggml-" + model_size + ".bin";
  return "ggml-" + model_size + (eight_bit ? "-q8_0.bin" : "-q5_0.bin");
}

// Looks only for names on disk and inspects no model, so true does not promise that ensure_model
// will do without a download.
bool model_is_cached(const std::string& model_size) {
  const fs::path root = hub::cache_root();
  std::error_code error;
  if (fs::is_directory(hub::repo_dir(root, faster_whisper_repo(model_size)), error)) return true;
  // hub_filename throws for an unknown size, which simply counts as not cached here.
  try {
    for (const auto format : {WeightFormat::Q8_0, WeightFormat::F16}) {
      if (hub::cached_file(root, WHISPER_REPO, hub_filename(model_size, format))) return true;
    }
  } catch (const std::invalid_argument&) {
  }
  return false;
}

fs::path ensure_model(const std::string& model_size, WeightFormat format, const hub::DownloadOptions& options) {
  const std::string preferred = hub_filename(model_size, format);
  if (auto file = checked_cached_file(preferred)) return *file;
  // The other format is accepted before anything is converted or downloaded, so the returned file
  // need not have the requested format.
  if (auto file = checked_cached_file(hub_filename(model_size, other(format)))) return *file;
  if (auto file = imported_faster_whisper(model_size, format)) return *file;

  const fs::path file = hub::download(hub::cache_root(), WHISPER_REPO, preferred, options);
  try {
    whisper_model_file::inspect(file);
  } catch (const whisper_model_file::DamagedModelFile&) {
    // The checksum proves only that the file matches the server's copy, not that it is a readable
    // model. Without the eviction, a bad file would stay in the cache after this error.
    hub::evict(hub::cache_root(), WHISPER_REPO, preferred);
    throw;
  }
  return file;
}

std::optional<fs::path> vad_model_at_hand() {
  // A cached copy wins over the shipped one, and an empty data directory means there is no shipped
  // copy to look for.
  if (auto cached = hub::cached_file(hub::cache_root(), VAD_REPO, VAD_FILE)) return cached;
  const std::string shipped_dir = build_settings::data_dir();
  if (shipped_dir.empty()) return std::nullopt;
  const fs::path shipped = fs::path(shipped_dir) / SHIPPED_VAD_FILE;
  std::error_code error;
  if (fs::is_regular_file(shipped, error)) return shipped;
  return std::nullopt;
}

fs::path ensure_vad_model(const hub::DownloadOptions& options) {
  if (auto at_hand = vad_model_at_hand()) return *at_hand;
  return hub::download(hub::cache_root(), VAD_REPO, VAD_FILE, options);
}

fs::path import_faster_whisper(const fs::path& model_dir, WeightFormat format) {
  // The name follows the source directory and the state of its weights, so a changed model is
  // converted again.
  std::error_code error;
  const fs::path source = fs::weakly_canonical(model_dir, error);
  const auto weights_time = fs::last_write_time(model_dir / "model.bin", error);
  // Any failure to read the time ends up here. It must be checked before the next call that takes
  // error, which would overwrite it.
  if (error) throw std::runtime_error("cannot import the model in " + model_dir.string() + ": model.bin is missing");
  Sha256 key;
  key.update(source.string());
  key.update(std::to_string(fs::file_size(model_dir / "model.bin", error)));
  key.update(std::to_string(weights_time.time_since_epoch().count()));
  const fs::path dir = paths::user_cache_dir() / "models";
  // The first 16 digits of the digest identify the source, and the format is part of the name, so
  // an f16 and a q8_0 import of the same model lie side by side.
  const fs::path target = dir / ("faster-whisper-" + key.hex_digest().substr(0, 16) + "-" + format_name(format) + ".bin");

  // An earlier conversion is inspected before reuse. A damaged one does not end the call but falls
  // through and is converted again to the same path.
  if (fs::exists(target, error)) {
    try {
      whisper_model_file::inspect(target);
      return target;
    } catch (const whisper_model_file::DamagedModelFile& e) {
      model_store_logger()->warn("Converting again: {}", e.what());
    }
  }
  fs::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot create " + dir.string() + ": " + error.message());
  model_store_logger()->info("Importing the faster-whisper model in {} ({}, done once)", model_dir.string(), format_name(format));
  const auto start = std::chrono::steady_clock::now();
  try {
    // Only system errors are reworded here; other exceptions from the converter pass through
    // unchanged.
    ct2_converter::convert(model_dir, target, format);
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot write the imported model: " + std::string(e.what()));
  }
  // The fresh result is held to the same check as a reused one, and a failure here goes to the
  // caller.
  whisper_model_file::inspect(target);
  model_store_logger()->info("Imported it as {} in {:.1f}s", target.string(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return target;
}

}  // namespace talvix::model_store
