// Drawing word pools, weekly sets and the two study marks.
#include "db_word_test_support.hpp"

#include <gtest/gtest.h>

namespace nolvex::db {
namespace {

using namespace testing;
using Names = std::vector<std::string>;

// Throws instead of using ASSERT, which needs a function returning void; the exception fails the
// test if the account cannot see the word.
std::pair<bool, bool> marks(WordBankDb& w, std::string_view account, const std::string& word) {
  return w.raw([&](Connection& c) {
    auto row = word_bank_row_by_id(c, account, word);
    if (!row) throw std::runtime_error(row.error().text);
    return std::make_pair(row->learned, row->needs_practice);
  });
}

// The count is checked before the pool, so -1 with "nope" gives invalid_count. A count of 0 is
// accepted, which lets the rows with 0 reach the later checks, and this_week needs a key even when
// nothing is to be drawn.
TEST(DbWordPools, DrawRefusesInCheckOrder) {
  WordBankDb w;
  const struct {
    const char* account;
    const char* pool;
    std::int64_t count;
    const char* week_key;
    const char* error;
  } cases[] = {
      {" ", "nope", -1, "", "account_id_required"},
      {"a1", "nope", -1, "", "invalid_count"},
      {"a1", "this_week", -1, " ", "invalid_count"},
      {"a1", "nope", 0, "w", "invalid_pool"},
      {"a1", "All", 1, "w", "invalid_pool"},
      {"a1", " all", 1, "w", "invalid_pool"},
      {"a1", "this-week", 1, "w", "invalid_pool"},
      {"a1", "this_week", 1, "", "week_key_required"},
      {"a1", "this_week", 0, " \t", "week_key_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + std::string("|") + c.pool);
    auto r = draw_word_pool(w.db, c.account, c.pool, c.count, c.week_key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(DbWordPools, EachPoolDrawsFromItsWords) {
  WordBankDb w;
  const std::string pear = w.own("a1", "pear");
  (void)w.own("a2", "plum");
  ASSERT_TRUE(set_word_learned(w.db, "a1", w.builtin("apple"), true));
  ASSERT_TRUE(set_word_needs_practice(w.db, "a1", w.builtin("apple"), true));  // learned and for practice
  ASSERT_TRUE(set_word_needs_practice(w.db, "a1", w.builtin("cat"), true));
  ASSERT_TRUE(set_word_learned(w.db, "a2", w.builtin("zone"), true));

  // plum belongs to a2 and must not appear. apple has both marks, so needs_practice holds it and
  // not_learned does not; zone stays in not_learned because only a2 learned it. A key without a
  // stored set gives an empty pool, not an error.
  const struct {
    const char* pool;
    const char* week_key;
    Names expected;
  } cases[] = {
      {"all", "", {"apple", "book", "cat", "pear", "river", "zone"}},
      {"all", "anything", {"apple", "book", "cat", "pear", "river", "zone"}},
      {"not_learned", "", {"book", "cat", "pear", "river", "zone"}},
      {"needs_practice", " ", {"apple", "cat"}},
      {"this_week", "no set", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pool) + "|" + c.week_key);
    // A count of 0 asks for the size alone, 1000 exceeds each pool and gets all of it, and 2 gets
    // fewer where the pool is smaller, as with the empty this_week. pool_total is the same in all
    // three draws. Names are sorted before comparing, so the test does not depend on the order of
    // a draw.
    auto none = draw_word_pool(w.db, "a1", c.pool, 0, c.week_key);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->rows.empty());
    EXPECT_EQ(none->pool_total, static_cast<std::int64_t>(c.expected.size()));

    auto every = draw_word_pool(w.db, "a1", c.pool, 1000, c.week_key);
    EXPECT_EQ(every->pool_total, static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(sorted(english_of(every->rows)), c.expected);

    auto two = draw_word_pool(w.db, "a1", c.pool, 2, c.week_key);
    EXPECT_EQ(two->rows.size(), std::min<std::size_t>(2, c.expected.size()));
    EXPECT_EQ(two->pool_total, static_cast<std::int64_t>(c.expected.size()));
  }
  EXPECT_EQ(json::to_text(WordPoolDraw{{}, 6}), R"({"rows":[],"pool_total":6})");
}

TEST(DbWordPools, WeeklySetIsDrawnOnceAndStaysTheSame) {
  WordBankDb w(std::nullopt);
  auto first = get_weekly_set(w.db, "a1", "2025-01-05");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 50u);
  EXPECT_EQ(std::set<std::string>(first->begin(), first->end()).size(), 50u);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_weekly_sets"), 1);

  // Marks, deletions and new words change nothing in a stored set. An own word made after the draw is put
  // into the set by hand, to be deleted below.
  const std::string mine = w.own("a1", "zz own word");
  ASSERT_TRUE(set_word_learned(w.db, "a1", (*first)[0], true));
  ASSERT_TRUE(set_word_needs_practice(w.db, "a1", (*first)[1], true));
  // The path '$[#]' points one past the last element, so json_insert appends the id and the set
  // grows to 51.
  w.sql("UPDATE wb_weekly_sets SET word_ids_json = json_insert(word_ids_json, '$[#]', '" + mine + "')");
  auto stored = get_weekly_set(w.db, "a1", "2025-01-05");
  ASSERT_EQ(stored->size(), 51u);
  ASSERT_TRUE(delete_word(w.db, "a1", mine));
  (void)w.own("a1", "another own word");
  auto again = get_weekly_set(w.db, "a1", "2025-01-05");
  EXPECT_EQ(*again, *stored);

  // The "this_week" pool reads the set as it stands: learned words in, deleted words out.
  auto pool = draw_word_pool(w.db, "a1", "this_week", 100, "2025-01-05");
  // Of the 51 stored ids the deleted word no longer leads to a row, which leaves the 50 drawn
  // ones, the learned first word among them. get_weekly_set above still returns all 51 as stored.
  EXPECT_EQ(pool->pool_total, 50);
  EXPECT_EQ(sorted(ids_of(pool->rows)), sorted(*first));
  // So does the listing's "week" filter.
  EXPECT_EQ(list_word_bank(w.db, {.account_id = "a1", .filter = "week", .search = "", .offset = 0, .limit = 100,
                                  .week_key = "2025-01-05"})->total, 50);

  // Keys are exact: another key, or the same one with a blank, is another set; a blank key is refused.
  auto spaced = get_weekly_set(w.db, "a1", "2025-01-05 ");
  ASSERT_TRUE(spaced);
  EXPECT_NE(*spaced, *first);
  EXPECT_EQ(get_weekly_set(w.db, "a1", " ").error(), "week_key_required");
  EXPECT_EQ(get_weekly_set(w.db, "", " ").error(), "account_id_required");
  // One row for the exact key and one for the key with the trailing blank; the refused calls
  // stored nothing.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_weekly_sets WHERE account_id = 'a1'"), 2);

  // Learned words are not drawn; the same key for another account is its own set.
  auto other = get_weekly_set(w.db, " a1", "2025-01-05");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), 50u);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_weekly_sets WHERE account_id = ' a1'"), 1);
}

TEST(DbWordPools, EmptyWeeklySetIsDrawnAgain) {
  WordBankDb w;
  const std::string theirs = w.own("a2", "plum");
  Names all;
  for (const char* key : {"apple", "book", "cat", "river", "zone"}) all.push_back(w.builtin(key));
  for (const auto& id : all) ASSERT_TRUE(set_word_learned(w.db, "a1", id, true));

  // All five built-in words are learned, so nothing can be drawn. The empty result is a success
  // and is stored as '[]'.
  auto empty = get_weekly_set(w.db, "a1", "k");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());  // another account's word is never drawn
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_weekly_sets WHERE word_ids_json = '[]'"), 1);

