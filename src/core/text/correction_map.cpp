/*
 * Keeps the entries in a vector for their order and a hash index of their positions for lookup;
 * each change has to update both.
 */
#include "core/text/correction_map.h"

namespace talvix {

void CorrectionMap::set(std::string wrong, std::string right) {
  // The size before the append is the position a new entry will get.
  const auto [it, added] = index_.try_emplace(wrong, entries_.size());
  if (!added) {
    entries_[it->second].second = std::move(right);
    return;
  }
  entries_.emplace_back(std::move(wrong), std::move(right));
}

void CorrectionMap::reserve(std::size_t count) {
  entries_.reserve(count);
  index_.reserve(count);
}

bool CorrectionMap::erase(const std::string& wrong) {
  const auto it = index_.find(wrong);
  if (it == index_.end()) return false;
  const std::size_t position = it->second;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  index_.erase(it);
  // Only the entries behind the erased one moved.
  for (std::size_t i = position; i < entries_.size(); ++i) index_[entries_[i].first] = i;
  return true;
}

// The pointer leads into entries_, so a later set or erase can invalidate it.
const std::string* CorrectionMap::find(const std::string& wrong) const {
  const auto it = index_.find(wrong);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace talvix
