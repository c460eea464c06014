// Listing the word bank (filters, levels, search, sorts, paging) and the key list.
#include "db_word_test_support.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace nolvex::db {
namespace {

using namespace testing;
using Levels = std::optional<std::vector<std::string>>;
using Text = std::optional<std::string>;

// Account a1: own words Pear and Kiwi; apple and Kiwi learned, cat for practice, book both; a weekly set
// "w1" of cat and Pear and " w1" of zone. Account a2: own word plum, marks of its own.
class DbWordListing : public ::testing::Test {
 protected:
  // Both accounts get words and marks, so a query that forgets to narrow by account brings in a2's
  // rows and breaks an expected list. A failed ASSERT here makes googletest skip the test body.
  void SetUp() override {
    pear = w.own("a1", "Pear", {"x"});
    kiwi = w.own("a1", "Kiwi", {"קיווי", "פרי"});
    plum = w.own("a2", "plum", {"x"});
    ASSERT_TRUE(set_word_learned(w.db, "a1", w.builtin("apple"), true));
    ASSERT_TRUE(set_word_needs_practice(w.db, "a1", w.builtin("cat"), true));
    ASSERT_TRUE(set_word_learned(w.db, "a1", w.builtin("book"), true));
    ASSERT_TRUE(set_word_needs_practice(w.db, "a1", w.builtin("book"), true));
    ASSERT_TRUE(set_word_learned(w.db, "a1", kiwi, true));
    ASSERT_TRUE(set_word_learned(w.db, "a2", w.builtin("river"), true));
    ASSERT_TRUE(set_word_needs_practice(w.db, "a2", w.builtin("zone"), true));
    ASSERT_TRUE(set_word_learned(w.db, "a2", plum, true));
    // Written as rows because get_weekly_set would choose the members itself. The two keys of a1
    // differ by one leading blank, and a2 has its own "w1" holding apple, which must not show up
    // in a1's week.
    w.sql("INSERT INTO wb_weekly_sets (account_id, week_key, word_ids_json) VALUES "
          "('a1', 'w1', '[\"" + w.builtin("cat") + "\",\"" + pear + "\"]'), "
          "('a1', ' w1', '[\"" + w.builtin("zone") + "\"]'), "
          "('a2', 'w1', '[\"" + w.builtin("apple") + "\"]')");
  }

  Result<WordBankList> list(std::string_view filter, std::string_view search = "",
                                                Text week_key = {}, Levels levels = {}, Text sort = {},
                                                std::int64_t offset = 0, std::int64_t limit = 50,
                                                std::string_view account = "a1") {
    return list_word_bank(w.db, {.account_id = std::string(account), .filter = std::string(filter),
                                 .search = std::string(search), .offset = offset, .limit = limit, .week_key = week_key,
                                 .levels = levels, .sort = sort});
  }

  // An error comes back as a single "error: ..." entry, so a failing comparison prints its text.
  // The total check holds only because the offset is 0 and the matches stay within the limit of
  // 50; a fixture with more words would break it.
  std::vector<std::string> names(std::string_view filter, std::string_view search = "", Text week_key = {},
                                 Levels levels = {}, Text sort = {}) {
    auto r = list(filter, search, week_key, levels, sort);
    if (!r) return {"error: " + r.error().text};
    EXPECT_EQ(r->total, static_cast<std::int64_t>(r->rows.size()));
    return english_of(r->rows);
  }

