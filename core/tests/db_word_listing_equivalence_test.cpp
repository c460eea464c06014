// The listing answers exactly what the two plain statements answer (a COUNT over the condition, then the page
// by ORDER BY, LIMIT and OFFSET): rows, order, total and error text, over filters, levels, searches, sorts and
// pages, and over stored values of unusual storage classes. And word_search agrees with the instr / lower
// expression it stands for.
#include "db_word_test_support.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <tuple>

namespace nolvex::db {
namespace {

using namespace testing;
using Levels = std::optional<std::vector<std::string>>;

// The listing in its plainest form, built from the same fixed fragments.
Result<WordBankList> plain_listing(Connection& c, const std::string& account,
                                                       const std::string& filter, const std::string& search,
                                                       std::int64_t offset, std::int64_t limit,
                                                       const std::optional<std::string>& week_key,
                                                       const Levels& levels, const std::string& sort) {
  const std::map<std::string, std::string> fragments{
      {"all", "1 = 1 AND (?3 IS NULL OR ?3 IS NOT NULL)"},
      {"mine", "w.source = 'user' AND (?3 IS NULL OR ?3 IS NOT NULL)"},
      {"week",
       "EXISTS (SELECT 1 FROM wb_weekly_sets ws, json_each(ws.word_ids_json) selected WHERE ws.account_id = ?1 "
       "AND ws.week_key = ?3 AND selected.value = w.id)"},
      {"learned", "COALESCE(s.learned, 0) = 1 AND (?3 IS NULL OR ?3 IS NOT NULL)"},
      {"not_learned", "COALESCE(s.learned, 0) = 0 AND (?3 IS NULL OR ?3 IS NOT NULL)"},
      {"needs_practice", "COALESCE(s.needs_practice, 0) = 1 AND (?3 IS NULL OR ?3 IS NOT NULL)"},
  };
  std::string where = "WHERE (w.account_id IS NULL OR w.account_id = ?1) AND " + fragments.at(filter);
  if (levels && !levels->empty()) {
    where += " AND w.cefr IN (";
    for (std::size_t i = 0; i < levels->size(); ++i) where += (i ? ", '" : "'") + (*levels)[i] + "'";
    where += ")";
  }
  where += " AND (instr(w.english_key, ?2) > 0 OR "
           "instr(lower(COALESCE(s.translations_override_json, w.translations_json)), ?2) > 0)";
  const std::string join = "FROM wb_words w LEFT JOIN wb_word_state s ON s.word_id = w.id AND s.account_id = ?1 ";
  const std::string order =
      sort == "frequency" ? "w.ngsl_rank IS NULL, w.ngsl_rank, w.english_key, w.id" : "w.english_key, w.id";
  const std::string key = text::normalize_english(search).english_key;
  const Param week = week_key ? Param(*week_key) : Param(nullptr);

  auto total = c.query_value<std::int64_t>("SELECT COUNT(*) " + join + where, {account, key, week});
  if (!total) return std::unexpected(sql_error(total.error()));
  auto rows = c.query_rows("SELECT " + std::string(WORD_COLUMNS) + " " + join + where + " ORDER BY " + order +
                               " LIMIT ?4 OFFSET ?5",
                           {account, key, week, limit, offset}, parse_word_bank_row);
  if (!rows) return std::unexpected(sql_error(rows.error()));
  return WordBankList{std::move(*rows), *total};
}

std::string describe(const Result<WordBankList>& r) {
  if (!r) return "error: " + r.error().text;
  std::string out = "total " + std::to_string(r->total) + ":";
  for (const auto& row : r->rows) out += " " + row.id;
  return out;
}

// Both accounts see built-in and own words with marks, overrides (one that makes a word match a search its
// own list does not, one that hides a match), keys shared by a built-in and an own word, tied ranks, a
// state row of a1 on a word only a2 can see, and weekly sets.
class DbWordListingEquivalence : public ::testing::Test {
 protected:
  void SetUp() override {
    w.sql(
        "INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source, cefr, ngsl_rank) "
        "VALUES ('b-pie', NULL, 'Apple pie', 'apple pie', '[\"PIE\",\"עוגה\"]', 'nolvex', 'A1', 302),"
        "('b-sing', NULL, 'sing', 'sing', '[\"Sing\",\"לשיר\"]', 'nolvex', 'B1', NULL),"
        "('b-cafe', NULL, 'café', 'café', '[\"קפה\"]', 'nolvex', NULL, 5),"
        "('u-pie', 'a1', 'Apple Pie', 'apple pie', '[\"pie\"]', 'user', NULL, NULL),"
        "('u-pie2', 'a2', 'apple pie', 'apple pie', '[\"Pie, too\"]', 'user', NULL, NULL)");
    kiwi = w.own("a1", "Kiwi", {"קיווי", "פרי"});
    (void)w.own("a1", "Pear", {"x", "APP"});
    plum = w.own("a2", "plum", {"x"});
    ASSERT_TRUE(set_word_learned(w.db, "a1", w.builtin("apple"), true));
    ASSERT_TRUE(set_word_needs_practice(w.db, "a1", w.builtin("cat"), true));
    ASSERT_TRUE(set_word_override(w.db, "a1", w.builtin("book"), std::vector<std::string>{"BOOK cover", "כריכה"}));
    ASSERT_TRUE(set_word_override(w.db, "a1", w.builtin("river"), std::vector<std::string>{"x"}));
    ASSERT_TRUE(set_word_learned(w.db, "a1", kiwi, true));
    ASSERT_TRUE(set_word_needs_practice(w.db, "a1", "u-pie", true));
    ASSERT_TRUE(set_word_learned(w.db, "a2", w.builtin("river"), true));
    ASSERT_TRUE(set_word_override(w.db, "a2", "b-sing", std::vector<std::string>{"zing"}));
    w.sql("INSERT INTO wb_word_state (account_id, word_id, learned) VALUES ('a1', '" + plum + "', 1)");
    w.sql("INSERT INTO wb_weekly_sets (account_id, week_key, word_ids_json) VALUES "
          "('a1', 'w1', '[\"" + w.builtin("cat") + "\",\"" + kiwi + "\",\"b-pie\"]'), ('a2', 'w1', '[\"b-sing\"]')");
  }

