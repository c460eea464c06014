// The checks of an inferred structure and of extracted material: their strict records and their limits,
// counted in code points.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "authoring/material_check.hpp"
#include "authoring/structure_check.hpp"

namespace nolvex::authoring {
namespace {

using json::Value;

// The result is dereferenced without a look at its error, so the text handed in must be valid
// JSON.
Value parsed(const std::string& text) { return *json::parse_json(text); }

// One change to a base value and the outcome expected of the check. The change edits its argument
// in place and may replace it altogether, as the array cases do.
struct CheckCase {
  std::string what;
  std::function<void(Value&)> change;
  std::string want;  // the whole error text; "" when the value passes
};

// The check is a template parameter, so the same loop serves plain functions and the lambda in the
// limits test. Each case starts from a copy of `base`, which keeps the cases independent of their
// order.
template <class Check>
void run(const Value& base, const std::vector<CheckCase>& cases, Check check) {
  for (const auto& c : cases) {
    Value v = base;
    c.change(v);
    const auto result = check(v);
    if (c.want.empty())
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    else
      EXPECT_EQ(result ? std::string("<ok>") : result.error().text, c.want) << c.what;
  }
}

const std::string kEmoji = "\U0001F600";  // 1 code point, 2 UTF-16 units, 4 bytes
const std::string kAcute = "e\u0301";     // 2 code points (and UTF-16 units), 3 bytes, 1 character seen
// A text of n letters, one byte and one code point each. It fills a title or text up to just below
// a limit, so that what is appended decides the outcome: 119 letters and the emoji make 120 code
// points.
std::string a(std::size_t n) { return std::string(n, 'a'); }

// Two sections, so the tests can alter one and leave a valid one beside it: the reading test
// changes the first, the limits test the second. The limits cases therefore also show that the
// check looks past the first section.
Value base_structure() {
  return parsed(R"({"sections":[{"title":"Vocabulary","type":"multiple_choice","count":10},
                               {"title":"Reading","type":"reading_comprehension","count":5}],
                    "answerStyleNotes":"Circle one answer.","detectedLanguage":"en","truncated":false})");
}

// A value that cannot be read as the strict record gives the common prefix and the reader's own
// message. Unlike a generated draft, an inferred structure may hold no unknown keys, neither at
// the top nor in a section. Enumerated texts are also accepted as a map with one key and null, and
// records as arrays in field order.
TEST(AuthoringStructureCheck, ReadingTexts) {
  const std::string p = "inferred structure failed validation: ";
  // Wraps a change to a section as a change to the whole value. The inner function is captured by
  // value because the wrapper outlives this call and runs later, from the case table.
  const auto first_section = [](std::function<void(Value&)> f) { return [f](Value& v) { f(v["sections"][0]); }; };
  run(base_structure(),
      {
          {"the base", [](Value&) {}, ""},
          {"an extra key", [](Value& v) { v["notes"] = "x"; },
           p + "unknown field `notes`, expected one of `sections`, `answerStyleNotes`, `detectedLanguage`, "
               "`truncated`"},
          {"an extra key in a section", first_section([](Value& s) { s["points"] = 1; }),
           p + "unknown field `points`, expected one of `title`, `type`, `count`"},
          {"an unknown key sorting before a wrong type",
           [](Value& v) {
             // Keys are met in sorted order and the first fault ends the reading. "aaa" sorts
             // before "answerStyleNotes", so the unknown key is reported and the wrong type is not
             // reached.
             v["aaa"] = 1;
             v["answerStyleNotes"] = 5;
           },
           p + "unknown field `aaa`, expected one of `sections`, `answerStyleNotes`, `detectedLanguage`, `truncated`"},
          {"a wrong type sorting before an unknown key",
           [](Value& v) {
             // The same pair of faults the other way round: "zzz" is written first but sorts last,
             // so the wrong type is reported. The order of these assignments does not matter.
             v["zzz"] = 1;
             v["answerStyleNotes"] = 5;
           },
           p + "invalid type: integer `5`, expected a string"},
          {"language fr", [](Value& v) { v["detectedLanguage"] = "fr"; },
           p + "unknown variant `fr`, expected `en` or `he`"},
          {"language as a single-key map", [](Value& v) { v["detectedLanguage"] = parsed(R"({"he":null})"); }, ""},
          {"truncated as a text", [](Value& v) { v["truncated"] = "false"; },
           p + "invalid type: string \"false\", expected a boolean"},
          {"no detectedLanguage", [](Value& v) { v.erase("detectedLanguage"); },
           p + "missing field `detectedLanguage`"},
          {"section type essay", first_section([](Value& s) { s["type"] = "essay"; }),
           p + "unknown variant `essay`, expected one of `multiple_choice`, `true_false`, `short_answer`, "
               "`open_response`, `reading_comprehension`"},
          {"section type true_false as a map to null",
           first_section([](Value& s) { s["type"] = parsed(R"({"true_false":null})"); }), ""},
          {"section type true_false as a map to 1",
           first_section([](Value& s) { s["type"] = parsed(R"({"true_false":1})"); }),
           p + "invalid type: integer `1`, expected unit"},
          {"count 10.0", first_section([](Value& s) { s["count"] = parsed("10.0"); }),
           p + "invalid type: floating point `10.0`, expected i64"},
          {"a section as an array", first_section([](Value& s) { s = parsed(R"(["Vocabulary","true_false",3])"); }),
           ""},
          {"a section array of two values",
           first_section([](Value& s) { s = parsed(R"(["Vocabulary","true_false"])"); }),
           p + "invalid length 2, expected struct InferredSectionShape with 3 elements"},
          {"the structure as an array",
           [](Value& v) { v = parsed(R"([[["Vocabulary","multiple_choice",10]],null,"he",true])"); }, ""},
          {"a structure array of three values",
           [](Value& v) { v = parsed(R"([[["Vocabulary","multiple_choice",10]],null,"he"])"); },
           p + "invalid length 3, expected struct InferredStructureShape with 4 elements"},
          {"a structure array of five values",
           [](Value& v) { v = parsed(R"([[["Vocabulary","multiple_choice",10]],null,"he",true,1])"); },
           p + "invalid length 5, expected fewer elements in array"},
          {"a text", [](Value& v) { v = "x"; },
           p + "invalid type: string \"x\", expected struct InferredStructureShape"},
      },
      validate_inferred_structure);
}

