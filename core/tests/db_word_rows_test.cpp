// Word rows, adding own words (collisions included) and deleting them.
#include "db_word_test_support.hpp"

#include <gtest/gtest.h>

namespace nolvex::db {
namespace {

using namespace testing;

// Compared in full with each operation's error text in the last test, so a changed wording fails
// there.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// English is trimmed and its inner run of blanks becomes one space, while translations are trimmed
// only at the ends: "good  day" keeps both spaces. Blank translations are dropped but duplicates
// stay, so the five texts given leave three.
TEST(DbWordRows, AddNormalisesEnglishAndCleansTranslations) {
  WordBankDb w;
  auto r = add_word(w.db, "a1", "  Hello \t World  ", {" שלום ", "שלום", "  ", "", "good  day"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->collision);
  const WordBankRow& row = r->row;
  EXPECT_EQ(row.english, "Hello World");
  EXPECT_EQ(row.translations, (std::vector<std::string>{"שלום", "שלום", "good  day"}));
  EXPECT_EQ(row.source, "user");
  EXPECT_FALSE(row.learned);
  EXPECT_FALSE(row.has_override);
  EXPECT_FALSE(row.needs_practice);
  EXPECT_EQ(row.cefr, std::nullopt);
  EXPECT_EQ(row.ngsl_rank, std::nullopt);
  // A version 4 UUID in text form is 36 characters long, with its version digit at index 14, after
  // 8 digits, a dash, 4 digits and a dash.
  EXPECT_EQ(row.id.size(), 36u);
  EXPECT_EQ(row.id[14], '4');
  w.raw([&](Connection& c) {
    // Reads the table directly, because the lower-case key and the JSON form of the translations
    // are not part of the returned row.
    auto stored = c.query_row("SELECT english_key, translations_json, account_id FROM wb_words WHERE id = ?1",
                              {row.id}, [](const Row& r) { return r.get_all<std::string, std::string, std::string>(); });
    EXPECT_EQ(*stored, std::make_tuple(std::string("hello world"), std::string(R"(["שלום","שלום","good  day"])"),
                                       std::string("a1")));
    return 0;
  });
  // Adding a word leaves no row in wb_word_state, so the false marks above stand for an absent
  // state row.
  EXPECT_EQ(w.state_rows(), 0);
}

TEST(DbWordRows, AddRefusesInCheckOrderAndWritesNothing) {
  WordBankDb w;
  struct Case {
    const char* account;
    const char* english;
    std::vector<std::string> translations;
    const char* error;
  };
  // Rows that break several rules fix the order of the checks: the first breaks all three and
  // reports the account, the fourth lacks English and translations and reports the English. The
  // ideographic space and the no-break space count as blank too.
  const Case cases[] = {
      {" \t", "", {}, "account_id_required"},
      {"", "word", {"x"}, "account_id_required"},
      {"a1", " \t\u3000", {"x"}, "english_required"},
      {"a1", "", {}, "english_required"},
      {"a1", "word", {" ", "", "\u00a0"}, "translations_required"},
      {"a1", "word", {}, "translations_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + "|" + c.english);
    auto r = add_word(w.db, c.account, c.english, c.translations);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(w.own_words(), 0);
}

TEST(DbWordRows, AddCollidesWithVisibleWordOfSameKeyAndWritesNothing) {
  WordBankDb w;
  const std::string apple = w.builtin("apple");
  const std::string pear = w.own("a1", "pear", {"אגס"});
  // Marked before the add, so that the row returned by the collision has a mark of this account to
  // show.
  ASSERT_TRUE(set_word_learned(w.db, "a1", apple, true));

  // A collision is a success, not an error: "Apple" has the key "apple", so the existing row comes
  // back and the translation "other" is ignored.
  auto builtin = add_word(w.db, "a1", "Apple", {"other"});
  ASSERT_TRUE(builtin) << builtin.error();
  EXPECT_TRUE(builtin->collision);
  EXPECT_EQ(builtin->row.id, apple);
  EXPECT_EQ(builtin->row.source, "nolvex");
  EXPECT_EQ(builtin->row.translations, std::vector<std::string>{"תפוח"});
  EXPECT_TRUE(builtin->row.learned);  // the account's own marks come with the row

  // An override replaces the built-in translations in the row; the two lists are not joined.
  ASSERT_TRUE(set_word_override(w.db, "a1", apple, std::vector<std::string>{"mine"}));
  auto overridden = add_word(w.db, "a1", "APPLE", {"other"});
  EXPECT_TRUE(overridden->collision);
  EXPECT_TRUE(overridden->row.has_override);
  EXPECT_EQ(overridden->row.translations, std::vector<std::string>{"mine"});

  auto own = add_word(w.db, "a1", "  PEAR ", {"other"});
  EXPECT_TRUE(own->collision);
  EXPECT_EQ(own->row.id, pear);
  EXPECT_EQ(own->row.english, "pear");
  EXPECT_EQ(own->row.translations, std::vector<std::string>{"אגס"});

  // Both can exist (a later built-in list took an own word's key): the built-in one answers.
  w.sql("INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) "
        "VALUES ('own-cat', 'a1', 'Cat', 'cat', '[\"c\"]', 'user')");
  // The own "Cat" had to be inserted by SQL, since add_word would have collided with the built-in
  // word and written nothing.
  auto both = add_word(w.db, "a1", "cat", {"other"});
  EXPECT_TRUE(both->collision);
  EXPECT_EQ(both->row.id, w.builtin("cat"));

  // The own words are pear and the inserted Cat; none of the four colliding adds left a row.
  EXPECT_EQ(w.own_words(), 2);

  // Another account sees neither a1's word nor its override.
  auto other = add_word(w.db, "a2", "pear", {"x"});
  EXPECT_FALSE(other->collision);
  EXPECT_NE(other->row.id, pear);
  auto other_apple = add_word(w.db, "a2", "apple", {"x"});
  EXPECT_FALSE(other_apple->row.has_override);
  EXPECT_FALSE(other_apple->row.learned);
}

TEST(DbWordRows, RowByIdShowsTheAccountsViewOnly) {
  WordBankDb w;
  const std::string river = w.builtin("river");
  const std::string mine = w.own("a1", "pear");
  // The mark belongs to a2, so a1's row for the same built-in word must still say learned is
  // false.
  ASSERT_TRUE(set_word_learned(w.db, "a2", river, true));

  w.raw([&](Connection& c) {
    auto row = word_bank_row_by_id(c, "a1", river);
    EXPECT_EQ(*row, (WordBankRow{river, "river", {"נהר", "יאור"}, "nolvex", false, false, "B2", std::nullopt, false}));

    // Another account's word gives the same error as an unknown id, so the answer does not reveal
    // that the word exists. A blank account is refused first, but one with a leading space is
    // compared as given.
    const struct {
      const char* account;
      std::string id;
      const char* error;
    } refused[] = {
        {"a2", mine, "word_not_found"},
        {" a1", mine, "word_not_found"},  // untrimmed: another account
        {"a1", "no-such-id", "word_not_found"},
        {"a1", "", "word_not_found"},
        {"  ", mine, "account_id_required"},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(r.account);
      EXPECT_EQ(word_bank_row_by_id(c, r.account, r.id).error(), r.error);
    }
    return 0;
  });
}

TEST(DbWordRows, DamagedTranslationsFailNamingColumnTwo) {
  WordBankDb w;
  const std::string cat = w.builtin("cat");
  // Each pass overwrites the damage of the one before. "null" has to stay last, because the exact
  // message checked after the loop is the one for that value.
  for (const char* damaged : {"[1]", "{\"a\":1}", "not json", "null"}) {
    SCOPED_TRACE(damaged);
    w.raw([&](Connection& c) {
      run_sql(c, "UPDATE wb_words SET translations_json = '" + std::string(damaged) + "' WHERE english_key = 'cat'");
      auto r = word_bank_row_by_id(c, "a1", cat);
      EXPECT_FALSE(r);
      // EXPECT_FALSE does not stop the test, and error() may be read only when there is no value.
      if (!r) {
        EXPECT_NE(r.error().text.find("column 2"), std::string::npos) << r.error();
      }
      return 0;
    });
  }
  w.raw([&](Connection& c) {
    EXPECT_EQ(word_bank_row_by_id(c, "a1", cat).error(),
              "column 2 holds no JSON list of texts: invalid type: null, expected a sequence");
    return 0;
  });
}

TEST(DbWordRows, DeleteRemovesOnlyTheAccountsOwnWord) {
  WordBankDb w;
  const std::string mine = w.own("a1", "pear");
  const std::string theirs = w.own("a2", "plum");
  // Both marks are set so that the count of state rows below shows the deletion removing them with
  // the word.
  ASSERT_TRUE(set_word_learned(w.db, "a1", mine, true));
  ASSERT_TRUE(set_word_needs_practice(w.db, "a1", mine, true));
  w.sql("INSERT INTO wb_weekly_sets (account_id, week_key, word_ids_json) VALUES ('a1', 'k', '[\"" + mine + "\"]')");

  EXPECT_EQ(delete_word(w.db, "a1", w.builtin("apple")).error(), "word_not_deletable");
  EXPECT_EQ(delete_word(w.db, "a1", theirs).error(), "word_not_deletable");
  EXPECT_EQ(delete_word(w.db, " a1", mine).error(), "word_not_deletable");
  EXPECT_EQ(delete_word(w.db, " ", mine).error(), "account_id_required");
  ASSERT_TRUE(delete_word(w.db, "a1", mine));
  EXPECT_EQ(delete_word(w.db, "a1", mine).error(), "word_not_deletable");

  EXPECT_EQ(w.own_words(), 1);
  EXPECT_EQ(w.state_rows(), 0);
  // Deleting a word leaves stored weekly sets alone: this set still names the id of the deleted
  // word.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_weekly_sets WHERE word_ids_json LIKE '%" + mine + "%'"), 1);
}

TEST(DbWordRows, RowAndAddResultWriteTheirKeysInOrder) {
  // The values are positional, so a reordered field in the struct shows up here. Empty optionals
  // are written as null, not left out, as the second row shows.
  const WordBankRow builtin{"id1", "book", {"ספר", "a\"b"}, "nolvex", true, true, "A2", 301, true};
  EXPECT_EQ(json::to_text(builtin),
            R"({"id":"id1","english":"book","translations":["ספר","a\"b"],"source":"nolvex","learned":true,)"
            R"("has_override":true,"cefr":"A2","ngsl_rank":301,"needs_practice":true})");
  const AddWordResult added{{"id2", "Pear", {"x"}, "user", false, false, std::nullopt, std::nullopt, false}, false};
  EXPECT_EQ(json::to_text(added),
            R"({"row":{"id":"id2","english":"Pear","translations":["x"],"source":"user","learned":false,)"
            R"("has_override":false,"cefr":null,"ngsl_rank":null,"needs_practice":false},"collision":false})");
}

TEST(DbWordRows, EveryWordOperationRefusesAPoisonedLock) {
  WordBankDb w;
  // Fetched before the poisoning, since builtin() takes the lock itself and throws when that
  // fails.
  const std::string apple = w.builtin("apple");
  poison(w.db);
  const std::vector<std::string> some{"x"};
  EXPECT_EQ(add_word(w.db, "a1", "pear", some).error(), kPoisoned);
  // Several calls here also carry bad arguments, such as an empty account, an unknown filter or an
  // offset of -1. They must still report the lock, which shows that it is taken before the
  // arguments are checked.
  EXPECT_EQ(delete_word(w.db, "", apple).error(), kPoisoned);
  EXPECT_EQ(import_words(w.db, "a1", {{"pear", some}}).error(), kPoisoned);
  EXPECT_EQ(set_word_override(w.db, "", apple, some).error(), kPoisoned);
  EXPECT_EQ(list_word_bank(w.db, {.account_id = "", .filter = "bad", .search = "", .offset = -1,
                                  .limit = 0}).error(), kPoisoned);
  EXPECT_EQ(list_word_keys(w.db, "a1").error(), kPoisoned);
  EXPECT_EQ(draw_word_pool(w.db, "", "all", -1, "").error(), kPoisoned);
  EXPECT_EQ(get_weekly_set(w.db, "a1", "").error(), kPoisoned);
  EXPECT_EQ(set_word_learned(w.db, "a1", apple, true).error(), kPoisoned);
  EXPECT_EQ(set_word_needs_practice(w.db, "a1", apple, true).error(), kPoisoned);
}

}  // namespace
}  // namespace nolvex::db