  // Every account, filter, sort and page with each search (and levels), through both forms.
  void expect_same_listings(const std::vector<std::pair<std::string, Levels>>& searches) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::int64_t, std::int64_t> pages[] = {{0, 50}, {1, 2}, {kMax, 1}, {3, kMax}};
    for (const char* account : {"a1", "a2"})
      for (const char* filter : {"all", "mine", "week", "learned", "not_learned", "needs_practice"})
        for (const char* sort : {"alpha", "frequency"})
          for (const auto& [search, levels] : searches)
            for (const auto& [offset, limit] : pages) {
              const auto week = std::string(filter) == "week" ? std::optional<std::string>("w1") : std::nullopt;
              const auto fast = list_word_bank(w.db, {.account_id = account, .filter = filter, .search = search,
                                                      .offset = offset, .limit = limit, .week_key = week,
                                                      .levels = levels, .sort = sort});
              const auto plain = w.raw([&](Connection& c) {
                return plain_listing(c, account, filter, search, offset, limit, week, levels, sort);
              });
              ASSERT_EQ(describe(fast), describe(plain))
                  << account << " " << filter << " " << sort << " [" << search << "] " << (levels ? "levels " : "")
                  << offset << "+" << limit;
              if (fast) ASSERT_EQ(fast->rows, plain->rows);
            }
  }

