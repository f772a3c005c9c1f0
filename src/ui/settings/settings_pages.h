#pragma once
// The pages of the settings tabs beyond General, as the program builds them: with the real
// microphone, model store and GPU runtime, and the program's own history and statistics.

#include <functional>
#include <string>

#include "ui/settings/settings_window.h"

namespace talvix {
class HistoryStore;
class Stats;
}  // namespace talvix

namespace talvix::ui {

// What the tabs share with the rest of the program. Each may be missing (tests, screenshots).
struct SettingsServices {
  HistoryStore* history = nullptr;  // the transcript panel's: one owner of history.json
  Stats* stats = nullptr;
  // Types a transcript into the focused application (the History tab's "Type again").
  std::function<void(std::string text)> inject;
  // Whether a saved Groq key goes to the system keyring (else config.json); missing: it does.
  std::function<bool()> key_in_keyring;
};

SettingsPageFactory settings_pages(SettingsServices services = {});

}  // namespace talvix::ui
