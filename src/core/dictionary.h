#pragma once
// The user's word corrections: words and phrases the speech model keeps mishearing, each with
// the form it should have. Kept in dictionary.json in the per-user data directory and applied
// to every transcript before cleanup.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvix {

// Wrong form -> right form in insertion order, which is also the order the corrections apply in.
class CorrectionMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  // An existing wrong form keeps its position and takes the new right form; a new one goes last.
  void set(const std::string& wrong, const std::string& right);
  // False when there was no such wrong form.
  bool erase(const std::string& wrong);
  // The right form, or nullptr.
  const std::string* find(const std::string& wrong) const;

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const CorrectionMap& other) const { return entries_ == other.entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // wrong form -> position in entries_
};

// The one live map of the process. The UI thread changes it while the pipeline's worker applies
// it; every change publishes a new immutable map, so a reader holding a snapshot sees the whole
// old or the whole new contents, never a half-made change.
class SharedCorrections {
 public:
  explicit SharedCorrections(CorrectionMap initial = {});

  std::shared_ptr<const CorrectionMap> snapshot() const { return current_.load(); }
  void replace(CorrectionMap map);
  void set(const std::string& wrong, const std::string& right);

 private:
  std::atomic<std::shared_ptr<const CorrectionMap>> current_;
  std::mutex writers_;  // serialises read-modify-write so that no change is lost
};

namespace dictionary {

// <user data dir>/dictionary.json
std::filesystem::path dictionary_path();

// The saved corrections in file order; empty when the file is missing, damaged or not an object.
CorrectionMap load();

// Replaces the file with the whole map (non-ASCII written as is). Never throws; a failure is logged.
void save(const CorrectionMap& map);

// Replaces every whole-word, case-insensitive occurrence of each wrong form, in map order, carrying
// the case of the matched text over to the right form.
std::string apply(std::string_view text, const CorrectionMap& map);

// The same on one snapshot of the live map, so the whole text sees one version of it.
std::string apply(std::string_view text, const SharedCorrections& corrections);

}  // namespace dictionary
}  // namespace talvix