  WordBankDb w;
  std::string kiwi, plum;
};

// Paging on after a word: the rows of the whole plain listing that come after the word's place in the order
// of every visible word (whether or not the word itself matches), then offset and limit from there; the
// total stays the whole listing's. An anchor the account does not see is refused.
TEST_F(DbWordListingEquivalence, PagesOnAfterAWordAsThePlainListingOrdersIt) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const Levels some{{"B1", "A1"}};
  const std::pair<std::int64_t, std::int64_t> pages[] = {{0, 50}, {0, 1}, {1, 2}, {kMax, 1}};
  const std::string anchors[] = {"b-pie", "u-pie", kiwi, w.builtin("cat"), w.builtin("zone"), plum, "nope"};
  for (const char* account : {"a1", "a2"})
    for (const char* sort : {"alpha", "frequency"}) {
      const auto everything =
          w.raw([&](Connection& c) { return plain_listing(c, account, "all", "", 0, kMax, {}, {}, sort); });
      ASSERT_TRUE(everything);
      const auto& order = everything->rows;
      const auto place = [&](const std::string& id) {
        const auto at = std::find_if(order.begin(), order.end(), [&](const auto& r) { return r.id == id; });
        return at == order.end() ? std::optional<std::ptrdiff_t>() : at - order.begin();
      };
      const std::vector<std::pair<std::string, Levels>> searches{{"", {}}, {"pie", {}}, {"", some}};
      for (const char* filter : {"all", "mine", "week", "learned", "not_learned", "needs_practice"})
        for (const auto& [search, levels] : searches)
          for (const std::string& anchor : anchors)
            for (const auto& [offset, limit] : pages) {
              const auto week = std::string(filter) == "week" ? std::optional<std::string>("w1") : std::nullopt;
              const auto fast =
                  list_word_bank(w.db, {.account_id = account, .filter = filter, .search = search, .offset = offset,
                                        .limit = limit, .week_key = week, .levels = levels, .sort = sort,
                                        .after_id = anchor});
              std::string expected = "error: word_not_found";
              if (const auto from = place(anchor)) {
                const auto all = w.raw([&](Connection& c) {
                  return plain_listing(c, account, filter, search, 0, kMax, week, levels, sort);
                });
                ASSERT_TRUE(all);
                WordBankList after{{}, all->total};
                for (const auto& row : all->rows)
                  if (*place(row.id) > *from) after.rows.push_back(row);
                const auto skip = std::min<std::uint64_t>(static_cast<std::uint64_t>(offset), after.rows.size());
                after.rows.erase(after.rows.begin(), after.rows.begin() + static_cast<std::ptrdiff_t>(skip));
                if (static_cast<std::uint64_t>(limit) < after.rows.size())
                  after.rows.resize(static_cast<std::size_t>(limit));
                expected = describe(after);
              }
              ASSERT_EQ(describe(fast), expected) << account << " " << filter << " " << sort << " [" << search << "] "
                                                  << (levels ? "levels " : "") << "after " << anchor << " " << offset
                                                  << "+" << limit;
            }
    }
}

TEST_F(DbWordListingEquivalence, MatchesThePlainStatements) {
  const Levels some{{"B1", "A1", "B1"}};
  expect_same_listings({{"", {}}, {"a", {}}, {"  APP ", {}}, {"pie", {}}, {"ספר", {}}, {"נהר", {}},
                        {"כריכה", {}}, {"\xA9", {}}, {",", {}}, {"zing", {}}, {"", some}, {"pie", some}});
}

// A rank that is no integer, a key or an id stored as a blob (each among rows it has to be ordered against), a
// missing id, a translations blob: the listing still answers what the statements do, errors of unreadable rows
// included.
TEST_F(DbWordListingEquivalence, MatchesThePlainStatementsOverUnusualStoredValues) {
  w.sql("INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source, cefr, ngsl_rank) "
        "VALUES ('b-real', NULL, 'Half', 'half', '[\"חצי\"]', 'nolvex', 'C2', 301.5),"
        "('b-blobkey', NULL, 'Blob', CAST('apple' AS BLOB), '[\"x\"]', 'nolvex', 'B2', 1),"
        "(CAST('b-blobid' AS BLOB), NULL, 'Bee', 'bee', '[\"x\"]', 'nolvex', 'C1', 2),"
        "('u-bee', 'a1', 'Bee', 'bee', '[\"x\"]', 'user', 'C1', NULL),"
        "(NULL, 'a1', 'Nobody', 'nobody', '[\"x\"]', 'user', NULL, NULL),"
        "('u-blobtr', 'a1', 'Zed', 'zed', CAST('[\"Z\"]' AS BLOB), 'user', NULL, NULL)");
  expect_same_listings({{"", Levels{{"C2", "A2", "A1"}}},
                        {"", Levels{{"B2", "B1"}}},
                        {"", Levels{{"C1"}}},
                        {"zed", {}},
                        {"nobody", {}},
                        {"a", {}}});
}

