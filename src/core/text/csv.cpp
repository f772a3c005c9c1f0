/*
 * Writes records as CSV and reads them back one at a time. format_record guards a field that a
 * spreadsheet could take for a formula, then quotes it if needed. When reading, _read_field stops
 * on the separator and next steps over it. Fields come back with their guard, which unguarded
 * removes.
 */
#include "core/text/csv.h"

#include <stdexcept>

#include <fmt/format.h>

namespace talvix::csv {
namespace {

// The apostrophe is in the set so that guarding can be undone: '=a is written as ''=a and comes
// back as '=a.
bool needs_guard(std::string_view field) {
  return !field.empty() && std::string_view("=+-@\t\r'").find(field.front()) != std::string_view::npos;
}

}  // namespace

std::string guarded(std::string field) {
  if (needs_guard(field)) field.insert(field.begin(), '\'');
  return field;
}

std::string unguarded(std::string field) {
  if (field.size() > 1 && field.front() == '\'' && needs_guard(std::string_view(field).substr(1))) field.erase(0, 1);
  return field;
}

std::string format_record(const Record& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    const std::string field = guarded(fields[i]);
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      line += field;
      continue;
    }
    line += '"';
    for (const char c : field) {
      // A quote inside a quoted field is doubled: a"b becomes "a""b".
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += "\r\n";
  return line;
}

void Reader::_read_field(std::string& field) {
  // A quote opens a quoted field only as its first character; later in a bare field it is plain
  // text. The caller ensures that pos_ is inside the text.
  if (text_[pos_] != '"') {
    const std::size_t stop = text_.find_first_of(",\r\n", pos_);
    const std::size_t until = stop == std::string_view::npos ? text_.size() : stop;
    field.append(text_.substr(pos_, until - pos_));
    pos_ = until;
    return;
  }
  const int opened_on = line_;
  ++pos_;
  for (;;) {
    if (pos_ >= text_.size()) throw std::runtime_error(fmt::format("Line {}: a quoted field is not closed.", opened_on));
    const char c = text_[pos_];
    if (c == '"' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
      field += '"';
      pos_ += 2;
    } else if (c == '"') {
      ++pos_;
      break;
    } else {
      // CR LF counts at its LF, a lone CR by itself, so line numbers in errors stay right.
      if (c == '\n' || (c == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'))) ++line_;
      field += c;
      ++pos_;
    }
  }
  if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n') {
    throw std::runtime_error(fmt::format("Line {}: text after the closing quote of a field.", line_));
  }
}

// A blank line gives a record of one empty field, while a line break ending the text adds no
// record.
bool Reader::next(Record& record) {
  record.clear();
  if (pos_ >= text_.size()) return false;
  for (;;) {
    std::string field;
    _read_field(field);
    record.push_back(std::move(field));
    if (pos_ >= text_.size()) return true;
    if (text_[pos_] == ',') {
      ++pos_;
      // A comma at the very end still opens one more, empty field.
      if (pos_ >= text_.size()) {
        record.emplace_back();
        return true;
      }
      continue;
    }
    // CR LF counts once.
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
    return true;
  }
}

std::vector<Record> parse(std::string_view text) {
  std::vector<Record> records;
  Reader reader(text);
  for (Record record; reader.next(record);) records.push_back(std::move(record));
  return records;
}

}  // namespace talvix::csv
