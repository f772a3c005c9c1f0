#pragma once
// The word corrections as a CSV file of two columns, wrong form and right form, in the order
// the settings list shows them. Reading is all or nothing: a file that fails to read changes no
// correction, and what it skipped is counted so the user can be told.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/dictionary.h"

namespace talvix::dictionary_csv {

// Far beyond any real word list; more is not a dictionary, and would only tie up memory.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 8u * 1024 * 1024;

// Sorted by wrong form in code-point order (upper case before lower case).
std::vector<CorrectionMap::Entry> sorted(const CorrectionMap& corrections);

std::string to_csv(const CorrectionMap& corrections);

struct Imported {
  CorrectionMap corrections;    // file order; a later record replaces an earlier one
  bool titles_skipped = false;  // the first line named the columns ("incorrect,correct")
  int short_records = 0;        // fewer than two fields, including empty lines
  int empty_cells = 0;          // an empty wrong or right form
  int repeated = 0;             // a wrong form met again: its last correction was kept

  // What was left out, for the user; empty when nothing was.
  std::string skipped_summary() const;
};

// Told how many of the data's bytes have been read; false asks the import to stop, which it
// does by throwing ImportCancelled.
using Progress = std::function<bool(std::size_t read, std::size_t total)>;

class ImportCancelled : public std::runtime_error {
 public:
  ImportCancelled() : std::runtime_error("The import was cancelled.") {}
};

// True for a first line that names the two columns rather than correcting a word: the Dictionary
// tab's own titles and the usual headings of word lists (wrong/right, from/to,
// misspelling/correction, word/replacement...), in any case.
bool is_column_titles(std::string_view wrong, std::string_view right);

// Throws std::runtime_error, with a text for the user, for data that is not UTF-8 text (NUL
// bytes, other encodings) or that the CSV reader rejects. A UTF-8 byte-order mark in front is
// not part of the first word.
Imported from_csv(std::string_view data, const Progress& progress = {});
// The same for a file, which may be at most MAX_FILE_BYTES long.
Imported read_file(const std::filesystem::path& file, const Progress& progress = {});

void write_file(const std::filesystem::path& file, const CorrectionMap& corrections);

}  // namespace talvix::dictionary_csv
