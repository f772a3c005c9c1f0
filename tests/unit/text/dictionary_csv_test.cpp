/*
 * Tests how from_csv() turns CSV text into corrections: whether the first line is taken for column
 * titles, what happens to a byte-order mark, and how the progress callback follows and can end an
 * import.
 */
#include "core/text/dictionary_csv.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvix::dictionary_csv {
namespace {

using Entries = std::vector<CorrectionMap::Entry>;

TEST(DictionaryCsvTest, AFirstLineOfColumnTitlesIsSkippedNotTakenForACorrection) {
  // Both columns must be titles, and in the right order: "wrong,write" has only one, and "to,from"
  // is reversed. Case, outer blanks, quotes and the sign between two words do not matter, nor does
  // a third column.
  const struct {
    const char* first_line;
    bool titles;
  } cases[] = {
      {"incorrect,correct", true},
      {"Incorrect,Correction", true},
      {"INCORRECT,CORRECTION", true},
      {"wrong,right", true},
      {"From,To", true},
      {"misspelling,correction", true},
      {"word,replacement", true},
      {"Wrong_Word,Right-Word", true},
      {"\"  typo  \",\"fix\",notes", true},
      {"\xEF\xBB\xBFIncorrect,Correction", true},  // as spreadsheets save "CSV UTF-8"
      {"teh,the", false},
      {"wrong,write", false},
      {"to,from", false},
      {"incorrect,incorrect", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    // The second line is a correction in each case, so one entry is left when the first line was
    // skipped and two when it was not.
    const Imported imported = from_csv(std::string(c.first_line) + "\r\nrecieve,receive\r\n");
    EXPECT_EQ(imported.titles_skipped, c.titles);
    EXPECT_EQ(imported.corrections.size(), c.titles ? 1u : 2u);
    EXPECT_EQ(imported.skipped_summary(), c.titles ? "Skipped: the column titles in the first line." : "");
  }
  // Only a first line names columns; further down it is a correction like any other.
  EXPECT_EQ(from_csv("teh,the\r\nincorrect,correct\r\n").corrections.entries(),
            (Entries{{"teh", "the"}, {"incorrect", "correct"}}));
}

TEST(DictionaryCsvTest, AByteOrderMarkIsNoPartOfTheFirstWord) {
  // Kept, the mark would become part of the wrong form, which would then never match "teh" in a
  // text.
  EXPECT_EQ(from_csv("\xEF\xBB\xBFteh,the\r\n").corrections.entries(), (Entries{{"teh", "the"}}));
}

TEST(DictionaryCsvTest, ReportsItsProgressAndStopsWhenToldTo) {
  std::string data;
  // Long enough for several progress reports. The number keeps the wrong forms distinct, as a
  // repeated one would replace the earlier entry.
  for (int i = 0; i < 20000; ++i) data += "wrong" + std::to_string(i) + ",right\r\n";

  std::vector<std::size_t> seen;
  // Both numbers count bytes of the text; returning true lets the import go on.
  const Imported imported = from_csv(data, [&](std::size_t read, std::size_t total) {
    EXPECT_EQ(total, data.size());
    seen.push_back(read);
    return true;
  });
  EXPECT_EQ(imported.corrections.size(), 20000u);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.front(), 0u);
  EXPECT_EQ(seen.back(), data.size());

  int asked = 0;
  // The first call returns true (1 < 2) and the second false, which ends the import with an
  // exception instead of a partial result.
  EXPECT_THROW(from_csv(data, [&](std::size_t, std::size_t) { return ++asked < 2; }), ImportCancelled);
  EXPECT_EQ(asked, 2) << "stops at the first refusal";
}

}  // namespace
}  // namespace talvix::dictionary_csv
