/*
 * Tests CSV in both directions: parse() turns text into records, format_record() turns a record
 * into a line. The writer also guards fields that a spreadsheet would take for formulas, and
 * guarded() and unguarded() must undo each other exactly.
 */
#include "core/text/csv.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace talvix::csv {
namespace {

TEST(CsvTest, ReadsEveryRecordEndAndQuotedFieldsAcrossLines) {
  // A line end closes a record and does not open another, so a final CR LF adds nothing, while a
  // blank line between two records is a record with one empty field. Both "a," and "b," have two
  // fields, even at the end of the text.
  const struct {
    const char* name;
    std::string_view text;
    std::vector<Record> records;
  } cases[] = {
      {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"LF and CR mixed, no final end", "a,b\nc,d\re,f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"empty line is one empty field", "a,b\r\n\r\nc,d\r\n", {{"a", "b"}, {""}, {"c", "d"}}},
      {"quoted comma, doubled quote, line breaks", "\"x, \"\"y\"\"\",\"1\r\n2\n3\"\r\nz,w\r\n",
       {{"x, \"y\"", "1\r\n2\n3"}, {"z", "w"}}},
      {"trailing comma opens an empty field", "a,\r\nb,", {{"a", ""}, {"b", ""}}},
      {"quote inside an unquoted field is text", "it\"s,ok\r\n", {{"it\"s", "ok"}}},
      {"more than two fields", "a,b,c\r\n", {{"a", "b", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text), c.records);
  }
}

TEST(CsvTest, RejectsBrokenQuotingNamingTheLine) {
  for (const auto& [text, message] : {std::pair{"a,b\r\n\"open\r\nstill,open", "Line 2: a quoted field is not closed."},
                                      std::pair{"a,b\n\"q\"x,c\n", "Line 2: text after the closing quote of a field."}}) {
    try {
      parse(text);
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

TEST(CsvTest, FormatQuotesOnlyWhenNeededAndGuardsFormulasReversibly) {
  EXPECT_EQ(format_record({"plain", "a,b", "say \"hi\"", "two\nlines"}),
            "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n");
  // An apostrophe is itself guarded, so that exactly one can be taken off again: 'x is written as
  // ''x and comes back as 'x. Left unguarded, the user's own apostrophe would be lost.
  for (const std::string field : {"=1+1", "+1", "-1", "@x", "\tx", "\rx", "'x", "''=x", "x=1", "", "'"}) {
    SCOPED_TRACE(field);
    const std::string shown = guarded(field);
    if (!field.empty() && std::string_view("=+-@\t\r'").find(field[0]) != std::string_view::npos) {
      EXPECT_EQ(shown, "'" + field);
    } else {
      EXPECT_EQ(shown, field);
    }
    EXPECT_EQ(unguarded(shown), field);
    // Reading gives the cell as the file holds it; the reader's user takes the guard off.
    const std::vector<Record> records = parse(format_record({field, "end"}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (Record{shown, "end"}));
  }
}

}  // namespace
}  // namespace talvix::csv