// The listing keeps the words it read between calls; no change may leave it answering from an older file:
// writes through its own connection (as commands make them or as plain SQL), writes by another connection,
// and a change seen inside a transaction that then rolls back.
TEST_F(DbWordListingEquivalence, AnswersTheFileAsItIsAfterEveryKindOfChange) {
  // a1 first, as the last reading left it kept, and again after a2 took its place.
  const auto expect_current = [&](Connection& c, const std::string& after) {
    for (const char* account : {"a1", "a2", "a1"})
      for (const char* filter : {"all", "mine", "learned", "not_learned", "needs_practice"})
        for (const char* search : {"", "pie", "zz"}) {
          const auto fast =
              list_word_bank_rows(c, {.account_id = account, .filter = filter, .search = search, .offset = 0,
                                      .limit = 50, .sort = "frequency"});
          const auto plain = plain_listing(c, account, filter, search, 0, 50, {}, {}, "frequency");
          ASSERT_EQ(describe(fast), describe(plain)) << "after " << after << ": " << account << " " << filter
                                                     << " [" << search << "]";
          if (fast) ASSERT_EQ(fast->rows, plain->rows) << "after " << after;
        }
  };
  const auto expect_current_now = [&](const std::string& after) {
    w.raw([&](Connection& c) {
      expect_current(c, after);
      return 0;
    });
  };
  expect_current_now("the first reading");

  const std::vector<std::pair<std::string, std::function<void()>>> changes{
      {"a mark", [&] { ASSERT_TRUE(set_word_learned(w.db, "a1", "b-pie", false)); }},
      {"a practice mark", [&] { ASSERT_TRUE(set_word_needs_practice(w.db, "a1", kiwi, true)); }},
      {"an override", [&] { ASSERT_TRUE(set_word_override(w.db, "a1", w.builtin("cat"), std::vector<std::string>{"zz"})); }},
      {"an added word", [&] { (void)w.own("a1", "Pie chart", {"x"}); }},
      {"a deleted word", [&] { ASSERT_TRUE(delete_word(w.db, "a1", kiwi)); }},
      {"plain SQL", [&] { w.sql("UPDATE wb_words SET translations_json = '[\"ZZ\"]' WHERE id = 'b-sing'"); }},
      {"another connection",
       [&] {
         auto other = raw(w.dir / "nolvex.sqlite3");
         run_sql(other,
                 "UPDATE wb_words SET english_key = 'zz pie', ngsl_rank = 1 WHERE id = 'u-pie';"
                 "DELETE FROM wb_word_state WHERE account_id = 'a2'");
       }},
  };
  for (const auto& [name, change] : changes) {
    change();
    expect_current_now(name);
  }

  w.raw([&](Connection& c) {
    run_sql(c, "BEGIN; UPDATE wb_words SET translations_json = '[\"pie\"]', cefr = 'A1' WHERE account_id IS NULL;"
               "DELETE FROM wb_word_state WHERE account_id = 'a1'");
    expect_current(c, "a change inside a transaction");
    run_sql(c, "ROLLBACK");
    expect_current(c, "a rolled-back change");
    return 0;
  });
}

TEST_F(DbWordListingEquivalence, LeavesNoTransactionOpenAndJoinsAnOpenOne) {
  ASSERT_TRUE(list_word_bank(w.db, {.account_id = "a1", .filter = "all", .search = "a", .offset = 0, .limit = 5}));
  ASSERT_FALSE(list_word_bank(w.db, {.account_id = "a1", .filter = "all", .search = "a", .offset = -1, .limit = 5}));
  w.raw([](Connection& c) {
    EXPECT_FALSE(c.in_transaction());
    run_sql(c, "BEGIN");
    EXPECT_TRUE(list_word_bank_rows(c, {.account_id = "a1", .filter = "learned", .search = "", .offset = 0,
                                        .limit = 5}));
    EXPECT_TRUE(c.in_transaction());
    run_sql(c, "COMMIT");
    return 0;
  });
}

// A bank in a file whose text is stored as UTF-16.
Connection open_utf16(const TempDir& dir) {
  const auto path = dir / "nolvex.sqlite3";
  {
    auto c = raw(path);
    run_sql(c, "PRAGMA encoding = 'UTF-16le'; CREATE TABLE t (x); DROP TABLE t;");
  }
  return open_or_throw(path, kSmallList);
}

// A file that stores its text as UTF-16 orders keys by those bytes, not by UTF-8's: "Ā" (U+0100) comes before
// "a" there. The listing still answers what the statements do.
TEST(DbWordListingUtf16, MatchesThePlainStatements) {
  TempDir dir;
  DbState db(open_utf16(dir));
  for (const char* english : {"Ābc", "abc", "Āpple"}) ASSERT_TRUE(add_word(db, "a1", english, {"x"}));
  for (const auto& [search, offset, limit] : {std::tuple{"", 0, 50}, {"", 0, 1}, {"", 1, 2}, {"X", 2, 1}}) {
    const auto fast = list_word_bank(db, {.account_id = "a1", .filter = "all", .search = search, .offset = offset,
                                          .limit = limit});
    auto g = db.lock();
    ASSERT_TRUE(g);
    EXPECT_EQ(describe(fast), describe(plain_listing(**g, "a1", "all", search, offset, limit, {}, {}, "alpha")))
        << "[" << search << "] " << offset << "+" << limit;
  }
}

