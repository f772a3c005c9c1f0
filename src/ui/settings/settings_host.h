#pragma once
// What a settings tab needs from its window: the working configuration to build its controls
// from, and the one way to save. A tab's controls each save the fields they show, and nothing
// else, so that a setting changed elsewhere meanwhile (the watchdog's fall-back to the CPU, the
// widget's theme button) is never written back with an old value.

#include <functional>
#include <string>

#include "core/records/config.h"
#include "core/text/dictionary.h"

class QWidget;

namespace talvix::ui {

class SettingsHost {
 public:
  using Edit = std::function<void(Config& config)>;

  virtual ~SettingsHost() = default;

  // The configuration as the window last took it in, with the window's own changes.
  virtual const Config& config() const = 0;
  // Applies `edit` to a fresh copy of the live configuration, hands it to the controller, which
  // applies and stores it, and keeps it as the working copy. Returns why the controller refused
  // the hotkey ("" when it did not), in which case the old hotkey stays.
  virtual std::string save(const Edit& edit) = 0;
  // The floating widget, whose opacity the General tab changes while the slider moves.
  virtual QWidget* floating_widget() const = 0;
  // The program's word corrections as they are now (the transcript panel adds to them too).
  virtual CorrectionMap corrections() const = 0;
  // Makes `corrections` the program's, kept in the dictionary file.
  virtual void save_corrections(const CorrectionMap& corrections) = 0;
};

}  // namespace talvix::ui
