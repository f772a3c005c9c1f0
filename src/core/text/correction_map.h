#pragma once
// The user's word corrections as an ordered map: wrong form -> right form in insertion order,
// which is also the order the corrections apply in.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvix {

class CorrectionMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  // An existing wrong form keeps its position and takes the new right form; a new one goes last.
  void set(std::string wrong, std::string right);
  // Room for `count` corrections, so that filling a large map does not rehash it again and again.
  void reserve(std::size_t count);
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

}  // namespace talvix
