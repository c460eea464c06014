// Claimed sittings: texts kept byte for byte per account and attempt id.
#include "db/claimed_sittings.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolvex::db {
namespace {

using testing::outcome;

// Both helpers throw when the storage call fails, so a test compares plain values and a failed
// read shows up as an exception carrying the error's text, never as an empty result.
class DbClaimedSittings : public testing::ExamDb {
 protected:
  std::vector<std::string> list(const std::string& account) {
    auto r = list_claimed_sittings(db(), account);
    if (!r) throw std::runtime_error(r.error().text);
    return *r;
  }
  // An absent sitting comes back as nullopt, which is an ordinary answer; only a refused or failed
  // read throws.
  std::optional<std::string> get(const std::string& account, const std::string& attempt) {
    auto r = get_claimed_sitting(db(), account, attempt);
    if (!r) throw std::runtime_error(r.error().text);
    return *r;
  }
};

TEST_F(DbClaimedSittings, TheTextComesBackByteForByte) {
  // White space, member order, escapes, numbers and non-ASCII text exactly as the page wrote them.
  const std::string text = "{ \"status\" :\"paused\",\n\t\"id\": \"att-1\", \"score\": 5.0e0, \"x\":\"\\u00e9\xc3\xa9\","
                           "\"n\": 1.50, \"list\": [ ] , \"emoji\":\"\xf0\x9f\x98\x80\" }  ";
  // outcome() gives an empty string for success and the error's text otherwise, so one comparison
  // covers both.
  ASSERT_EQ(outcome(put_claimed_sitting(db(), "u1", text)), "");
  EXPECT_EQ(get("u1", "att-1"), text);
  EXPECT_EQ(list("u1"), std::vector<std::string>{text});
  // The account half of the key comes from the argument, the attempt half from the "id" member
  // inside the text.
  EXPECT_EQ(testing::text_value(conn(), "SELECT account_id || '|' || attempt_id FROM claimed_sittings"), "u1|att-1");
}

TEST_F(DbClaimedSittings, OnlyAnIdThatIsATextIsNeeded) {
  struct Case {
    std::string payload;
    std::string error;
  };
  // The first six payloads are complete JSON but have no text under a top-level "id": it is a
  // number, null, missing, nested, or the whole is not an object. The last two do not parse, and
  // the parser's own message comes through. Its column counts the characters read: {"id":"a" is 9
  // long.
  const Case cases[] = {
      {R"({"id":7})", "attempt_id_required"},
      {"{}", "attempt_id_required"},
      {R"([{"id":"a"}])", "attempt_id_required"},
      {R"("a")", "attempt_id_required"},
      {R"({"id":null})", "attempt_id_required"},
      {R"({"attempt":{"id":"a"}})", "attempt_id_required"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(put_claimed_sitting(db(), "u1", c.payload)), c.error) << c.payload;
  // Both the account and the id are unusable here, and the account error is the one reported, so
  // the account is checked first.
  EXPECT_EQ(outcome(put_claimed_sitting(db(), " ", R"({"id":7})")), "account_id_required");
  // None of the refused puts above may have written a row.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM claimed_sittings"), 0);

  // The empty id is an id; the record's own account member is not looked at.
  ASSERT_EQ(outcome(put_claimed_sitting(db(), "u1", R"({"id":"","account_id":"someone-else"})")), "");
  EXPECT_EQ(get("u1", ""), R"({"id":"","account_id":"someone-else"})");
  // A lookup under the account named inside the record finds nothing.
  EXPECT_EQ(get("someone-else", ""), std::nullopt);
}

TEST_F(DbClaimedSittings, ASecondPutReplacesAndMovesToTheFront) {
  ASSERT_EQ(outcome(put_claimed_sitting(db(), "u1", R"({"id":"a","v":1})")), "");
  ASSERT_EQ(outcome(put_claimed_sitting(db(), "u1", R"({"id":"b","v":1})")), "");
  // Giving both rows the same old time does two things: the order checked next cannot come from
  // the clock, and the put after it gets a later time without the test having to wait.
  sql("UPDATE claimed_sittings SET updated_at = '2020-01-01 00:00:00'");
  EXPECT_EQ(list("u1"), (std::vector<std::string>{R"({"id":"b","v":1})", R"({"id":"a","v":1})"}));
  ASSERT_EQ(outcome(put_claimed_sitting(db(), "u1", R"({"v":2,"id":"a"})")), "");
  // The new text replaces the old one whole, with its own member order, and its fresh time puts it
  // ahead of b.
  EXPECT_EQ(list("u1"), (std::vector<std::string>{R"({"v":2,"id":"a"})", R"({"id":"b","v":1})"}));
  // Still two rows: the second put of "a" took the place of the first instead of adding to it.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM claimed_sittings"), 2);
  EXPECT_NE(*text("SELECT updated_at FROM claimed_sittings WHERE attempt_id = 'a'"), "2020-01-01 00:00:00");
}

TEST_F(DbClaimedSittings, AccountsKeepTheirOwnCopies) {
  ASSERT_EQ(outcome(put_claimed_sitting(db(), "u1", R"({"id":"a","who":1})")), "");
  ASSERT_EQ(outcome(put_claimed_sitting(db(), "u2", R"({"id":"a","who":2})")), "");
  ASSERT_EQ(outcome(put_claimed_sitting(db(), " u1", R"({"id":"a","who":3})")), "");  // untrimmed: another account
  // Three accounts hold the same attempt id side by side, so neither part of the key is unique
  // alone.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM claimed_sittings"), 3);
  EXPECT_EQ(get("u1", "a"), R"({"id":"a","who":1})");
  EXPECT_EQ(list("u2"), std::vector<std::string>{R"({"id":"a","who":2})"});

  // Deleting needs both account and attempt to match; the copies of u1 and " u1" must survive it.
  ASSERT_EQ(outcome(delete_claimed_sitting(db(), "u2", "a")), "");
  EXPECT_EQ(get("u2", "a"), std::nullopt);
  EXPECT_EQ(get("u1", "a"), R"({"id":"a","who":1})");
  EXPECT_EQ(get(" u1", "a"), R"({"id":"a","who":3})");

  // Nothing there is no error.
  EXPECT_EQ(get("u1", "never"), std::nullopt);
  EXPECT_EQ(outcome(delete_claimed_sitting(db(), "u1", "never")), "");
  EXPECT_TRUE(list("nobody").empty());
  // An account id made only of white space is refused by reads and deletes too, and U+2003 (em
  // space) counts as white space. That differs from " u1" above, which is not blank and is used as
  // it stands.
  for (const std::string& error : {outcome(get_claimed_sitting(db(), "", "a")), outcome(list_claimed_sittings(db(), "\n")),
                                   outcome(delete_claimed_sitting(db(), "\u2003", "a"))})
    EXPECT_EQ(error, "account_id_required");
  // Three copies less the one deleted for u2; the refused and empty-handed calls changed nothing.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM claimed_sittings"), 2);
}

}  // namespace
}  // namespace nolvex::db
