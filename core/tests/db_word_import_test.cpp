// Importing words in one transaction, and translation overrides of built-in words.
#include "db_word_test_support.hpp"

#include <gtest/gtest.h>

namespace nolvex::db {
namespace {

using namespace testing;
using Status = ImportWordOutcome::Status;

// An entry is accepted as an object, with its fields in either order and unknown ones such as
// `note` ignored, or as an array of exactly two elements. Null, a wrong type, a repeated field and
// a wrong element count each have their own message, compared here word for word.
TEST(DbWordImport, EntryReadsObjectOrPairAndRefusesMalformedOnes) {
  const struct {
    const char* text;
    const char* error;  // null: reads as {"Pear", ["אגס"]}
  } cases[] = {
      {R"({"english":"Pear","translations":["אגס"]})", nullptr},
      {R"({"translations":["אגס"],"note":1,"english":"Pear"})", nullptr},
      {R"(["Pear",["אגס"]])", nullptr},
      {R"({"translations":["x"]})", "missing field `english`"},
      {R"({})", "missing field `english`"},
      {R"({"english":"Pear"})", "missing field `translations`"},
      {R"({"english":null,"translations":["x"]})", "invalid type: null, expected a string"},
      {R"({"english":"Pear","translations":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"english":"Pear","translations":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"english":"Pear","english":"Plum","translations":[]})", "duplicate field `english`"},
      {R"(["Pear"])", "invalid length 1, expected struct ImportWordEntry with 2 elements"},
      {R"(["Pear",["x"],1])", "invalid length 3, expected fewer elements in array"},
      {R"("Pear")", "invalid type: string \"Pear\", expected struct ImportWordEntry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::read_text<ImportWordEntry>(c.text);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->english, "Pear");
      EXPECT_EQ(r->translations, std::vector<std::string>{"אגס"});
    }
  }
  // One bad entry makes the whole list unreadable, so the import never runs.
  auto list = json::read_text<std::vector<ImportWordEntry>>(R"([["Pear",["x"]],{"english":"Plum"}])");
  // The first entry is valid on its own, so the message comes from the second, and it surfaces
  // without the entry's position in the list.
  EXPECT_EQ(list.error(), "missing field `translations`");
}

// The six entries give two additions, two collisions and two errors in a single call, which still
// succeeds: a refused entry is reported in its own outcome and does not stop the ones after it.
TEST(DbWordImport, EveryEntryIsTriedAndRepeatsInsideOneImportCollide) {
  WordBankDb w;
  const std::vector<ImportWordEntry> entries{
      {"Pear", {"אגס"}},
      {"  ", {"x"}},
      {"apple", {"x"}},
      {"  PEAR ", {"other"}},
      {"plum", {" ", ""}},
      {"Fig", {" תאנה "}},
  };
  auto r = import_words(w.db, "a1", entries);
  ASSERT_TRUE(r) << r.error();
  // Outcomes are matched to entries by position alone, so there must be exactly one per entry. The
  // assertion also guards the fixed indexes used below.
  ASSERT_EQ(r->size(), entries.size());
  const auto& out = *r;
  EXPECT_EQ(out[0].status, Status::added);
  EXPECT_EQ(out[1].status, Status::error);
  EXPECT_EQ(out[1].reason, "english_required");
  EXPECT_EQ(out[2].status, Status::collision);
  // A collision carries the row that already holds the key, here the built-in word, so built-in
  // words block an import as well as the account's own.
  EXPECT_EQ(out[2].row.id, w.builtin("apple"));
  EXPECT_EQ(out[3].status, Status::collision);
  // "  PEAR " reduces to the same key as "Pear", added earlier in this call, so the lookup must
  // see rows the import has just written. The whole row is compared, which shows that "other" was
  // not merged into its translations.
  EXPECT_EQ(out[3].row, out[0].row);
  // Both translations are blank and get dropped, so " " and "" count as no translation at all.
  EXPECT_EQ(out[4].reason, "translations_required");
  EXPECT_EQ(out[5].status, Status::added);
  EXPECT_EQ(out[5].row.translations, std::vector<std::string>{"תאנה"});

  // Only Pear and Fig were stored. The collisions and errors left no rows behind.
  EXPECT_EQ(w.own_words(), 2);
  auto keys = list_word_keys(w.db, "a1");
  EXPECT_EQ(std::count_if(keys->begin(), keys->end(), [](const WordKey& k) { return k.source == "user"; }), 2);

  const std::string pear = out[0].row.id;
  // The id is not known beforehand, so it is spliced into the expected text. `source` appears
  // twice: inside the existing row and again beside it.
  EXPECT_EQ(json::to_text(out[3]),
            R"({"status":"collision","existing":{"id":")" + pear +
                R"(","english":"Pear","translations":["אגס"],"source":"user","learned":false,"has_override":false,)"
                R"("cefr":null,"ngsl_rank":null,"needs_practice":false},"source":"user"})");
  EXPECT_EQ(json::to_text(out[2]).substr(0, 34), R"({"status":"collision","existing":{)");
  // The leading brace in the needle closes the existing row, so this matches the outer `source`
  // and not the one inside the row.
  EXPECT_NE(json::to_text(out[2]).find(R"(},"source":"nolvex"})"), std::string::npos);
  EXPECT_EQ(json::to_text(out[1]), R"({"status":"error","reason":"english_required"})");
  EXPECT_EQ(json::to_text(out[0]).substr(0, 24), R"({"status":"added","row":)");
}

