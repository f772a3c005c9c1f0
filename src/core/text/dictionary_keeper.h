#pragma once
// Reads and writes dictionary.json on a thread of its own, in the order asked. A dictionary of a
// quarter of a million corrections takes a tenth of a second or more each way, which neither the
// start of the widget nor a click in the settings may wait for. A change asked for while the
// file is still being read is made on what was read, and saves queued behind one another write
// only the last map; the destructor writes whatever is still waiting, so nothing is lost at exit.

#include <functional>
#include <memory>
#include <string>

#include "core/text/dictionary.h"

namespace talvix {

class DictionaryKeeper {
 public:
  explicit DictionaryKeeper(SharedCorrections& corrections);
  ~DictionaryKeeper();
  DictionaryKeeper(const DictionaryKeeper&) = delete;
  DictionaryKeeper& operator=(const DictionaryKeeper&) = delete;

  // Reads the file into the live map; `on_loaded` then runs on the keeper's thread.
  void load(std::function<void()> on_loaded);
  // True once load has put the file's corrections into the live map.
  bool loaded() const;

  // Publishes `map` at once and writes it behind. Meant for after the load: a map edited from
  // the live one before then lacks the file's corrections.
  void save(CorrectionMap map);
  // Sets one correction on the live map, after the load when one is under way, and writes it.
  void set(std::string wrong, std::string right);

 private:
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace talvix
