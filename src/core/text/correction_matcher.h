#pragma once
// Applies a correction map to a transcript without trying every correction on it. The result
// is exactly that of applying each correction in map order, every one to the text the earlier
// ones left: whole-word, case-insensitive occurrences of its wrong form, left to right, each
// replaced by the right form in the case of the matched text. Only the corrections whose wrong
// form occurs in the text are run, found by looking up the text's pieces between word
// boundaries in an index of the folded wrong forms, so a dictionary of hundreds of thousands
// of words costs a transcript little more than a short one does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/correction_map.h"

namespace talvix {

class CorrectionMatcher {
 public:
  // Indexes `map`, which must outlive the matcher and stay unchanged while it is used.
  explicit CorrectionMatcher(const CorrectionMap& map);

  std::string apply(std::string_view text) const;

 private:
  // The positions after `after` of the corrections whose wrong form occurs in the text on word
  // boundaries, starting from first_start to last_start, some perhaps more than once.
  std::vector<std::uint32_t> _corrections_in(const std::u32string& text, const std::u32string& folded,
                                             std::int64_t after, std::size_t first_start, std::size_t last_start) const;

  const CorrectionMap& map_;
  std::vector<std::pair<std::size_t, std::uint32_t>> by_hash_;  // (hash of folded wrong form, position), sorted
  std::vector<std::size_t> lengths_;                            // the folded wrong forms' lengths, ascending, once each
};

}  // namespace talvix
