#include "ui/settings/model_tab_services.h"

#include "core/speech/hub_download.h"
#include "core/speech/model_store.h"
#include "core/speech/whisper_model_file.h"

namespace talvix::ui::model_services {

using whisper_model_file::WeightFormat;

CachedModel cached_model(const std::string& size) {
  if (!model_store::model_is_cached(size)) return CachedModel::None;
  const auto root = hub::cache_root();
  for (const WeightFormat format : {WeightFormat::Q8_0, WeightFormat::F16}) {
    if (hub::cached_file(root, model_store::WHISPER_REPO, model_store::hub_filename(size, format))) {
      return CachedModel::Ready;
    }
  }
  return CachedModel::FasterWhisper;
}

void download_cpu_model(const std::string& size, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                        std::stop_token stop) {
  model_store::ensure_model(size, WeightFormat::Q8_0, {.progress = progress, .cancel = stop});
}

}  // namespace talvix::ui::model_services
