/*
 * Pins the JSON layer's exact behaviour from both sides: text read into declared records or
 * free-form values, and values written back as text. Each record struct hands out one shared
 * Record that lists its fields, and the reader takes the field order, the defaults and the names
 * used in messages from it. Most read tests go through error_of, which turns a read into either
 * its error text or a marker for success, so accepted and refused inputs share one table. A
 * changed message or a reordered field list therefore shows up here as a failed comparison.
 */
#include "json/json.hpp"
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace nolvex::json;

namespace {

// A small record set shaped like the authoring records, to exercise each reading rule.
enum class QuestionType { multiple_choice, open_response, short_answer };
enum class Language { en, he };
}  // namespace

// The specialization has to sit outside the unnamed namespace, because C++ allows it only in a
// namespace that encloses nolvex::json. Names pair with enumerators by position, so both lists
// must keep the same order: names[1] is "open_response", which reads as
// QuestionType::open_response.
template <>
struct nolvex::json::EnumNames<QuestionType> {
  static constexpr std::array<std::string_view, 3> names{"multiple_choice", "open_response", "short_answer"};
};
// With just two names the refusal reads "expected `en` or `he`"; three names give the "expected
// one of" form instead.
template <>
struct nolvex::json::EnumNames<Language> {
  static constexpr std::array<std::string_view, 2> names{"en", "he"};
};

namespace {

struct Draft {
  std::string id;
  std::int64_t durationMinutes = 0;
  double totalPoints = 0;
  std::string topic;
  // Absent and null are both accepted here, but a value of another type, such as false, is still
  // an error.
  std::optional<std::string> draftMode;
  // The function-local static is built on the first call and lives until the program ends, so the
  // returned reference stays valid.
  static const Record<Draft>& json_record() {
    static const Record<Draft> r("Draft", {
        required("id", &Draft::id),
        required("durationMinutes", &Draft::durationMinutes),
        required("totalPoints", &Draft::totalPoints),
        required("topic", &Draft::topic),
        optional("draftMode", &Draft::draftMode),
    });
    return r;
  }
};

struct Request {
  std::string jobId;
  std::string accountId;
  // A free-form field takes null as a value, so "skeleton":null passes while leaving the key out
  // is a missing field.
  Value skeleton;
  std::optional<std::string> materialText;
  std::optional<std::vector<std::string>> vocabularyWords;
  static const Record<Request>& json_record() {
    // Messages use this string, not the C++ type's name. The trailing true on the optional fields
    // lets the array form stop before them: three elements are enough here, whereas Draft, which
    // lacks the flag, refuses an array of four out of five.
    static const Record<Request> r("GenerateExamRequest", {
        required("jobId", &Request::jobId),
        required("accountId", &Request::accountId),
        required("skeleton", &Request::skeleton),
        optional("materialText", &Request::materialText, true),
        optional("vocabularyWords", &Request::vocabularyWords, true),
    });
    return r;
  }
};

struct Section {
  std::string title;
  std::string type;
  double pointsPerQuestion = 0;
  QuestionType qtype = QuestionType::multiple_choice;
  static const Record<Section>& json_record() {
    // A default fills in for an absent key only. An explicit null still goes to the field's own
    // reader and fails there, as the "type":null case shows.
    static const Record<Section> r("Section", {
        required("title", &Section::title),
        with_default("type", &Section::type, std::string()),
        with_default("pointsPerQuestion", &Section::pointsPerQuestion, 0.0),
        with_default("qtype", &Section::qtype, QuestionType::multiple_choice),
    });
    return r;
  }
};

struct Material {
  std::string text;
  bool truncated = false;
  Language lang = Language::en;
  static const Record<Material>& json_record() {
    // Refusing unknown keys makes the message list the declared fields in this order. The default
    // on lang also lets the array form end after two elements.
    static const Record<Material> r("Material", {
        required("text", &Material::text),
        required("truncated", &Material::truncated),
        with_default("lang", &Material::lang, Language::en),
    }, /*refuse_unknown=*/true);
    return r;
  }
};

struct Pair {
  std::int64_t b = 0;
  std::int64_t a = 0;
  static const Record<Pair>& json_record() {
    static const Record<Pair> r("Pair", {required("b", &Pair::b), required("a", &Pair::a)});
    return r;
  }
};

// The parsed record is dropped; only success or the error text comes back. The marker "<ok>" lets
// a table expect success in the same column as the messages.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(JsonRead, DuplicateDeclaredKeyFailsWhileFreeFormKeepsLast) {
  EXPECT_EQ(error_of<Pair>(R"({"b":1,"a":2,"b":3})"), "duplicate field `b`");
  auto v = parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  // The free-form object holds one b, and the later 3 has replaced the 1.
  EXPECT_EQ((*v)["b"], 3);
  // Undeclared keys given twice are skipped like any other undeclared key; nested objects are tracked too.
  EXPECT_EQ(error_of<Pair>(R"({"b":1,"a":2,"z":1,"z":2})"), "<ok>");
  // Both list elements contain a, yet just the repeat inside the second one is reported, so keys
  // are tracked for each object separately.
  EXPECT_EQ(error_of<std::vector<Pair>>(R"([{"a":1,"b":2},{"a":1,"b":2,"a":3}])"), "duplicate field `a`");
  // Without the text's duplicate index (a value read), last wins.
  auto p = read<Pair>(*v);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->b, 3);
}

