#include "core/records/key_placement.h"

#include <utility>

namespace talvix {

KeyPlacement::KeyPlacement(std::string file_key, std::string record_key)
    : untouched_(std::move(record_key)), in_file_(std::move(file_key)) {
  if (!in_file_.empty()) kept_ = in_file_;
}

std::optional<std::string> KeyPlacement::read(const std::string& value, const std::string& record_key) {
  in_store_ = value;
  const bool has_own_key = kept_ || !untouched_.empty() || record_key != untouched_;
  if (has_own_key) return std::nullopt;
  untouched_ = value;
  return value;
}

KeyPlacement::Save KeyPlacement::save(const std::string& record_key) {
  if (record_key != untouched_) {
    kept_ = record_key;
    untouched_ = record_key;
  }
  Save save{.file_key = file_key_now()};
  // A write of the same value still on its way is not sent again: behind a store that hangs,
  // copies would only queue up.
  if (kept_ && in_store_ != kept_) {
    if (writing_ != kept_) {
      save.store_write = kept_;
      writing_ = kept_;
    } else {
      save.removal_unconfirmed = kept_->empty();
    }
  }
  in_file_ = save.file_key;
  return save;
}

void KeyPlacement::written(const std::string& value, bool stored) {
  if (writing_ == value) writing_.reset();
  // A write that failed may still have reached the store, or not: its value is unknown.
  if (stored) in_store_ = value;
  else in_store_.reset();
}

bool KeyPlacement::file_outdated() const { return in_file_ != file_key_now(); }

std::string KeyPlacement::file_key_now() const { return kept_ && in_store_ != kept_ ? *kept_ : std::string(); }

}  // namespace talvix