// A value that reads well but breaks a limit gets the bare message, with no colon and no reason.
// Titles hold 1 to 120 code points and must not be blank, counts run from 1 to 30, and the notes,
// when present, hold up to 1,000 code points and must not be blank.
TEST(AuthoringStructureCheck, Limits) {
  const std::string failed = "inferred structure failed validation";
  // The changes go to the second section; the first stays valid, so a refusal comes from the value
  // under test.
  const auto title = [](std::string t) { return [t](Value& v) { v["sections"][1]["title"] = t; }; };
  const auto count = [](std::int64_t n) { return [n](Value& v) { v["sections"][1]["count"] = n; }; };
  const auto notes = [](std::string t) { return [t](Value& v) { v["answerStyleNotes"] = t; }; };
  run(base_structure(),
      {
          {"no sections", [](Value& v) { v["sections"] = Value::array(); }, failed},
          {"a blank title", title("\u3000 \t"), failed},
          {"title of 120 letters", title(a(120)), ""},
          {"title of 121 letters", title(a(121)), failed},
          // Counted in UTF-16 units (121) or bytes (123) this would fail.
          {"title of 119 letters and an emoji", title(a(119) + kEmoji), ""},
          {"title of 120 letters and an emoji", title(a(120) + kEmoji), failed},
          // Counted in bytes (121) this would fail.
          {"title of 118 letters and e with a combining accent", title(a(118) + kAcute), ""},
          // 120 characters as a reader sees them, but 121 code points.
          {"title of 119 letters and e with a combining accent", title(a(119) + kAcute), failed},
          {"count 0", count(0), failed},
          {"count 1", count(1), ""},
          {"count 30", count(30), ""},
          {"count 31", count(31), failed},
          {"count -1", count(-1), failed},
          {"notes null", [](Value& v) { v["answerStyleNotes"] = nullptr; }, ""},
          {"notes missing", [](Value& v) { v.erase("answerStyleNotes"); }, ""},
          {"notes only spaces", notes("   "), failed},
          {"notes of 1,000 characters", notes(a(999) + kEmoji), ""},
          {"notes of 1,001 characters", notes(a(1001)), failed},
      },
      [](const Value& v) {
        // The shared loop compares texts alone, so this wrapper also checks the error code. Both
        // codes are allowed, as the wrapper does not know which case it is judging, and the result
        // is passed on unchanged.
        auto r = validate_inferred_structure(v);
        if (!r)
          EXPECT_TRUE(r.error().code == ErrorCode::structure_out_of_limits ||
                      r.error().code == ErrorCode::structure_unreadable);
        return r;
      });
}

// Reading faults carry the reader's message after the prefix, while empty, blank and overlong
// texts share one reason. The limit is 50,000 code points: 49,999 letters and the emoji reach it
// exactly, but with the accented e, which is two code points, they come to 50,001 and are refused.
TEST(AuthoringMaterialCheck, ReadingTextsAndLength) {
  const std::string p = "material extraction failed validation: ";
  const std::string length = p + "invalid text length";
  // Replaces the text and leaves `truncated` in place, so the length rule alone decides these
  // cases.
  const auto text = [](std::string t) { return [t](Value& v) { v["text"] = t; }; };
  run(parsed(R"({"text":"Photosynthesis turns light into sugar.","truncated":false})"),
      {
          {"the base", [](Value&) {}, ""},
          {"an extra key", [](Value& v) { v["pages"] = 3; },
           p + "unknown field `pages`, expected `text` or `truncated`"},
          {"no truncated", [](Value& v) { v.erase("truncated"); }, p + "missing field `truncated`"},
          {"text null", [](Value& v) { v["text"] = nullptr; }, p + "invalid type: null, expected a string"},
          {"an array", [](Value& v) { v = parsed(R"(["t",false])"); }, ""},
          {"an array of one value", [](Value& v) { v = parsed(R"(["t"])"); },
           p + "invalid length 1, expected struct PreparedMaterialShape with 2 elements"},
          {"an array of three values", [](Value& v) { v = parsed(R"(["t",false,1])"); },
           p + "invalid length 3, expected fewer elements in array"},
          {"only white space", text(" \n\u3000\u00a0"), length},
          {"empty", text(""), length},
          {"50,000 characters", text(a(50000)), ""},
          {"50,001 characters", text(a(50001)), length},
          // 50,001 UTF-16 units and 50,003 bytes, but 50,000 code points.
          {"49,999 letters and an emoji", text(a(49999) + kEmoji), ""},
          {"49,999 letters and e with a combining accent", text(a(49999) + kAcute), length},
      },
      validate_prepared_material);
}

}  // namespace
}  // namespace nolvex::authoring