TEST(DbWordImport, EmptyListAndBlankAccountStoreNothing) {
  WordBankDb w;
  auto empty = import_words(w.db, "a1", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // A blank account does not fail the call. It becomes the same error on each entry, so the caller
  // still gets two outcomes for two entries.
  auto blank = import_words(w.db, " \t", {{"pear", {"x"}}, {"plum", {"y"}}});
  ASSERT_TRUE(blank) << blank.error();
  ASSERT_EQ(blank->size(), 2u);
  for (const auto& o : *blank) {
    EXPECT_EQ(o.status, Status::error);
    EXPECT_EQ(o.reason, "account_id_required");
  }
  EXPECT_EQ(w.own_words(), 0);
}

// A statement failure that only undoes its own statement is that entry's error; one that ends the whole
// transaction fails the call with nothing stored, entries before and after it included.
TEST(DbWordImport, DatabaseFailuresMidWay) {
  WordBankDb w;
  w.sql("CREATE TRIGGER refuse_abort BEFORE INSERT ON wb_words WHEN new.english_key = 'abort' "
        "BEGIN SELECT RAISE(ABORT, 'refused by abort'); END;"
        "CREATE TRIGGER refuse_rollback BEFORE INSERT ON wb_words WHEN new.english_key = 'rollback' "
        "BEGIN SELECT RAISE(ROLLBACK, 'refused by rollback'); END;");

  // RAISE(ABORT) undoes only the refused insert and leaves the transaction open, so "one" survives
  // and "two" can still be written.
  auto soft = import_words(w.db, "a1", {{"one", {"x"}}, {"abort", {"x"}}, {"two", {"x"}}});
  ASSERT_TRUE(soft) << soft.error();
  EXPECT_EQ((*soft)[1].status, Status::error);
  EXPECT_EQ((*soft)[1].reason, "refused by abort");
  EXPECT_EQ(w.own_words(), 2);

  auto hard = import_words(w.db, "a1", {{"three", {"x"}}, {"rollback", {"x"}}, {"four", {"x"}}});
  ASSERT_FALSE(hard);
  EXPECT_EQ(hard.error(), "refused by rollback");
  // Still the two words of the first import: "three" had been inserted before the rollback and
  // went with it.
  EXPECT_EQ(w.own_words(), 2);
  // "four" matters most here. After RAISE(ROLLBACK) no transaction is open, so a loop that carried
  // on would store it at once, outside any transaction.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_words WHERE english_key IN ('three', 'four')"), 0);
  EXPECT_TRUE(add_word(w.db, "a1", "five", {"x"}));  // the connection is usable and outside any transaction
  EXPECT_FALSE(w.raw([](Connection& c) { return c.in_transaction(); }));
}

// An entry that fails after its row was written keeps nothing of it; the entries around it are stored.
TEST(DbWordImport, AnEntryFailingAfterWritingLeavesNothing) {
  WordBankDb w;
  // Moves the new word away from the account, so reading it back after the insert finds nothing.
  w.sql("CREATE TRIGGER spoil AFTER INSERT ON wb_words WHEN new.english_key = 'spoiled' "
        "BEGIN UPDATE wb_words SET account_id = 'elsewhere' WHERE id = new.id; END;");

  // The trigger compares the key, not the spelling, so "Spoiled" sets it off as "spoiled".
  auto outcomes = import_words(w.db, "a1", {{"one", {"x"}}, {"Spoiled", {"x"}}, {"two", {"x"}}});
  ASSERT_TRUE(outcomes) << outcomes.error();
  ASSERT_EQ(outcomes->size(), 3u);
  EXPECT_EQ((*outcomes)[0].status, Status::added);
  EXPECT_EQ((*outcomes)[1].status, Status::error);
  EXPECT_EQ((*outcomes)[1].reason, "word_not_found");
  EXPECT_EQ((*outcomes)[2].status, Status::added);
  EXPECT_EQ(w.own_words(), 2);
  // This count has no account condition, so it would also find the row under 'elsewhere', where
  // the trigger moved it.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_words WHERE english_key = 'spoiled'"), 0);
}

TEST(DbWordImport, FailedCommitStoresNothing) {
  WordBankDb w;
  // A deferred foreign key that the word "late" breaks: it only fails at COMMIT.
  w.sql("CREATE TABLE parent (id TEXT PRIMARY KEY);"
        "CREATE TABLE child (pid TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER break_commit AFTER INSERT ON wb_words WHEN new.english_key = 'late' "
        "BEGIN INSERT INTO child (pid) VALUES ('missing'); END;");
  // Both inserts succeed, and the missing parent is noticed only at COMMIT. The call must then
  // report failure although no entry failed.
  auto r = import_words(w.db, "a1", {{"early", {"x"}}, {"late", {"x"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(w.own_words(), 0);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM child"), 0);
  // SQLite leaves the transaction open when a deferred foreign key makes COMMIT fail. Importing
  // again works only if the failed call rolled back, and the count of one shows that "early" was
  // really added this time.
  EXPECT_TRUE(import_words(w.db, "a1", {{"early", {"x"}}}));
  EXPECT_EQ(w.own_words(), 1);
}

// Several cases break more than one rule, and the error shows which check comes first: account,
// then whether the account can see the word, then whether it is built-in, then the translations.
// Another account's word gets the same answer as an unknown id.
TEST(DbWordImport, OverrideRefusesInCheckOrder) {
  WordBankDb w;
  const std::string apple = w.builtin("apple");
  const std::string mine = w.own("a1", "pear");
  const std::string theirs = w.own("a2", "plum");
  using List = std::optional<std::vector<std::string>>;
  // A missing list asks to clear the override, while an empty or all-blank list is refused. On the
  // account's own word even clearing is refused.
  const struct {
    const char* account;
    std::string word;
    List translations;
    const char* error;
  } cases[] = {
      {" ", "no-such-id", List{std::vector<std::string>{}}, "account_id_required"},
      {"a1", "no-such-id", List{std::vector<std::string>{}}, "word_not_found"},
      {"a1", theirs, List{{"x"}}, "word_not_found"},
      {"a1", mine, List{std::vector<std::string>{}}, "override_nolvex_only"},
      {"a1", mine, std::nullopt, "override_nolvex_only"},
      {"a1", apple, List{std::vector<std::string>{}}, "translations_required"},
      {"a1", apple, List{{" ", "\t", ""}}, "translations_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + "|" + c.word);
    auto r = set_word_override(w.db, c.account, c.word, c.translations);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // No refused call may leave a state row behind.
  EXPECT_EQ(w.state_rows(), 0);
}

TEST(DbWordImport, OverrideIsSetListedSearchedAndCleared) {
  WordBankDb w;
  const std::string river = w.builtin("river");
  auto search = [&](const char* text) {
    return english_of(list_word_bank(w.db, {.account_id = "a1", .filter = "all", .search = text, .offset = 0,
                                            .limit = 50})->rows);
  };
  // The built-in list matches this search before any override, which gives meaning to the empty
  // result for the same text later.
  ASSERT_EQ(search("יאור"), std::vector<std::string>{"river"});

  // Clearing without a state row succeeds and creates none.
  ASSERT_TRUE(set_word_override(w.db, "a1", river, std::nullopt));
  EXPECT_EQ(w.state_rows(), 0);

  ASSERT_TRUE(set_word_override(w.db, "a1", river, std::vector<std::string>{" פלג ", "", "פלג"}));
  auto row = list_word_bank(w.db, {.account_id = "a1", .filter = "all", .search = "", .offset = 0, .limit = 50})->rows;
  auto listed = std::find_if(row.begin(), row.end(), [&](const WordBankRow& r) { return r.id == river; });
  // Three texts went in: the blank one is dropped and the others are trimmed, but equal ones are
  // not merged, so the same word remains twice.
  EXPECT_EQ(listed->translations, (std::vector<std::string>{"פלג", "פלג"}));
  EXPECT_TRUE(listed->has_override);
  EXPECT_FALSE(listed->learned);
  EXPECT_EQ(search("פלג"), std::vector<std::string>{"river"});
  EXPECT_TRUE(search("יאור").empty());  // the built-in list is not searched while overridden
  // Setting the override created the state row, with both marks off.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM wb_word_state WHERE learned = 0 AND needs_practice = 0"), 1);

  // Another account still sees the built-in list.
  auto theirs = list_word_bank(w.db, {.account_id = "a2", .filter = "all", .search = "יאור", .offset = 0, .limit = 50});
  ASSERT_EQ(theirs->rows.size(), 1u);
  EXPECT_FALSE(theirs->rows[0].has_override);

  // Marks survive a replacement and a clearing; the state row stays.
  ASSERT_TRUE(set_word_learned(w.db, "a1", river, true));
  ASSERT_TRUE(set_word_override(w.db, "a1", river, std::vector<std::string>{"נחל"}));
  w.raw([&](Connection& c) {
    auto r = word_bank_row_by_id(c, "a1", river);
    // The new list replaces the old one and is not appended to it, and the mark set just before is
    // kept.
    EXPECT_EQ(r->translations, std::vector<std::string>{"נחל"});
    EXPECT_TRUE(r->learned);
    return 0;
  });
  ASSERT_TRUE(set_word_override(w.db, "a1", river, std::nullopt));
  w.raw([&](Connection& c) {
    auto r = word_bank_row_by_id(c, "a1", river);
    // Clearing brings back the built-in list in its stored order, so the override never altered
    // the word itself.
    EXPECT_EQ(r->translations, (std::vector<std::string>{"נהר", "יאור"}));
    EXPECT_FALSE(r->has_override);
    EXPECT_TRUE(r->learned);
    return 0;
  });
  // The overrides, the mark and the clearing all worked on one row for this account and word.
  EXPECT_EQ(w.state_rows(), 1);

  // A copy of the built-in list is still an override.
  ASSERT_TRUE(set_word_override(w.db, "a1", river, std::vector<std::string>{"נהר", "יאור"}));
  w.raw([&](Connection& c) {
    // The flag tells whether a list is stored for the account, not whether it differs from the
    // built-in one.
    EXPECT_TRUE(word_bank_row_by_id(c, "a1", river)->has_override);
    return 0;
  });
}

}  // namespace
}  // namespace nolvex::db
