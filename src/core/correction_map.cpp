#include "core/correction_map.h"

namespace talvix {

void CorrectionMap::set(const std::string& wrong, const std::string& right) {
  if (const auto it = index_.find(wrong); it != index_.end()) {
    entries_[it->second].second = right;
    return;
  }
  index_.emplace(wrong, entries_.size());
  entries_.emplace_back(wrong, right);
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

const std::string* CorrectionMap::find(const std::string& wrong) const {
  const auto it = index_.find(wrong);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace talvix
