#pragma once
// A settings window as a tab sees it: a working configuration that the tab's edits are applied
// to, and a record of every save, so that a test can tell which fields each save touched.

#include <vector>

#include "core/records/config.h"
#include "ui/settings/settings_host.h"

namespace talvix::testing {

class FakeSettingsHost final : public ui::SettingsHost {
 public:
  Config working;
  std::vector<Config> saved;  // the working copy after each save
  CorrectionMap corrections_now;
  std::vector<CorrectionMap> saved_corrections;

  const Config& config() const override { return working; }
  std::string save(const Edit& edit) override {
    edit(working);
    saved.push_back(working);
    return {};
  }
  QWidget* floating_widget() const override { return nullptr; }
  CorrectionMap corrections() const override { return corrections_now; }
  void save_corrections(const CorrectionMap& corrections) override {
    corrections_now = corrections;
    saved_corrections.push_back(corrections);
  }
};

}  // namespace talvix::testing
