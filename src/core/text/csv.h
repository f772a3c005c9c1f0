#pragma once
// Comma-separated values as spreadsheets exchange them (RFC 4180): fields quoted only when they
// must be, doubled quotes inside, CR LF after every record.

#include <string>
#include <string_view>
#include <vector>

namespace talvix::csv {

using Record = std::vector<std::string>;

// The fields as one record, each guarded against being run as a formula, ending in CR LF.
std::string format_record(const Record& fields);

// A spreadsheet runs a cell that begins with = + - @ (or a tab or CR) as a formula; a leading
// single quote makes it show the text instead. A cell that already begins with a quote gets one
// more, so that unguarded() gives back exactly what guarded() was given.
std::string guarded(std::string field);
std::string unguarded(std::string field);

// Reads the records of `text` one at a time, so that a long file can be read with progress
// shown. A record ends with CR LF, LF or CR, and quoted fields may span lines. An empty line is
// a record of one empty field.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The next record into `record`; false at the end of the text. Throws std::runtime_error
  // naming the line of a quoted field that is never closed or is followed by more than a comma
  // or the record's end.
  bool next(Record& record);
  // Bytes of the text read so far.
  std::size_t offset() const { return pos_; }

 private:
  void _read_field(std::string& field);

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// Every record of `text`, read as Reader does.
std::vector<Record> parse(std::string_view text);

}  // namespace talvix::csv
