/*
 * Tests how the JSON parser reports errors and what tree it builds. Each rejected document is
 * checked against the whole error text, which ends with a one-based line and a byte column. The
 * other tests cover the nesting limit, member order with decoded escapes, duplicate keys in
 * objects of many members, and describe, which names a value's kind for type-error messages.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mh::json {
namespace {

struct Rejected {
  std::string document;
  std::string message;  // the whole error text, position included
};

class RejectsDocument : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectsDocument, WithItsMessageAndPosition) {
  auto value = parse(GetParam().document);
  // The document is printed on failure, so an input that was wrongly accepted is named in the
  // report.
  ASSERT_FALSE(value.has_value()) << GetParam().document;
  EXPECT_EQ(value.error().text(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Json, RejectsDocument,
    ::testing::Values(
        Rejected{"", "EOF while parsing a value at line 1 column 0"},
        Rejected{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Rejected{"{} x", "trailing characters at line 1 column 4"},
        Rejected{"{}\n{}", "trailing characters at line 2 column 1"},
        Rejected{R"({"a": 1, "a": 2})", "duplicate field `a` at line 1 column 12"},
        Rejected{"[1,]", "trailing comma at line 1 column 4"},
        Rejected{"01", "invalid number at line 1 column 2"},
        Rejected{"\"a\x01\"",
                 "control character (\\u0000-\\u001F) found while parsing a string at "
                 "line 1 column 3"},
        Rejected{"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        Rejected{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        Rejected{"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        Rejected{R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
        Rejected{R"("\udc00x")", "lone trailing surrogate in hex escape at line 1 column 7"},
        Rejected{"nul", "EOF while parsing a value at line 1 column 3"},
        Rejected{"NaN", "expected value at line 1 column 1"},
        Rejected{"1e999", "number out of range at line 1 column 5"},
        Rejected{"{1:2}", "key must be a string at line 1 column 2"},
        Rejected{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Rejected{"{\"a\"\n 1}", "expected `:` at line 2 column 2"}));

TEST(Json, NestingBeyondTheLimitIsRefused) {
  // 200 nested arrays go past the limit while 100 pass, so the limit lies between the two. The
  // bare message carries no position.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto value = parse(deep);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')).has_value());
}

TEST(Json, KeepsMembersInDocumentOrderWithDecodedStrings) {
  // The last number is one past the largest 64-bit unsigned value, yet it is kept as its digits
  // with is_integer set, and -0.5e1 stays exactly as written. Numbers are checked by their source
  // text.
  auto value =
      parse(R"( {"b": "\u00e7\ud83d\ude00\n", "a": [true, null, -0.5e1, 18446744073709551616]} )");
  ASSERT_TRUE(value.has_value()) << value.error().text();
  ASSERT_EQ(value->members.size(), 2u);
  EXPECT_EQ(value->members[0].key, "b");
  EXPECT_EQ(value->members[0].value.text, "\xC3\xA7\xF0\x9F\x98\x80\n");
  const Value& list = value->members[1].value;
  ASSERT_EQ(list.items.size(), 4u);
  EXPECT_TRUE(list.items[0].boolean);
  EXPECT_EQ(list.items[1].kind, Kind::Null);
  EXPECT_FALSE(list.items[2].is_integer);
  EXPECT_EQ(list.items[2].text, "-0.5e1");
  EXPECT_TRUE(list.items[3].is_integer);
  EXPECT_EQ(list.items[3].text, "18446744073709551616");
}

TEST(Json, FindsDuplicatesInLargeObjects) {
  std::string doc = "{";
  // Builds forty keys, k0 to k39, each followed by a comma. Dropping the last comma makes a valid
  // object, while appending a second k7 tests duplicate detection across many members.
  for (int k = 0; k < 40; ++k) doc += "\"k" + std::to_string(k) + "\": " + std::to_string(k) + ",";
  auto unique = parse(doc.substr(0, doc.size() - 1) + "}");
  EXPECT_TRUE(unique.has_value());
  auto repeated = parse(doc + "\"k7\": 0}");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message, "duplicate field `k7`");
}

TEST(Json, DescribesValuesForTypeErrors) {
  EXPECT_EQ(describe(*parse("null")), "null");
  EXPECT_EQ(describe(*parse("12.5")), "floating point `12.5`");
  EXPECT_EQ(describe(*parse("-5")), "integer `-5`");
  EXPECT_EQ(describe(*parse("\"x\"")), "string \"x\"");
  EXPECT_EQ(describe(*parse("[]")), "sequence");
  EXPECT_EQ(describe(*parse("{}")), "map");
}

}  // namespace
}  // namespace mh::json