// word_search(e, t, k) is 1 exactly where (instr(e, k) > 0 OR instr(lower(t), k) > 0) is true.
TEST(DbWordSearch, AgreesWithInstrOverLower) {
  TempDir dir;
  WordBankDb utf8;
  DbState utf16(open_utf16(dir));
  const struct {
    const char *english, *translations, *key;
  } cases[] = {
      {"'apple'", "'[\"x\"]'", "'ppl'"},
      {"'APPLE'", "'[\"x\"]'", "'app'"},           // the key is not lowered
      {"'x'", "'[\"APPLE\"]'", "'app'"},           // the translations are
      {"'x'", "'[\"APPLE\"]'", "'APP'"},           // and then hold no capitals
      {"'x'", "'[\"@[\"]'", "'`{'"},               // only A to Z fold
      {"'x'", "'[\"Ab-Cd\"]'", "'b-c'"},
      {"'x'", "'[\"abab\"]'", "'bab'"},
      {"'x'", "'[\"aab\"]'", "'ab'"},
      {"'x'", "'[\"ab\"]'", "'abc'"},
      {"'x'", "'[\"ספר\",\"ספרון\"]'", "'רון'"},
      {"'x'", "'[\"ספר\"]'", "'פרי'"},
      {"'café'", "'[\"x\"]'", "CAST(x'A9' AS TEXT)"},  // a continuation byte: only at the start
      {"x'A96162'", "'[\"x\"]'", "CAST(x'A961' AS TEXT)"},
      {"'x'", "'[\"CAFÉ\"]'", "'é'"},
      {"'a' || char(0) || 'b'", "'[\"x\"]'", "'b'"},
      {"'x'", "'A' || char(0) || 'BC'", "'bc'"},
      {"CAST('abc' AS BLOB)", "'[\"x\"]'", "'b'"},
      {"'x'", "CAST('[\"ABC\"]' AS BLOB)", "'abc'"},
      {"123", "'[\"x\"]'", "'23'"},
      {"'x'", "1.5", "'.5'"},
      {"'x'", "'[\"x\"]'", "''"},
      {"NULL", "'[\"x\"]'", "''"},
      {"NULL", "NULL", "''"},
      {"NULL", "'[\"Pie\"]'", "'pie'"},
      {"'pie'", "NULL", "'pie'"},
      {"'pie'", "'[\"pie\"]'", "NULL"},
      {"'x'", "'[\"x\"]'", "'pie'"},
  };
  for (DbState* db : {&utf8.db, &utf16}) {
    auto g = db->lock();
    ASSERT_TRUE(g);
    Connection& c = **g;
    for (const auto& t : cases) {
      const std::string e = t.english, tr = t.translations, k = t.key;
      auto both = c.query_row("SELECT word_search(" + e + ", " + tr + ", " + k + "), (instr(" + e + ", " + k +
                                  ") > 0 OR instr(lower(" + tr + "), " + k + ") > 0) IS TRUE",
                              {}, [](const Row& r) { return r.get_all<std::int64_t, std::int64_t>(); });
      EXPECT_TRUE(both) << both.error().message;
      if (both) EXPECT_EQ(std::get<0>(*both), std::get<1>(*both)) << e << " | " << tr << " | " << k;
    }
    EXPECT_FALSE(c.query_value<std::int64_t>("SELECT word_search('a', 'b', x'61')"));
    // A key that changes from row to row is never taken from an earlier row.
    EXPECT_EQ(count(c, "WITH v(e, t, k) AS (VALUES ('apple', '[\"x\"]', 'app'), ('apple', '[\"x\"]', 'pear'), "
                       "('pear', '[\"PIE\"]', 'pie'), ('pear', '[\"PIE\"]', 'app')) "
                       "SELECT COUNT(*) FROM v WHERE word_search(e, t, k)"),
              2);
  }
}

}  // namespace
}  // namespace nolvex::db
