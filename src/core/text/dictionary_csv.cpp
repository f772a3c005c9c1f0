/*
 * Turns word corrections into two-column CSV text and back, with counts of what an import left
 * out. On the way in, read_file checks the size and hands the bytes to from_csv, which rejects
 * what is not text, then pulls records from a csv::Reader and passes both cells of each through
 * cell() before they reach the map. On the way out, write_file saves what to_csv builds from the
 * sorted entries. The import fills a fresh Imported, so an exception leaves the caller's
 * corrections as they were.
 */
#include "core/text/dictionary_csv.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <QString>
#include <QUtf8StringView>
#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/text/csv.h"

namespace talvix::dictionary_csv {
namespace {

// Only a "maybe": a byte of 0x80 or more can belong to a Unicode space (U+00A0 is C2 A0) or to an
// ordinary letter, and trimmed() decides. The cast matters because std::isspace is undefined for
// negative values.
bool may_be_space(char byte) { return static_cast<unsigned char>(byte) >= 0x80 || std::isspace(static_cast<unsigned char>(byte)); }

std::string cell(std::string field) {
  // Most cells begin and end with a plain character and need no trip through QString.
  if (!field.empty() && (may_be_space(field.front()) || may_be_space(field.back()))) {
    field = QString::fromStdString(field).trimmed().toStdString();
  }
  // Trimming comes first, since a blank before the guarding quote would hide it: " '=x" becomes
  // "'=x", then "=x".
  return csv::unguarded(std::move(field));
}

std::string plural(int count, const char* one, const char* many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

// "Wrong_Word", "wrong-word" and "wrong word" are one title.
std::string title_key(std::string_view cell) {
  QString text = QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size())).toLower();
  text.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
  // simplified() also trims the ends and collapses runs, so " Wrong_-Word" gives "wrong word".
  // Titles passed to one_of must be written in that form to match.
  return text.simplified().toStdString();
}

bool one_of(const std::string& key, std::initializer_list<std::string_view> titles) {
  return std::find(titles.begin(), titles.end(), key) != titles.end();
}

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// Often enough for a smooth bar, seldom enough to cost nothing.
constexpr int RECORDS_PER_PROGRESS = 4096;

}  // namespace

std::vector<CorrectionMap::Entry> sorted(const CorrectionMap& corrections) {
  // A copy is sorted; the map keeps its own order, which is the order corrections are applied in.
  std::vector<CorrectionMap::Entry> entries = corrections.entries();
  // Byte order of UTF-8 is code-point order.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string to_csv(const CorrectionMap& corrections) {
  std::string text;
  for (const auto& [wrong, right] : sorted(corrections)) text += csv::format_record({wrong, right});
  return text;
}

// Both cells must match, so "word,world" stays a correction: "word" is a known title but "world"
// is not.
bool is_column_titles(std::string_view wrong, std::string_view right) {
  return one_of(title_key(wrong), {"incorrect", "incorrect word", "wrong", "wrong word", "misspelling", "misspelled",
                                   "misspelled word", "typo", "mistake", "error", "from", "find", "search", "original",
                                   "word", "term", "source", "heard", "misheard", "before"}) &&
         one_of(title_key(right), {"correct", "correct word", "correct spelling", "correction", "corrected", "right",
                                   "right word", "to", "replace", "replace with", "replacement", "fix", "fixed",
                                   "target", "after", "spelling", "meant"});
}

std::string Imported::skipped_summary() const {
  std::vector<std::string> parts;
  if (titles_skipped) parts.emplace_back("the column titles in the first line");
  if (short_records > 0) parts.push_back(plural(short_records, "line without two columns", "lines without two columns"));
  if (empty_cells > 0) parts.push_back(plural(empty_cells, "line with an empty cell", "lines with an empty cell"));
  if (repeated > 0) parts.push_back(plural(repeated, "repeated word (the last one kept)", "repeated words (the last one kept)"));
  if (parts.empty()) return {};
  // One short record and two repeats give "Skipped: 1 line without two columns, 2 repeated words
  // (the last one kept)."
  std::string summary = "Skipped: ";
  for (std::size_t i = 0; i < parts.size(); ++i) summary += (i > 0 ? ", " : "") + parts[i];
  return summary + ".";
}

Imported from_csv(std::string_view data, const Progress& progress) {
  // Needs its own check because NUL is valid UTF-8 and would pass the next one.
  if (data.find('\0') != std::string_view::npos) throw std::runtime_error("The file holds binary data, not text.");
  if (!QUtf8StringView(data.data(), static_cast<qsizetype>(data.size())).isValidUtf8()) {
    throw std::runtime_error("The file is not UTF-8 text. Save it as \"CSV UTF-8\" and import it again.");
  }
  // Spreadsheets put one in front of "CSV UTF-8" files; it is no part of the first word.
  if (data.starts_with(BYTE_ORDER_MARK)) data.remove_prefix(BYTE_ORDER_MARK.size());
  Imported result;
  csv::Reader reader(data);
  csv::Record record;
  // Counts records, not lines. A blank first line uses up number 1, so titles after it are read as
  // a correction.
  for (int number = 1; reader.next(record); ++number) {
    if (progress && number % RECORDS_PER_PROGRESS == 0 && !progress(reader.offset(), data.size())) throw ImportCancelled();
    // Fields past the second are ignored and not counted.
    if (record.size() < 2) {
      ++result.short_records;
      continue;
    }
    std::string wrong = cell(std::move(record[0]));
    std::string right = cell(std::move(record[1]));
    if (number == 1 && is_column_titles(wrong, right)) {
      result.titles_skipped = true;
      continue;
    }
    if (wrong.empty() || right.empty()) {
      ++result.empty_cells;
      continue;
    }
    // Must be asked before set(), after which the word would be found every time.
    if (result.corrections.find(wrong)) ++result.repeated;
    result.corrections.set(std::move(wrong), std::move(right));
  }
  // Reports completion even for files too short to reach a progress step; a false here still
  // discards the result.
  if (progress && !progress(data.size(), data.size())) throw ImportCancelled();
  return result;
}

Imported read_file(const std::filesystem::path& file, const Progress& progress) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) throw std::runtime_error(fmt::format("Cannot read {}: {}", file.string(), error.message()));
  if (size > MAX_FILE_BYTES) {
    throw std::runtime_error(fmt::format("The file is too large for a word list ({} MB at most).", MAX_FILE_BYTES >> 20));
  }
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that fails to open yields an empty string, which would otherwise import as an empty
  // list.
  if (in.bad() || !in.is_open()) throw std::runtime_error(fmt::format("Cannot read {}.", file.string()));
  // The file may have grown since its size was taken.
  if (data.size() > MAX_FILE_BYTES) throw std::runtime_error("The file is too large for a word list.");
  return from_csv(data, progress);
}

void write_file(const std::filesystem::path& file, const CorrectionMap& corrections) {
  atomic_file::write(file, to_csv(corrections));
}

}  // namespace talvix::dictionary_csv
