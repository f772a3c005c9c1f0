#include "ui/settings/settings_pages.h"

#include "core/audio/audio_backend.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/cleanup_tab.h"
#include "ui/settings/dictionary_tab.h"
#include "ui/settings/history_tab.h"
#include "ui/settings/microphone_tab.h"
#include "ui/settings/model_tab.h"
#include "ui/settings/stats_tab.h"

namespace talvix::ui {

SettingsPageFactory settings_pages(SettingsServices services) {
  return [services](const QString& name, SettingsHost& host) -> QWidget* {
    if (name == QStringLiteral("Microphone")) return new MicrophoneTab(host, audio::portaudio_backend());
    if (name == QStringLiteral("Model")) return new ModelTab(host);
    if (name == QStringLiteral("AI Cleanup & Translate")) {
      return new CleanupTab(host, {.key_in_keyring = !services.key_in_keyring || services.key_in_keyring()});
    }
    if (name == QStringLiteral("Dictionary")) return new DictionaryTab(host);
    if (name == QStringLiteral("History")) return new HistoryTab(services.history, services.inject);
    if (name == QStringLiteral("Stats")) return new StatsTab(services.stats);
    if (name == QStringLiteral("About")) return new AboutTab;
    return nullptr;
  };
}

}  // namespace talvix::ui
