/*
 * Checks the tape against parse_json, which serves as the reference for which texts are valid and
 * which kind a number has. Each text is read into a tape and then examined through the views that
 * root() hands out. The last test covers lookups, iteration and decoded texts on one nested
 * document, then reuses the same tape after a refused read.
 */
#include "json/json_tape.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nolvex::json {
namespace {

using Kind = JsonView::Kind;

// Gives depth arrays inside one another, so nested(2) is "[[]]"; used on both sides of the depth
// limit of 128.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The tape must accept exactly what the system's reader accepts: a row the snapshot keeps is one
// every other reader of the same document can read.
TEST(JsonTape, AcceptsWhatTheReaderAccepts) {
  // Only agreement with parse_json is asserted, so the grouping below is a guide for the reader.
  // Texts with a zero byte need an explicit length: without it "[1] \0x" would end at the zero and
  // be read as a valid "[1] ".
  const std::string texts[] = {
      "{}", "[]", " \t\r\n1\n", "-0", "0.5", "1E+2", "-1.5e-3", "1e-400", "true", "null", R"("")",
      R"("\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\x7F\"",
      R"({"a":1,"a":2})", R"({"a":[1,{"b":null}],"c":{}})", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", nested(128),
      // Refused.
      "", "  ", "{", "}", "[1,]", R"({"a":1,})", "[1 2]", R"({"a" 1})", R"({1:2})", R"({"a":1}})", "{} {}", "01",
      "-01", "1.", ".5", "-", "+1", "1e", "1e+", "0x10", "NaN", "Infinity", "1e400", "-1e400", "tru", "nul", "falsey",
      "'a'", R"("\x")", R"("\u00")", R"("\u00G0")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")",
      R"("\ud800x")", "\"a\x01\"", "\"a\tb\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\x9F\xBF\"",
      "\"\xED\xA0\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\x80\"",
      "\"\xE2\x82\"", "\"\xE2\x82", "\"abc", "\xEF\xBB\xBF{}", std::string("[1] \0x", 6), std::string("[1\0]", 4),
      std::string("\"a\0\"", 4), nested(129),
      "[" + nested(128) + "]",
  };
  for (const auto& text : texts) {
    JsonTape tape;
    EXPECT_EQ(tape.read(text), json::parse_json(text).has_value()) << json::debug_quote(text);
  }
}

TEST(JsonTape, NumbersKeepTheReadersKinds) {
  struct Case {
    const char* text;
    Kind kind;
    std::optional<std::uint64_t> count;
    double number;
  };
  // A count exists only for whole numbers written without fraction or exponent that are not
  // negative, so "-0" has count 0 while "5.0" has none. One step past the largest unsigned or the
  // smallest signed 64-bit value turns the kind to floating. A string gives number 0 even when it
  // holds digits.
  const Case cases[] = {
      {"7", Kind::unsigned_integer, 7, 7},
      {"-0", Kind::signed_integer, 0, 0},
      {"-3", Kind::signed_integer, std::nullopt, -3},
      {"5.0", Kind::floating, std::nullopt, 5},
      {"5e0", Kind::floating, std::nullopt, 5},
      {"18446744073709551615", Kind::unsigned_integer, 18446744073709551615u, 18446744073709551615.0},
      {"18446744073709551616", Kind::floating, std::nullopt, 18446744073709551616.0},
      {"-9223372036854775808", Kind::signed_integer, std::nullopt, -9223372036854775808.0},
      {"-9223372036854775809", Kind::floating, std::nullopt, -9223372036854775809.0},
      {"0.1", Kind::floating, std::nullopt, 0.1},
      {"1e-400", Kind::floating, std::nullopt, 0},
      {R"("7")", Kind::string, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    JsonTape tape;
    ASSERT_TRUE(tape.read(c.text)) << c.text;
    const JsonView v = tape.root();
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.count(), c.count) << c.text;
    // As a double, 18446744073709551615 rounds to 18446744073709551616, so these two cases share a
    // number and differ only in kind and count.
    EXPECT_EQ(v.number(), c.number) << c.text;
    const auto reader = *json::parse_json(c.text);
    EXPECT_EQ(v.is_number(), reader.is_number()) << c.text;
    if (reader.is_number()) EXPECT_EQ(v.number(), reader.get<double>()) << c.text;
    // Unsigned is asked before integer because is_number_integer is true for unsigned values as
    // well.
    const Kind reader_kind = reader.is_number_float()      ? Kind::floating
                             : reader.is_number_unsigned() ? Kind::unsigned_integer
                             : reader.is_number_integer()  ? Kind::signed_integer
                                                           : Kind::string;
    EXPECT_EQ(v.kind(), reader_kind) << c.text;
  }
}

TEST(JsonTape, MembersElementsAndTexts) {
  JsonTape tape;
  ASSERT_TRUE(tape.read(
      R"({"list":[[1,[2]],{"a":[3]},"x\u00e9",true,false,null],"t\u0079pe":"open","type":"last","k":"a\"b\\c\n"})"));
  const JsonView root = tape.root();
  EXPECT_EQ(root.size(), 4u);  // members as written, the repeated key twice
  EXPECT_TRUE(root["type"].text_equals("last"));  // the later of a key given twice, escaped or not
  EXPECT_EQ(root["k"].text(), "a\"b\\c\n");
  EXPECT_TRUE(root["k"].text_equals("a\"b\\c\n"));
  EXPECT_FALSE(root["missing"].present());
  EXPECT_FALSE(root["list"]["a"].present());  // no members in an array
  EXPECT_FALSE(root["type"]["x"].present());

  // Views come back in the order of the keys asked for, and a key that is not there gives an
  // absent view.
  const auto [list, k, none] = root.members<3>({"list", "k", "none"});
  EXPECT_TRUE(list.is_array());
  EXPECT_TRUE(k.is_string());
  EXPECT_FALSE(none.present());

  std::vector<Kind> kinds;
  // Iteration steps over whole elements: the 1 and [2] inside the first array are not visited,
  // which leaves six kinds.
  for (JsonView v : list.elements()) kinds.push_back(v.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::array, Kind::object, Kind::string, Kind::boolean, Kind::boolean, Kind::null}));
  // is_true may be asked of any kind and is false for whatever is not the literal true.
  std::vector<bool> truth;
  for (JsonView v : list.elements()) truth.push_back(v.is_true());
  EXPECT_EQ(truth, (std::vector<bool>{false, false, false, true, false, false}));
  auto first = *list.elements().begin();
  EXPECT_EQ(first.size(), 2u);
  std::vector<std::string> texts;
  for (JsonView v : list.elements()) texts.push_back(v.text());
  EXPECT_EQ(texts[2], "x\xC3\xA9");
  EXPECT_EQ(root["list"].elements().begin() == root["list"].elements().end(), false);
  // A string has no elements, so its range is empty and can be looped over without checking the
  // kind first.
  EXPECT_TRUE(root["k"].elements().begin() == root["k"].elements().end());

  // A tape that refused a text holds nothing; reading again starts afresh.
  EXPECT_FALSE(tape.read("[1,"));
  EXPECT_FALSE(tape.root().present());
  EXPECT_TRUE(tape.read(R"({"\ud83d\ude00":1})"));
  // The key was written as a surrogate pair and is found by its four UTF-8 bytes.
  EXPECT_EQ(tape.root()["\xF0\x9F\x98\x80"].count(), 1u);
}

}  // namespace
}  // namespace nolvex::json
