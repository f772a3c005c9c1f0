#pragma once
// The user's word corrections: words and phrases the speech model keeps mishearing, each with
// the form it should have. Kept in dictionary.json in the per-user data directory and applied
// to every transcript before cleanup.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/text/correction_map.h"
#include "core/text/correction_matcher.h"

namespace talvix {

// The one live map of the process. The UI thread changes it while the pipeline's worker applies
// it; every change publishes a new immutable map, so a reader holding a snapshot sees the whole
// old or the whole new contents, never a half-made change.
class SharedCorrections {
 public:
  explicit SharedCorrections(CorrectionMap initial = {});

  std::shared_ptr<const CorrectionMap> snapshot() const;
  // The matcher of the current map, indexed on first use after a change and then kept.
  std::shared_ptr<const CorrectionMatcher> matcher() const;
  // A map equal to the current one keeps the current one and its index.
  void replace(CorrectionMap map);
  void set(const std::string& wrong, const std::string& right);

 private:
  struct Published;
  std::atomic<std::shared_ptr<const Published>> current_;
  std::mutex writers_;  // serialises read-modify-write so that no change is lost
};

namespace dictionary {

// <user data dir>/dictionary.json
std::filesystem::path dictionary_path();

// The saved corrections in file order; empty when the file is missing or not an object. A file
// that cannot be read whole is renamed dictionary.json.unreadable-<time>, so that no save
// replaces it, and the corrections read before the damage are written in its place.
CorrectionMap load();

// Replaces the file with the whole map (non-ASCII written as is). Never throws; a failure is logged.
void save(const CorrectionMap& map);

// Replaces every whole-word, case-insensitive occurrence of each wrong form, in map order, carrying
// the case of the matched text over to the right form. Indexes the map anew on every call.
std::string apply(std::string_view text, const CorrectionMap& map);

// The same on one snapshot of the live map, so the whole text sees one version of it; its index
// is kept from one transcript to the next.
std::string apply(std::string_view text, const SharedCorrections& corrections);

}  // namespace dictionary
}  // namespace talvix
