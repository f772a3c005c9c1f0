/*
 * Pins down the exact text the JSON writer produces and the input the reader refuses. The writer
 * tests compare whole strings for both layouts, with non-ASCII text escaped or left as it is. The
 * reader tests cover missing, malformed and too deeply nested input, both from a string and from a
 * file.
 */
#include "core/base/json_io.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace talvix::json_io {
namespace {

TEST(JsonWriterTest, ScalarsAsPythonWritesThem) {
  struct Case {
    Json value;
    const char* text;
  };
  // Floats keep a decimal point or an exponent, so 1.0 does not turn into the integer 1, and are
  // written with enough digits to read back unchanged. Characters beyond 16 bits become a
  // surrogate pair: U+1F3A4 less 0x10000 is 0xF3A4, whose upper bits give d83c and lower ten bits
  // dfa4.
  const Case cases[] = {
      {1.0, "1.0"},
      {2.304, "2.304"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.5, "-0.5"},
      {1e16, "1e+16"},
      {1e-05, "1e-05"},
      {42, "42"},
      {nullptr, "null"},
      {true, "true"},
      {"é", R"("\u00e9")"},
      {"🎤", R"("\ud83c\udfa4")"},
      {"\x7f", R"("\u007f")"},
      {"a\"b\\c\n\t\x01", R"("a\"b\\c\n\t\u0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.text) << c.text;
}

TEST(JsonWriterTest, IndentedLayoutKeepsMemberOrder) {
  Json value = Json::object();
  // Added before "alpha" on purpose: members come out in the order of insertion, not sorted.
  value["zeta"] = 1;
  value["alpha"] = Json::array({1, "x"});
  value["empty_list"] = Json::array();
  value["empty_object"] = Json::object();
  value["nested"] = Json::object({{"b", 2.5}});
  EXPECT_EQ(dump(value),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    1,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"nested\": {\n"
            "    \"b\": 2.5\n"
            "  }\n"
            "}");
}

TEST(JsonWriterTest, OneLineLayoutAndUnescapedText) {
  Json value = Json::object();
  value["text"] = "Grüße";
  value["list"] = Json::array({1, 2.0, Json::object({{"k", nullptr}})});
  // The second option switches the escaping of non-ASCII text and is independent of the layout.
  EXPECT_EQ(dump(value, {Layout::OneLine, true}), R"({"text": "Gr\u00fc\u00dfe", "list": [1, 2.0, {"k": null}]})");
  EXPECT_EQ(dump(value, {Layout::OneLine, false}), R"({"text": "Grüße", "list": [1, 2.0, {"k": null}]})");
  EXPECT_EQ(dump(Json::object({{"w", "ß"}}), {Layout::Indented, false}), "{\n  \"w\": \"ß\"\n}");
}

TEST(JsonWriterTest, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xff cannot occur in UTF-8, so it becomes the replacement character U+FFFD.
  EXPECT_EQ(dump(Json("a\xff")), R"("a\ufffd")");
}

TEST(JsonReadTest, MissingAndInvalidFilesThrow) {
  testing::TempDir dir;
  EXPECT_THROW(read_file(dir.path() / "absent.json"), std::runtime_error);
  testing::write_text(dir.path() / "bad.json", "{");
  // Malformed text is told apart from a missing file by the exception's type.
  EXPECT_THROW(read_file(dir.path() / "bad.json"), Json::parse_error);

  write_file(dir.path() / "good.json", Json::object({{"a", 1}}));
  EXPECT_EQ(read_file(dir.path() / "good.json"), Json::object({{"a", 1}}));
}

// Code that walks a value recursively must never meet nesting deep enough to exhaust the stack.
TEST(JsonReadTest, NestingDeeperThanAnyFileIsRefused) {
  // nested(3) gives "[[[]]]", valid JSON, so depth is the only reason to refuse it.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 64 levels are the deepest accepted and 65 the first refused.
  EXPECT_NO_THROW(parse(nested(64)));
  EXPECT_THROW(parse(nested(65)), std::runtime_error);
  EXPECT_THROW(parse(nested(1'000'000)), std::runtime_error);
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_EQ(parse(R"({"a": "[[[\"[[[", "b": [{}]})")["a"], "[[[\"[[[");

  testing::TempDir dir;
  testing::write_text(dir.path() / "deep.json", nested(100'000));
  EXPECT_THROW(read_file(dir.path() / "deep.json"), std::runtime_error);
}

}  // namespace
}  // namespace talvix::json_io