  WordBankDb w;
  std::string pear, kiwi, plum;
};

using Names = std::vector<std::string>;

// Lists follow the lowercased key, which puts Kiwi between cat and Pear; byte order would put the
// capitals first. book has both marks, so it is in learned and needs_practice but not in
// not_learned, which looks at the learned mark alone. river and zone stay in a1's not_learned
// although a2 marked them.
TEST_F(DbWordListing, EachFilterListsItsWordsForThisAccountOnly) {
  const struct {
    const char* filter;
    Text week_key;
    Names expected;
  } cases[] = {
      {"all", {}, {"apple", "book", "cat", "Kiwi", "Pear", "river", "zone"}},
      {"mine", {}, {"Kiwi", "Pear"}},
      {"week", "w1", {"cat", "Pear"}},
      {"week", " w1", {"zone"}},
      {"week", "W1", {}},
      {"week", "no set", {}},
      {"learned", {}, {"apple", "book", "Kiwi"}},
      {"not_learned", {}, {"cat", "Pear", "river", "zone"}},
      {"needs_practice", {}, {"book", "cat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + "|" + c.week_key.value_or("-"));
    EXPECT_EQ(names(c.filter, "", c.week_key), c.expected);
  }
  // A week key changes nothing for the other filters.
  for (const char* filter : {"all", "mine", "learned", "not_learned", "needs_practice"}) {
    SCOPED_TRACE(filter);
    EXPECT_EQ(names(filter, "", "w1"), names(filter));
    EXPECT_EQ(names(filter, "", ""), names(filter));
  }
  // Another account: its own word and marks, never a1's.
  auto theirs = list("all", "", {}, {}, {}, 0, 50, "a2");
  EXPECT_EQ(english_of(theirs->rows), (Names{"apple", "book", "cat", "plum", "river", "zone"}));
  for (const auto& row : theirs->rows) EXPECT_EQ(row.learned, row.english == "river" || row.english == "plum");
  // The account id is not trimmed: " a1" is accepted as another account, one without words.
  EXPECT_EQ(english_of(list("mine", "", {}, {}, {}, 0, 50, " a1")->rows), Names{});
}

// Levels act as a set: their order does not affect the rows, and a repeated code does not repeat a
// row. An empty list means no restriction, like an absent one. The fixture's own words have no
// level, so naming all six codes still leaves out Kiwi and Pear.
TEST_F(DbWordListing, LevelsRestrictToTheirCodes) {
  EXPECT_EQ(names("all", "", {}, Levels{{"B1", "A2"}}), (Names{"book", "cat"}));
  EXPECT_EQ(names("all", "", {}, Levels{{"B1", "B1"}}), Names{"cat"});
  EXPECT_EQ(names("all", "", {}, Levels{std::vector<std::string>{}}), names("all"));
  EXPECT_EQ(names("mine", "", {}, Levels{{"A1", "A2", "B1", "B2", "C1", "C2"}}), Names{});
  EXPECT_EQ(names("learned", "", {}, Levels{{"A1", "C1"}}), Names{"apple"});
  // Each bad code is paired with the valid A1 to show that one unknown code refuses the whole
  // request instead of being dropped from it.
  for (const char* bad : {"b1", " B1", "B1 ", "", "C3", "A1') OR 1 = 1 --", "A1'"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(list("all", "", {}, Levels{{"A1", bad}}).error(), "invalid_level");
  }
}

TEST_F(DbWordListing, SortsByKeyOrByRankThenKey) {
  EXPECT_EQ(names("all", "", {}, {}, "alpha"), names("all"));
  // The lower rank comes first, so book at 301 goes before apple. Words without a rank, such as
  // Kiwi at index 3, follow the ranked ones in key order.
  EXPECT_EQ(names("all", "", {}, {}, "frequency"), (Names{"book", "apple", "cat", "Kiwi", "Pear", "river", "zone"}));
  auto ranked = list("all", "", {}, {}, "frequency");
  EXPECT_EQ(ranked->rows[0].ngsl_rank, 301);
  EXPECT_EQ(ranked->rows[0].cefr, "A2");
  EXPECT_EQ(ranked->rows[3].ngsl_rank, std::nullopt);
}

// The search text loses its outer blanks, ignores case and matches anywhere: "e" finds apple at
// its end and river in the middle. The Hebrew search that finds Kiwi is its second translation, so
// the whole list is covered. Pear is stored as ["x"], which contains "x" with both quotes but not
// x",", since that needs another translation after x.
TEST_F(DbWordListing, SearchMatchesKeyOrEffectiveTranslationsText) {
  const Names all{"apple", "book", "cat", "Kiwi", "Pear", "river", "zone"};
  const struct {
    const char* search;
    Names expected;
  } cases[] = {
      {"", all},
      {" \t ", all},
      {"  APP  ", {"apple"}},
      {"KIWI", {"Kiwi"}},
      {"e", {"apple", "Pear", "river", "zone"}},
      {"ספר", {"book"}},
      {"פרי", {"Kiwi"}},
      {"plum", {}},  // another account's word
      // The stored JSON text is searched: punctuation matches the list's own.
      {",", {"book", "Kiwi", "river"}},  // two or more translations
      {"\"", all},
      {"[", all},
      {"\"x\"", {"Pear"}},
      {"x\",\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(names("all", c.search), c.expected);
  }
  // Filters, levels and search combine, and total counts them all.
  auto combined = list("not_learned", "r", {}, Levels{{"B2", "B1"}});
  // The filter leaves cat, Pear, river and zone, the search keeps Pear and river, and the levels
  // drop Pear, which has none.
  EXPECT_EQ(english_of(combined->rows), Names{"river"});
  EXPECT_EQ(combined->total, 1);
}

TEST_F(DbWordListing, PagingBounds) {
  // Seven words are visible. An offset of 7 or more gives an empty page, not an error, and total
  // stays 7. For offset 6 with the largest int64 limit the sum does not fit in int64, so an end
  // position computed as offset plus limit would overflow.
  const struct {
    std::int64_t offset, limit;
    Names expected;
  } cases[] = {
      {0, 2, {"apple", "book"}},
      {5, 2, {"river", "zone"}},
      {6, 50, {"zone"}},
      {7, 1, {}},
      {1000, 1, {}},
      {std::numeric_limits<std::int64_t>::max(), 1, {}},
      {0, 1'000'000, {"apple", "book", "cat", "Kiwi", "Pear", "river", "zone"}},
      {6, std::numeric_limits<std::int64_t>::max(), {"zone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.limit));
    auto r = list("all", "", {}, {}, {}, c.offset, c.limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(english_of(r->rows), c.expected);
    EXPECT_EQ(r->total, 7);
  }
}

// The first rows break several arguments at once, so the error shows which check runs first:
// account, levels, sort, then filter and week key, then offset and limit. An empty sort is refused
// although an absent one means alpha. The first account is an ideographic space, which counts as
// blank although it is not ASCII.
TEST_F(DbWordListing, ErrorsComeInArgumentOrder) {
  const struct {
    const char* account;
    Levels levels;
    Text sort;
    const char* filter;
    Text week_key;
    std::int64_t offset, limit;
    const char* error;
  } cases[] = {
      {"\u3000", Levels{{"x"}}, "bad", "bad", {}, -1, 0, "account_id_required"},
      {"a1", Levels{{"A1", "x"}}, "bad", "bad", {}, -1, 0, "invalid_level"},
      {"a1", {}, "Alpha", "bad", {}, -1, 0, "invalid_sort"},
      {"a1", {}, "frequency ", "all", {}, 0, 1, "invalid_sort"},
      {"a1", {}, "", "all", {}, 0, 1, "invalid_sort"},
      {"a1", {}, {}, "week", {}, 0, 0, "week_key_required"},
      {"a1", {}, {}, "week", " \t", 0, 1, "week_key_required"},
      {"a1", {}, {}, "week", "", 0, 1, "week_key_required"},
      {"a1", {}, {}, "All", {}, -1, 0, "invalid_filter"},
      {"a1", {}, {}, " all", {}, 0, 1, "invalid_filter"},
      {"a1", {}, {}, "group", "w1", 0, 1, "invalid_filter"},
      {"a1", {}, {}, "week", "w1", -1, 1, "invalid_pagination"},
      {"a1", {}, "frequency", "all", {}, 0, 0, "invalid_pagination"},
      {"a1", {}, {}, "all", {}, 0, -5, "invalid_pagination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = list_word_bank(w.db, {.account_id = c.account, .filter = c.filter, .search = "", .offset = c.offset,
                                   .limit = c.limit, .week_key = c.week_key, .levels = c.levels, .sort = c.sort});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(DbWordListing, DamagedWeeklySetFailsOnlyTheWeekFilter) {
  // Only a1's set under "w1" is broken. Its other set still lists, and the all filter accepts the
  // same key without reading the set.
  w.sql("UPDATE wb_weekly_sets SET word_ids_json = 'not json' WHERE account_id = 'a1' AND week_key = 'w1'");
  EXPECT_EQ(list("week", "", "w1").error(), "malformed JSON");
  EXPECT_TRUE(list("week", "", " w1"));
  EXPECT_TRUE(list("all", "", "w1"));
}

TEST_F(DbWordListing, KeysListEveryVisibleWordInKeyOrder) {
  auto keys = list_word_keys(w.db, "a1");
  ASSERT_TRUE(keys) << keys.error();
  std::vector<std::string> listed;
  for (const auto& k : *keys) listed.push_back(k.english_key + ":" + k.source);
  EXPECT_EQ(listed, (Names{"apple:nolvex", "book:nolvex", "cat:nolvex", "kiwi:user", "pear:user", "river:nolvex",
                           "zone:nolvex"}));
  EXPECT_EQ((*keys)[3].id, kiwi);
  EXPECT_EQ(list_word_keys(w.db, " a1")->size(), 5u);
  EXPECT_EQ(list_word_keys(w.db, "").error(), "account_id_required");
  EXPECT_EQ(json::to_text(WordKey{"i", "k", "user"}), R"({"id":"i","english_key":"k","source":"user"})");
  EXPECT_EQ(json::to_text(WordBankList{{}, 7}), R"({"rows":[],"total":7})");
}

// A built-in word and an own word with one key (a later built-in list took the key): both are listed, in id
// order, and paging one row at a time shows each once.
TEST_F(DbWordListing, TiedKeysHaveOneFixedOrder) {
  // Inserted directly to choose the ids; the first sorts before the built-in cat's. The second key
  // ends in a blank, so it is a different key, but the search for "cat" still finds it, which
  // makes three rows.
  w.sql("INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) VALUES "
        "('00000000-own-cat', 'a1', 'Cat', 'cat', '[\"c\"]', 'user'),"
        "('ffffffff-own-cat', 'a1', 'CAT', 'cat ', '[\"c\"]', 'user')");
  for (const char* sort : {"alpha", "frequency"}) {
    SCOPED_TRACE(sort);
    std::vector<std::string> paged;
    // Ends at the first empty page. If tied rows could change places between queries, one might
    // come twice and another not at all while the count stayed 3, so the distinct ids are counted
    // too.
    for (std::int64_t offset = 0;; ++offset) {
      auto page = list("all", "cat", {}, {}, std::string(sort), offset, 1);
      ASSERT_TRUE(page) << page.error();
      if (page->rows.empty()) break;
      paged.push_back(page->rows[0].id);
    }
    ASSERT_EQ(paged.size(), 3u);
    EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()).size(), 3u);
  }
  auto alpha = list("all", "cat", {}, {}, {}, 0, 10);
  EXPECT_EQ(alpha->rows[0].id, "00000000-own-cat");
  EXPECT_EQ(alpha->rows[1].id, w.builtin("cat"));
  auto keys = list_word_keys(w.db, "a1");
  EXPECT_EQ((*keys)[2].id, "00000000-own-cat");
}

TEST(DbWordListingFull, PagingThroughTheWholeBankReturnsEveryRowOnce) {
  WordBankDb w(std::nullopt);
  ASSERT_EQ(w.count("SELECT COUNT(*) FROM wb_words WHERE account_id IS NULL"), 3180);
  std::vector<ImportWordEntry> entries;
  for (int i = 0; i < 497; ++i) {
    // The letters spread the own words through the alphabet and the number keeps each unique: i =
    // 27 gives "bb own 27". Braces build a string of the two characters; parentheses would mean a
    // repeat count and a character.
    std::string english{char('a' + i % 26), char('a' + (i / 26) % 26)};
    entries.push_back({english + " own " + std::to_string(i), {"x"}});
  }
  ASSERT_TRUE(import_words(w.db, "a1", entries));
  // Three own words share the key of an unranked built-in word, so rows tie under both sorts.
  w.sql("INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) "
        "SELECT 'tie-' || english_key, 'a1', english, english_key, '[\"x\"]', 'user' FROM wb_words "
        "WHERE account_id IS NULL AND ngsl_rank IS NULL ORDER BY english_key LIMIT 3");
  (void)w.own("a2", "zz other account");
  const std::int64_t expected = w.count("SELECT COUNT(*) FROM wb_words WHERE account_id IS NULL OR account_id = 'a1'");
  ASSERT_EQ(expected, 3180 + 500);

  for (const char* sort : {"alpha", "frequency"}) {
    SCOPED_TRACE(sort);
    std::vector<WordBankRow> seen;
    // With 3680 rows, offsets 0 to 3650 give 74 pages, the last of 30 rows, and offset 3700 gives
    // the empty page that ends the loop. The total is checked on that page as well.
    for (std::int64_t offset = 0;; offset += 50) {
      auto page = list_word_bank(w.db, {.account_id = "a1", .filter = "all", .search = "", .offset = offset,
                                        .limit = 50, .sort = std::string(sort)});
      ASSERT_TRUE(page) << page.error();
      ASSERT_EQ(page->total, expected);
      if (page->rows.empty()) break;
      ASSERT_LE(page->rows.size(), 50u);
      seen.insert(seen.end(), page->rows.begin(), page->rows.end());
    }
    ASSERT_EQ(static_cast<std::int64_t>(seen.size()), expected);
    const auto ids = ids_of(seen);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), seen.size());
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const auto& a = seen[i - 1];
      const auto& b = seen[i];
      if (std::string(sort) == "alpha") {
        ASSERT_LE(text::to_lower(a.english), text::to_lower(b.english));
      } else if (a.ngsl_rank != b.ngsl_rank) {
        // Reached only when the ranks differ. If b has a rank, a must have a lower one; if b has
        // none, a may have any. An unranked row followed by a ranked one fails, so unranked words
        // must come last.
        ASSERT_TRUE(b.ngsl_rank ? a.ngsl_rank && *a.ngsl_rank < *b.ngsl_rank : true) << a.english << " " << b.english;
      }
    }
  }
}

// A reader that pages on from its last row sees every word of the view as it stood when it began, once and in
// order, while words it has already shown are marked learned and leave the view between its pages.
TEST_F(DbWordListing, PagingOnAfterTheLastRowSkipsNothingWhileMarksMoveWords) {
  std::vector<ImportWordEntry> entries;
  // Starting at 1000 keeps four digits throughout, so text order is number order. With cat, Pear,
  // river and zone the not_learned view has 234 words.
  for (int i = 0; i < 230; ++i) entries.push_back({"word " + std::to_string(1000 + i), {"x"}});
  ASSERT_TRUE(import_words(w.db, "a1", entries));
  for (const char* sort : {"alpha", "frequency"}) {
    SCOPED_TRACE(sort);
    const auto before = list_word_bank(w.db, {.account_id = "a1", .filter = "not_learned", .search = "", .offset = 0,
                                              .limit = 1000, .sort = std::string(sort)});
    ASSERT_TRUE(before);
    std::vector<std::string> seen;
    std::optional<std::string> after;
    for (;;) {
      // The offset stays 0 and only after_id moves. A page of 40 marks rows 0, 3 and so on up to
      // 39, which is 14 words, so the view shrinks and an offset of 40 would skip 14 words not yet
      // shown. Row 39 is itself marked, so after_id names a word that has already left the view.
      auto page = list_word_bank(w.db, {.account_id = "a1", .filter = "not_learned", .search = "", .offset = 0,
                                        .limit = 40, .sort = std::string(sort), .after_id = after});
      ASSERT_TRUE(page) << page.error();
      if (page->rows.empty()) break;
      for (std::size_t i = 0; i < page->rows.size(); ++i) {
        seen.push_back(page->rows[i].id);
        if (i % 3 == 0) ASSERT_TRUE(set_word_learned(w.db, "a1", page->rows[i].id, true));
      }
      after = page->rows.back().id;
    }
    EXPECT_EQ(seen, ids_of(before->rows));
    // Takes the marks back so that the second sort starts from the same view and the total of 234
    // below holds.
    for (const auto& id : seen) ASSERT_TRUE(set_word_learned(w.db, "a1", id, false));
  }
  // The offset counts from the word, which need not match the filter; a word the account does not see is refused.
  const auto from_apple = list_word_bank(w.db, {.account_id = "a1", .filter = "not_learned", .search = "", .offset = 1,
                                                .limit = 2, .after_id = w.builtin("apple")});
  ASSERT_TRUE(from_apple);
  // apple only fixes the position: cat, Pear and river come next in the view, offset 1 skips cat
  // and limit 2 takes the other two.
  EXPECT_EQ(english_of(from_apple->rows), (Names{"Pear", "river"}));
  EXPECT_EQ(from_apple->total, 234);
  for (const std::string& stranger : {plum, std::string("no such word")})
    EXPECT_EQ(list_word_bank(w.db, {.account_id = "a1", .filter = "all", .search = "", .offset = 0, .limit = 5,
                                    .after_id = stranger}).error().text, "word_not_found");
}

}  // namespace
}  // namespace nolvex::db
