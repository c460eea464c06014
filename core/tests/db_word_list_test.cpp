// The rules every shipped built-in word list keeps, checked on the list compiled into the executable.
#include "db/builtin_words.hpp"
#include "db/seeding.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace nolvex::db {
namespace {

const std::set<std::string> kLevels = {"A1", "A2", "B1", "B2", "C1", "C2"};
// Levels a learner filters by, each with enough words to study.
const std::set<std::string> kFullLevels = {"A2", "B1", "B2", "C1"};

bool is_word(const std::string& s) {
  if (s.size() < 2 || s.size() > 17) return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

std::u32string code_points(const std::string& s) {
  std::u32string cps;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) cp = c, len = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, len = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    cps.push_back(cp);
  }
  return cps;
}

// Why a translation is not in the plain form a typed answer is compared with, or "" when it is: Hebrew
// letters in words of two letters or more (a lone letter is a root notation such as "א־מ־ן" or a detached
// prefix), geresh and gershayim, one space between words, at most 18 characters. The answer check deletes
// a maqaf without a space and strips hyphens, brackets and slashes only at the ends, so none may appear;
// neither may vowel points.
std::string form_problem(const std::string& text) {
  const std::u32string cps = code_points(text);
  if (cps.empty()) return "empty";
  if (cps.size() > 18) return "longer than 18 characters";
  std::size_t letters_in_word = 0;
  for (std::size_t i = 0; i <= cps.size(); ++i) {
    const char32_t cp = i < cps.size() ? cps[i] : U' ';
    if (cp >= 0x05D0 && cp <= 0x05EA) {
      ++letters_in_word;
    } else if (cp == U' ') {
      if (letters_in_word == 0) return "a space not between two words";
      if (letters_in_word == 1) return "a word of one letter";
      letters_in_word = 0;
    } else if (cp != 0x05F3 && cp != 0x05F4) {
      return "a character other than a Hebrew letter, geresh, gershayim or space";
    }
  }
  return "";
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The list's own layout: pretty-printed with two-space indentation, keys in order, a line feed at the end.
std::string layout(const std::vector<SeedWord>& words) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const SeedWord& w = words[i];
    out += "  {\n    \"english\": " + quoted(w.english) + ",\n    \"translations\": [\n";
    for (std::size_t t = 0; t < w.translations.size(); ++t)
      out += "      " + quoted(w.translations[t]) + (t + 1 < w.translations.size() ? ",\n" : "\n");
    out += "    ],\n    \"cefr\": " + (w.cefr ? quoted(*w.cefr) : "null") + ",\n";
    out += "    \"rank\": " + (w.rank ? std::to_string(*w.rank) : "null") + "\n  }";
    out += i + 1 < words.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

TEST(DbWordList, ShippedListKeepsEveryContentRule) {
  auto read = read_seed_words(BUILTIN_WORDS_JSON);
  ASSERT_TRUE(read) << read.error();
  const auto& words = *read;
  ASSERT_EQ(words.size(), 3180u);
  EXPECT_EQ(std::string(BUILTIN_WORDS_JSON), layout(words));

  std::set<std::string> seen;
  std::optional<std::int64_t> last_rank;
  std::optional<std::string> last_unranked;
  bool ranked_part = true;
  std::size_t ranked = 0;
  std::map<std::string, std::size_t> per_level;
  for (const SeedWord& w : words) {
    SCOPED_TRACE(w.english);
    EXPECT_TRUE(is_word(w.english));
    EXPECT_TRUE(seen.insert(w.english).second) << "twice in the list";
    const auto norm = text::normalize_english(w.english);
    EXPECT_EQ(norm.display, w.english);
    EXPECT_EQ(norm.english_key, w.english);

    EXPECT_GE(w.translations.size(), 1u);
    EXPECT_LE(w.translations.size(), 3u);
    for (const auto& t : w.translations) {
      ASSERT_TRUE(text::is_valid_utf8(t));
      EXPECT_EQ(form_problem(t), "") << t;
    }
    EXPECT_EQ(std::set<std::string>(w.translations.begin(), w.translations.end()).size(), w.translations.size())
        << "a translation given twice";

    ASSERT_TRUE(w.cefr.has_value());
    EXPECT_TRUE(kLevels.contains(*w.cefr)) << *w.cefr;
    ++per_level[*w.cefr];

    if (w.rank) {
      EXPECT_TRUE(ranked_part) << "a ranked entry after the unranked ones";
      EXPECT_LE(*w.rank, 2809);
      if (last_rank) {
        EXPECT_GE(*w.rank - *last_rank, 1);
        EXPECT_LE(*w.rank - *last_rank, 4);
      } else {
        EXPECT_EQ(*w.rank, 301);
      }
      last_rank = w.rank;
      ++ranked;
    } else {
      ranked_part = false;
      if (last_unranked) {
        EXPECT_LT(*last_unranked, w.english) << "unranked entries out of alphabetical order";
      }
      last_unranked = w.english;
    }
  }
  EXPECT_EQ(ranked, 2271u);
  for (const auto& level : kFullLevels) EXPECT_GE(per_level[level], 300u) << level;
}

// The form rule refuses what the list's sources were seen to hold and the answer check mishandles.
TEST(DbWordList, FormRuleRefusesTextsTheAnswerCheckMishandles) {
  const std::pair<const char*, bool> cases[] = {
      {"ארוחת בוקר", true},
      {"צ\u05F3יפס", true},  // geresh
      {"צה\u05F4ל", true},  // gershayim
      {"אחר הצהריים", true},
      {"ארוחת\u05BEבוקר", false},  // maqaf
      {"בית-משפט", false},
      {"א\u05BEמ\u05BEן", false},  // a root
      {"א מ ן", false},
      {"להיות כרוך ב", false},
      {"ספר/ים", false},
      {"(ה)ספר", false},
      {"ס\u05B5פ\u05B6ר", false},  // vowel points
      {"ארוחת  בוקר", false},
      {" ספר", false},
      {"ספר.", false},
      {"book", false},
      {"אאאאאאאאא אאאאאאאא", true},
      {"אאאאאאאאא אאאאאאאאא", false},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(form_problem(text).empty(), plain) << text;
}

// The list is read by a quick path for its usual shape; whatever the text, the answer must be the general
// reader's, value or error.
TEST(DbWordList, QuickReadingAgreesWithTheGeneralReader) {
  const std::string inputs[] = {
      std::string(BUILTIN_WORDS_JSON),
      "[]",
      " [ ]\n",
      R"([{"english":"a","translations":[]}])",
      "[\n\t{\r\"rank\" : -0 , \"translations\":[\"x\" ,\"y\"],\"english\":\"b\",\"cefr\":null}]",
      R"([{"english":"a","translations":["x"],"cefr":"B1","rank":123456789012345678}])",
      R"([{"english":"a","translations":["x"],"rank":9223372036854775807}])",
      R"([{"english":"a","translations":["x"],"rank":9223372036854775808}])",
      R"([{"english":"a","translations":["x"],"rank":-9223372036854775808}])",
      R"([{"english":"a","translations":["x"],"rank":1e2}])",
      R"([{"english":"a","translations":["x"],"rank":01}])",
      R"([{"english":"a","translations":["x"],"rank":"3"}])",
      R"([{"english":"\u05d0\"q\"","translations":["\\"]}])",
      R"([{"english":"a","translations":["x"],"other":{"english":1}}])",
      R"([{"english":"a","english":"b","translations":["x"]}])",
      R"([{"english":null,"translations":["x"]}])",
      R"([{"english":"a","translations":null}])",
      R"([{"english":"a","translations":[["x"]]}])",
      R"([{"english":"a","translations":["x"]},])",
      R"([{"english":"a","translations":["x"]}] [])",
      R"([{"english":"a","translations":["x"]})",
      R"([["a",["x"],"A1",null]])",
      "\xEF\xBB\xBF[]",
      "[{\"english\":\"\xff\",\"translations\":[]}]",
      "[{\"english\":\"a\tb\",\"translations\":[]}]",
      R"([{"english":"a","translations":["x"],"cefr":nul}])",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 80));
    const auto quick = read_seed_words(input);
    const auto general = json::read_text<std::vector<SeedWord>>(input);
    ASSERT_EQ(quick.has_value(), general.has_value());
    if (quick)
      EXPECT_EQ(*quick, *general);
    else
      EXPECT_EQ(quick.error(), general.error());
  }
}

}  // namespace
}  // namespace nolvex::db
