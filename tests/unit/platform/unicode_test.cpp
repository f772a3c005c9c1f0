// The platform layer's own Unicode helpers (it has no toolkit on Windows).

#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace talvix::platform {
namespace {

TEST(UnicodeTest, DecodesAndEncodesUtf8AndUtf16) {
  const std::string text = "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80";  // a é 你 😀
  const std::u32string code_points = U"a\u00E9\u4F60\U0001F600";
  EXPECT_EQ(decode_utf8(text), code_points);
  EXPECT_EQ(encode_utf8(code_points), text);
  EXPECT_EQ(encode_utf16(code_points), u"a\u00E9\u4F60\xD83D\xDE00");
}

TEST(UnicodeTest, MalformedUtf8BecomesReplacementCharacters) {
  const std::pair<std::string, std::u32string> cases[] = {
      {"\xFF", U"\uFFFD"},
      {"a\xC3", U"a\uFFFD"},                  // cut short
      {"\xC0\xAF", U"\uFFFD\uFFFD"},          // overlong "/"
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xC3" "b", U"\uFFFDb"},               // continuation missing
  };
  for (const auto& [text, code_points] : cases) EXPECT_EQ(decode_utf8(text), code_points) << text.size();
}

TEST(UnicodeTest, LowerCasesTheLettersOfKeyboardLayouts) {
  EXPECT_EQ(to_lower_utf8("CTRL+Ä+É+Ÿ+Ł+Ω+Ж+Ё+Ա+ß+你+1+!"), "ctrl+ä+é+ÿ+ł+ω+ж+ё+ա+ß+你+1+!");
  EXPECT_EQ(to_lower(U'×'), U'×');
  EXPECT_EQ(to_lower(U'ł'), U'ł');
}

}  // namespace
}  // namespace talvix::platform
