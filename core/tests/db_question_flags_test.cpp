// The checks of the learner's flags and marks: what passes is stored whole, compact and key-sorted; what
// breaks a rule is refused with one code.
#include "db/question_flags.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nolvex::db {
namespace {

using testing::parsed;

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Folds both outcomes into one string, so a test compares a single value with either the stored
// text or the refusal code. Accepted flags start with a brace and the code does not, so the two
// can't be confused.
std::string flags_result(const json::Value& flags) {
  auto r = serialize_question_flags(flags);
  return r ? *r : r.error().text;
}

std::string marks_result(const json::Value& marks) {
  auto r = serialize_passage_marks(marks);
  return r ? *r : r.error().text;
}

// Built as a value, not parsed from text, so a note needs no escaping before it goes in.
json::Value note_flag(const std::string& note) { return json::Value{{"q1", {{"note", note}}}}; }

TEST(QuestionFlags, TheNoteIsCountedInUtf16Units) {
  const std::string emoji = "\U0001F600";  // outside the Basic Multilingual Plane: 2 units
  const std::string hebrew = "\u05D0";     // 2 bytes in UTF-8, 1 unit
  struct Case {
    std::string note;
    bool accepted;
  };
  // The limit is 160 units, tried from both sides: 80 emoji make 160 and pass, 81 make 162 and
  // fail; 79 emoji and "ab" make 158 + 2 = 160, while 80 and "a" make 161. A count of bytes would
  // refuse 160 Hebrew letters, and a count of characters would accept 81 emoji.
  const Case cases[] = {
      {"", true},
      {repeat("a", 160), true},
      {repeat("a", 161), false},
      {repeat(hebrew, 160), true},  // 320 bytes
      {repeat(hebrew, 161), false},
      {repeat(emoji, 80), true},  // 80 characters, 160 units
      {repeat(emoji, 81), false},
      {repeat(emoji, 79) + "ab", true},
      {repeat(emoji, 80) + "a", false},
  };
  for (const auto& c : cases) {
    const std::string got = flags_result(note_flag(c.note));
    EXPECT_EQ(got, c.accepted ? json::write(note_flag(c.note)) : "invalid_question_flags")
        << c.note.size() << " bytes";
  }
}

TEST(QuestionFlags, ShapesThatAreRefused) {
  // The note must be present, under exactly that lower-case key, and be a string. The last
  // document holds one good flag and one bad: a single bad flag refuses the whole.
  for (const char* flags : {"[]", R"("q1")", "null", "7", R"({"q1":{}})", R"({"q1":{"note":null}})",
                            R"({"q1":{"note":5}})", R"({"q1":"note"})", R"({"q1":null})", R"({"q1":["note"]})",
                            R"({"q1":{"Note":"x"}})", R"({"q1":{"note":"ok"},"q2":{"text":"x"}})"})
    EXPECT_EQ(flags_result(parsed(flags)), "invalid_question_flags") << flags;
}

TEST(QuestionFlags, AcceptedFlagsAreKeptWholeAndSorted) {
  EXPECT_EQ(flags_result(parsed("{}")), "{}");
  // The input has its keys out of order at both levels, q2 before q1 and z before note. Sorting
  // moves keys but not array items, 2.0 keeps its decimal point, and the extra member z survives.
  EXPECT_EQ(flags_result(parsed(R"({ "q2": {"z": [1, 2.0], "note": "b"}, "q1": {"note": ""} })")),
            R"({"q1":{"note":""},"q2":{"note":"b","z":[1,2.0]}})");
  // Question ids are not looked at.
  EXPECT_EQ(flags_result(parsed(R"({"":{"note":"x"}})")), R"({"":{"note":"x"}})");
}

// A mark that breaks none of the rules; each case changes one member.
json::Value mark(const std::string& id = "m1") {
  return json::Value{{"id", id},          {"passageId", "p1"},   {"kind", "selection"},
                     {"paragraph", 1},    {"startOffset", 0},    {"endOffset", 1}};
}

json::Value marks_of(const json::Value& m, const std::string& name = "m1") { return json::Value{{name, m}}; }

TEST(PassageMarks, EachRuleOfAMark) {
  struct Case {
    const char* pointer;  // member changed; "" for none
    const char* value;    // JSON text; nullptr removes it
    bool accepted;
  };
  // The unchanged mark spans offsets 0 to 1 and the end must be greater than the start: a start of
  // 1 fails against the end of 1, an end of 0 against the start of 0. Paragraphs start at 1, and a
  // number with a point or an exponent is refused even when its value is whole.
  const Case cases[] = {
      {"", "", true},
      {"/id", R"("m2")", false},  // not the name it is stored under
      {"/id", R"("M1")", false},
      {"/id", nullptr, false},
      {"/passageId", R"("   ")", false},
      {"/passageId", R"("\u3000")", false},  // Unicode white space too
      {"/passageId", R"(" p ")", true},      // stored untrimmed
      {"/passageId", "7", false},
      {"/passageId", nullptr, false},
      {"/kind", R"("line")", true},
      {"/kind", R"("Line")", false},
      {"/kind", R"("underline")", false},
      {"/kind", nullptr, false},
      {"/paragraph", "0", false},
      {"/paragraph", "1.0", false},
      {"/paragraph", "1e0", false},
      {"/paragraph", "9223372036854775807", true},
      {"/paragraph", "9223372036854775808", false},  // beyond 64 bits
      {"/paragraph", nullptr, false},
      {"/startOffset", "-1", false},
      {"/startOffset", "1", false},  // equal to the end
      {"/startOffset", "0.0", false},
      {"/endOffset", "0", false},
      {"/endOffset", "2", true},
      {"/endOffset", R"("2")", false},
      {"/endOffset", nullptr, false},
  };
  for (const auto& c : cases) {
    json::Value m = mark();
    if (*c.pointer) {
      // Assignment takes the pointer as it stands, but erase takes a plain key, so + 1 skips the
      // slash and "/id" becomes "id". That works only while the pointers name top-level members.
      if (c.value)
        m[json::Value::json_pointer(c.pointer)] = parsed(c.value);
      else
        m.erase(std::string(c.pointer + 1));
    }
    EXPECT_EQ(marks_result(marks_of(m)), c.accepted ? json::write(marks_of(m)) : "invalid_passage_marks")
        << c.pointer << " " << (c.value ? c.value : "(removed)");
  }
  for (const char* marks : {"[]", "null", R"("m")", R"({"m1":null})", R"({"m1":[]})"})
    EXPECT_EQ(marks_result(parsed(marks)), "invalid_passage_marks") << marks;
}

TEST(PassageMarks, FiveHundredMarksAtMost) {
  json::Value marks = json::Value::object();
  for (int i = 0; i < 500; ++i) {
    // The name and the id inside the mark must be the same text, or the marks would be refused for
    // that and not for their number.
    const std::string id = "m" + std::to_string(i);
    marks[id] = mark(id);
  }
  const auto accepted = serialize_passage_marks(marks);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(*accepted, json::write(marks));
  marks["m500"] = mark("m500");
  EXPECT_EQ(marks_result(marks), "invalid_passage_marks");
  // Refused by their number whatever they hold.
  json::Value empty_marks = json::Value::object();
  for (int i = 0; i < 501; ++i) empty_marks["m" + std::to_string(i)] = json::Value::object();
  EXPECT_EQ(marks_result(empty_marks), "invalid_passage_marks");
}

TEST(PassageMarks, AcceptedMarksAreKeptWholeAndSorted) {
  EXPECT_EQ(marks_result(parsed("{}")), "{}");
  json::Value m = mark();
  // Two members that no rule asks for. Both are kept, and the keys inside the nested note are
  // sorted too, so b, a becomes a, b.
  m["color"] = "yellow";
  m["note"] = json::Value{{"b", 1}, {"a", 0.5}};
  EXPECT_EQ(marks_result(marks_of(m)),
            R"({"m1":{"color":"yellow","endOffset":1,"id":"m1","kind":"selection","note":{"a":0.5,"b":1},)"
            R"("paragraph":1,"passageId":"p1","startOffset":0}})");
}

}  // namespace
}  // namespace nolvex::db