  ASSERT_TRUE(set_word_learned(w.db, "a1", all[2], false));
  // An empty stored set counts as not yet drawn, so this call draws cat, the one word now free.
  // From then on the set has a member and stays as it is: freeing river below changes nothing. The
  // single row at the end shows that the new draw replaced '[]' instead of adding a row.
  EXPECT_EQ(*get_weekly_set(w.db, "a1", "k"), Names{all[2]});
  ASSERT_TRUE(set_word_learned(w.db, "a1", all[3], false));
  EXPECT_EQ(*get_weekly_set(w.db, "a1", "k"), Names{all[2]});
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_weekly_sets"), 1);
  (void)theirs;
}

TEST(DbWordPools, DamagedWeeklySetIsReportedNotReplaced) {
  WordBankDb w;
  // Valid JSON, but with a number where an id is expected. The second call matters: had the first
  // one replaced the row, as happens with '[]', it would succeed.
  w.sql("INSERT INTO wb_weekly_sets (account_id, week_key, word_ids_json) VALUES ('a1', 'k', '[1]')");
  EXPECT_EQ(get_weekly_set(w.db, "a1", "k").error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(get_weekly_set(w.db, "a1", "k").error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_weekly_sets WHERE word_ids_json = '[1]'"), 1);
}

// Read as rules: learning sets learned and clears practice, unlearning clears learned alone, and
// the practice calls touch practice alone. So {true, true} becomes {true, false} when learned
// again and {false, true} when unlearned. Without a state row both marks start as false, and even
// a call with false creates the row.
TEST(DbWordPools, MarksMoveAsTheirTableSays) {
  using Marks = std::pair<bool, bool>;  // learned, needs practice
  enum Call { learned_true, learned_false, practice_true, practice_false };
  const struct {
    std::optional<Marks> before;  // none: no state row
    Call call;
    Marks after;
  } cases[] = {
      {std::nullopt, learned_true, {true, false}},   {std::nullopt, learned_false, {false, false}},
      {std::nullopt, practice_true, {false, true}},  {std::nullopt, practice_false, {false, false}},
      {Marks{true, true}, learned_true, {true, false}}, {Marks{false, true}, learned_true, {true, false}},
      {Marks{true, true}, learned_false, {false, true}}, {Marks{true, false}, learned_false, {false, false}},
      {Marks{true, false}, practice_true, {true, true}}, {Marks{true, true}, practice_false, {true, false}},
      {Marks{false, true}, practice_true, {false, true}},
  };
  for (const auto& c : cases) {
    // A new bank for each case, so the count of one state row below shows that the call updated
    // the prepared row or made a single new one.
    WordBankDb w;
    const std::string cat = w.builtin("cat");
    // to_string turns the bools into 1 and 0. The override is stored to show that changing a mark
    // leaves that column alone.
    if (c.before)
      w.sql("INSERT INTO wb_word_state (account_id, word_id, learned, needs_practice, translations_override_json) "
            "VALUES ('a1', '" + cat + "', " + std::to_string(c.before->first) + ", " +
            std::to_string(c.before->second) + ", '[\"kept\"]')");
    Status r;
    switch (c.call) {
      case learned_true: r = set_word_learned(w.db, "a1", cat, true); break;
      case learned_false: r = set_word_learned(w.db, "a1", cat, false); break;
      case practice_true: r = set_word_needs_practice(w.db, "a1", cat, true); break;
      case practice_false: r = set_word_needs_practice(w.db, "a1", cat, false); break;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(marks(w, "a1", cat), c.after) << c.call;
    EXPECT_EQ(w.state_rows(), 1);
    if (c.before) {
      EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_word_state WHERE translations_override_json = '[\"kept\"]'"), 1);
    }
  }
}

TEST(DbWordPools, MarksNeedAVisibleWord) {
  WordBankDb w;
  const std::string theirs = w.own("a2", "plum");
  const std::string apple = w.builtin("apple");
  // A word of a2 gets the same answer as an unknown id. The account is checked before the word, as
  // the row with both empty shows.
  const struct {
    const char* account;
    std::string word;
    const char* error;
  } cases[] = {
      {"a1", theirs, "word_not_found"},
      {"a1", "", "word_not_found"},
      {"a1", " ", "word_not_found"},
      {"a1", "no-such-id", "word_not_found"},
      {"\t", apple, "account_id_required"},
      {"", "", "account_id_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account + std::string("|") + c.word);
    EXPECT_EQ(set_word_learned(w.db, c.account, c.word, true).error(), c.error);
    EXPECT_EQ(set_word_needs_practice(w.db, c.account, c.word, true).error(), c.error);
  }
  // The refused calls must leave no state row behind.
  EXPECT_EQ(w.state_rows(), 0);

  // A learned word marked for practice stays learned: in "needs_practice", not in "not_learned".
  ASSERT_TRUE(set_word_learned(w.db, "a1", apple, true));
  // The order matters: marking for practice keeps learned, while learning afterwards would clear
  // the practice mark.
  ASSERT_TRUE(set_word_needs_practice(w.db, "a1", apple, true));
  EXPECT_EQ(ids_of(draw_word_pool(w.db, "a1", "needs_practice", 10, "")->rows), Names{apple});
  const auto not_learned = ids_of(draw_word_pool(w.db, "a1", "not_learned", 10, "")->rows);
  // The five built-in words less apple; plum is a2's and does not count.
  EXPECT_EQ(not_learned.size(), 4u);
  EXPECT_EQ(std::count(not_learned.begin(), not_learned.end(), apple), 0);
  // Marks are per account.
  EXPECT_EQ(marks(w, "a2", apple), std::make_pair(false, false));
}

}  // namespace
}  // namespace nolvex::db