TEST(JsonRead, ErrorTexts) {
  struct Case {
    const char* text;
    std::string want;
  };
  // Fields are checked in declared order, not in the order of the text: with topic 5 ahead of id
  // 7, the message is still about id. An i64 field refuses 30.0 and 3e1 although both are whole,
  // and both are reported as `30.0`. 9223372036854775808 is one above the i64 maximum, so it is an
  // invalid value rather than an invalid type. An undeclared object key is skipped, but a surplus
  // array element is an error.
  const Case draft_cases[] = {
      {R"({"id":7,"durationMinutes":30,"totalPoints":20})", "invalid type: integer `7`, expected a string"},
      {R"({"topic":5,"id":7,"durationMinutes":30,"totalPoints":20})", "invalid type: integer `7`, expected a string"},
      {R"({"id":"x","durationMinutes":30.5,"totalPoints":20,"topic":"t"})",
       "invalid type: floating point `30.5`, expected i64"},
      {R"({"id":"x","durationMinutes":30.0,"totalPoints":20,"topic":"t"})",
       "invalid type: floating point `30.0`, expected i64"},
      {R"({"id":"x","durationMinutes":3e1,"totalPoints":20,"topic":"t"})",
       "invalid type: floating point `30.0`, expected i64"},
      {R"({"id":"x","durationMinutes":9223372036854775808,"totalPoints":1,"topic":"t"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"x","durationMinutes":1,"totalPoints":1})", "missing field `topic`"},
      {R"({"durationMinutes":1})", "missing field `id`"},
      {R"({"id":null,"durationMinutes":1,"totalPoints":1,"topic":"t"})", "invalid type: null, expected a string"},
      {R"({"id":"x","durationMinutes":1,"totalPoints":"1","topic":"t"})",
       "invalid type: string \"1\", expected f64"},
      {R"({"id":"x","durationMinutes":1,"totalPoints":1,"topic":"t","draftMode":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct Draft"},
      {R"(["x",1,2,"t",null,true])", "invalid length 6, expected fewer elements in array"},
      {R"(["x",1])", "invalid length 2, expected struct Draft with 5 elements"},
      {R"(["x",1,2,"t"])", "invalid length 4, expected struct Draft with 5 elements"},
      {R"({"id":"x","durationMinutes":1,"totalPoints":20,"topic":"t","draftMode":null,"extra":[1]})", "<ok>"},
  };
  for (const auto& c : draft_cases) EXPECT_EQ(error_of<Draft>(c.text), c.want) << c.text;

  const Case request_cases[] = {
      {R"(["j","a",{}])", "<ok>"},
      {R"(["j","a",{},null])", "<ok>"},
      {R"(["j","a",{},"m",[],1])", "invalid length 6, expected fewer elements in array"},
      {R"(["j","a"])", "invalid length 2, expected struct GenerateExamRequest with 5 elements"},
      {R"({"jobId":"j","accountId":"a"})", "missing field `skeleton`"},
      {R"({"jobId":"j","accountId":"a","skeleton":null})", "<ok>"},
      {R"({"jobId":"j","accountId":"a","skeleton":1,"vocabularyWords":["x",2]})",
       "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : request_cases) EXPECT_EQ(error_of<Request>(c.text), c.want) << c.text;

  // An enum may be a plain string or a map with exactly one key whose value is null.
  // {"short_answer":null} passes, the value 1 fails as not being a unit, and zero or two keys fail
  // before any name is looked at: `a` and `b` are not reported as unknown variants.
  const Case section_cases[] = {
      {R"({"title":"t"})", "<ok>"},
      {R"({"title":"t","qtype":null})", "invalid type: null, expected string or map"},
      {R"({"title":"t","qtype":"true_false"})",
       "unknown variant `true_false`, expected one of `multiple_choice`, `open_response`, `short_answer`"},
      {R"({"title":"t","qtype":{"short_answer":null}})", "<ok>"},
      {R"({"title":"t","qtype":{"short_answer":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"title":"t","qtype":{}})", "invalid value: map, expected map with a single key"},
      {R"({"title":"t","qtype":{"a":null,"b":null}})", "invalid value: map, expected map with a single key"},
      {R"({"title":"t","qtype":[1]})", "invalid type: sequence, expected string or map"},
      {R"({"title":"t","type":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : section_cases) EXPECT_EQ(error_of<Section>(c.text), c.want) << c.text;

  const Case material_cases[] = {
      {R"({"text":"x","truncated":false,"notes":1})", "unknown field `notes`, expected one of `text`, `truncated`, `lang`"},
      {R"({"text":"x","truncated":false,"lang":"fr"})", "unknown variant `fr`, expected `en` or `he`"},
      {R"(["x"])", "invalid length 1, expected struct Material with 3 elements"},
      {R"(["x",true])", "<ok>"},
  };
  for (const auto& c : material_cases) EXPECT_EQ(error_of<Material>(c.text), c.want) << c.text;
}

TEST(JsonRead, DefaultsAndNumbers) {
  // Only title and qtype are given, so type and pointsPerQuestion must come from their defaults,
  // and the map form of the enum must yield the same enumerator as the string would.
  auto s = read_text<Section>(R"({"title":"t","qtype":{"open_response":null}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, "");
  EXPECT_EQ(s->pointsPerQuestion, 0.0);
  EXPECT_EQ(s->qtype, QuestionType::open_response);
  auto d = read_text<Draft>(R"({"id":"x","durationMinutes":-3,"totalPoints":20,"topic":"t"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->durationMinutes, -3);
  // The text holds the integer 20: a double field takes integers, while the reverse is refused.
  EXPECT_EQ(d->totalPoints, 20.0);
  EXPECT_FALSE(d->draftMode.has_value());
}

TEST(JsonParse, OneValueOnlyAndMessages) {
  EXPECT_TRUE(parse_json("  [1, 2]\n"));
  struct Case {
    const char* text;
    const char* starts;
  };
  // Just the start of each message is compared, so a case pins the line and column only where it
  // spells them out. In the last case the leading space is skipped, which moves the error to
  // column 2.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1"},
      {"[1] x", "trailing characters at line 1"},
      {"{\"a\":1", "EOF while parsing an object"},
      {"[1,", "EOF while parsing a list"},
      {"nul", "EOF while parsing a value"},
      {"x", "expected value at line 1 column 1"},
      // Only white space may stand around the value: a byte-order mark is not skipped.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {" \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.starts)) << c.text << " -> " << r.error();
  }
  // Nesting beyond the limit is refused instead of exhausting the stack later.
  std::string deep(100000, '[');
  // The brackets are never closed, so without the depth limit this text would end in an EOF error.
  // The expected message shows that the limit stops the parse first.
  auto r = parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("recursion limit exceeded")) << r.error();
  // Integers beyond 64 bits read as floating point; 5.0 and 5e0 are not integers.
  EXPECT_TRUE(parse_json("18446744073709551616")->is_number_float());
  // This is one below the lowest signed 64-bit integer, as the number before it is exactly 2 to
  // the 64th, one above the highest unsigned one.
  EXPECT_TRUE(parse_json("-9223372036854775809")->is_number_float());
  EXPECT_TRUE(parse_json("5e0")->is_number_float());
  EXPECT_TRUE(parse_json("5")->is_number_integer());
}

TEST(JsonWrite, CompactSortedFloatsKeepFraction) {
  // Free-form objects come out sorted by key, and a float keeps its fraction: 5e0 is written as
  // 5.0, so reading it again gives a float and not an integer.
  EXPECT_EQ(write(*parse_json(R"({"b":1.0,"a":[2,5e0]})")), R"({"a":[2,5.0],"b":1.0})");
  EXPECT_EQ(write(*parse_json(R"({"z":{"y":1,"x":"\u00e9\n\u0001"},"Z":null,"é":true})")),
            "{\"Z\":null,\"z\":{\"x\":\"\xc3\xa9\\n\\u0001\",\"y\":1},\"\xc3\xa9\":true}");
  struct Case {
    double v;
    const char* text;
  };
  // These cases fix where the notation changes: 1e15 is written out in full but 1e16 takes an
  // exponent, and 0.0001 stays plain while 1e-7 does not. Negative zero keeps its sign, and NaN
  // becomes null because JSON has no such number.
  const Case cases[] = {{55.0, "55.0"},   {72.5, "72.5"},     {0.0, "0.0"},       {-0.0, "-0.0"},
                        {1e-7, "1e-7"},   {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"}, {1e21, "1e21"},
                        {1e16, "1e16"},   {1e15, "1000000000000000.0"},           {0.1 + 0.2, "0.30000000000000004"},
                        {-2.5e300, "-2.5e300"}, {NAN, "null"}};
  for (const auto& c : cases) EXPECT_EQ(format_float(c.v), c.text);
  // What is written reads back as the same number.
  for (const auto& c : cases) {
    // NaN is left out because its text, null, cannot be read back as a double.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(parse_json(format_float(c.v))->get<double>(), c.v);
    }
  }
}

TEST(JsonWrite, DeclaredOrderForRecords) {
  // The writer keeps members in the order of the calls, so jobId, type and payload stay as given.
  // The free-form value placed under payload is still sorted inside: b is given first but a is
  // written first.
  Writer w;
  w.begin_object().member("jobId", std::string("j")).member("type", "result");
  // A key call supplies only the name, so a value call has to follow it directly.
  w.key("payload").value(*parse_json(R"({"b":[1.0],"a":"x"})"));
  w.end_object();
  EXPECT_EQ(w.text(), R"({"jobId":"j","type":"result","payload":{"a":"x","b":[1.0]}})");
}
