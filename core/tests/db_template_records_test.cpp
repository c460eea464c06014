/*
 * Runs saving, listing and deleting of templates against a real database file and checks both the
 * returned values and the rows left behind. Each test gets a fresh folder and database from the
 * fixture, writes through the public operations, and then looks at the table directly over the
 * same connection. That direct access is for the gaps between operations, because the operations
 * take the state's lock themselves. Expected errors are compared as exact texts, and where two
 * rules are broken at once the text shows which one is checked first.
 */
#include "db/database.hpp"
#include "db/template_records.hpp"
#include "db_test_support.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvex::db {
namespace {

// The counts add up, 3 against [3] and 2 against [2], so the definition passes validation as it
// stands. Its id and name are deliberately different from what a save is given, which lets tests
// see both being replaced. The 2.5 shows whether fractions survive storage.
const char* kDefinition = R"({
  "id": "new", "name": "an older name", "timing": "—", "durationMinutes": 1, "questionCount": 3,
  "difficulty": "mixed", "contentLanguage": "en",
  "sections": ["Essay"], "sectionTypes": ["open_response"], "sectionItemCounts": [3],
  "sectionPointsPerQuestion": [2.5],
  "shortened": {"timing": "—", "durationMinutes": 1, "questionCount": 2, "sectionItemCounts": [2]}
})";

// Parses anew on each call, so a test can alter its copy without touching another's.
json::Value definition() { return *json::parse_json(kDefinition); }
// Only the difficulty is broken, by its capital letter, so a refusal of this definition can have
// just one cause: difficulty_unknown.
json::Value invalid_definition() {
  json::Value d = definition();
  d["difficulty"] = "Easy";
  return d;
}

// Without an id the save creates a template; with one it updates that template. An empty string
// still counts as an id, so it does not mean "new".
SaveTemplatePayload payload(std::string name, std::optional<std::string> id = std::nullopt,
                            json::Value def = definition()) {
  return SaveTemplatePayload{std::move(id), std::move(name), std::move(def)};
}

class TemplatesDb : public ::testing::Test {
 protected:
  // The state can only be built once the connection is open, hence the optional. A failed
  // assertion here makes GoogleTest skip the test body, so tests may dereference state_ without
  // checking it.
  void SetUp() override {
    auto conn = open_database(dir_ / "nolvex.sqlite3");
    ASSERT_TRUE(conn) << conn.error();
    state_.emplace(std::move(*conn));
  }

  DbState& db() { return *state_; }
  // The plain reference carries no guard with it, so nothing keeps an operation from using the
  // connection at the same time.
  Connection& conn() { return **state_->lock(); }  // only between operations, never inside one

  // For saves that are mere preparation. It throws because GoogleTest's fatal assertions work only
  // in functions returning void, and a failed preparation must end the test.
  UserTemplate saved(const std::string& account, const SaveTemplatePayload& p) {
    auto t = save_template(db(), account, p);
    if (!t) throw std::runtime_error("save failed: " + t.error().text);
    return *t;
  }

  // Every row of the table as text, to show that a refused call changed nothing.
  std::string table() {
    // The fixed order makes two snapshots comparable as plain strings, and including both
    // timestamps reveals even an update that changes nothing else.
    auto rows = conn().query_rows(
        "SELECT id || '|' || account_id || '|' || name || '|' || definition_json || '|' || created_at || '|' || "
        "updated_at FROM templates ORDER BY id",
        {}, [](const Row& r) { return r.get<std::string>(0); });
    if (!rows) throw std::runtime_error(rows.error().message);
    std::string all;
    for (const auto& r : *rows) all += r + "\n";
    return all;
  }

  // Members are destroyed in reverse order, so the state goes before the folder that holds its
  // file. Keep dir_ declared first.
  testing::TempDir dir_;
  std::optional<DbState> state_;
};

using DbTemplates = TemplatesDb;

TEST_F(DbTemplates, ANewTemplateIsStoredTrimmedWithItsIdAndNameInTheDefinition) {
  const UserTemplate t = saved("u1", payload("\u00a0 Mock A \u2003"));
  // The shape of a random UUID: the third group starts with the version digit 4 and the fourth
  // with 8, 9, a or b, in lower case throughout.
  EXPECT_TRUE(std::regex_match(t.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << t.id;
  EXPECT_EQ(t.account_id, "u1");
  EXPECT_EQ(t.name, "Mock A");
  EXPECT_EQ(t.definition_json["id"], t.id);
  EXPECT_EQ(t.definition_json["name"], "Mock A");
  // Creation gives both columns the same time; only a later update sets them apart.
  EXPECT_EQ(t.created_at, t.updated_at);
  EXPECT_TRUE(std::regex_match(t.created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << t.created_at;

  // Stored compact, keys in byte order, whole numbers left whole and fractions kept.
  EXPECT_EQ(*testing::text_value(conn(), "SELECT definition_json FROM templates"),
            R"({"contentLanguage":"en","difficulty":"mixed","durationMinutes":1,"id":")" + t.id +
                R"(","name":"Mock A","questionCount":3,"sectionItemCounts":[3],"sectionPointsPerQuestion":[2.5],)"
                R"("sectionTypes":["open_response"],"sections":["Essay"],"shortened":{"durationMinutes":1,)"
                R"("questionCount":2,"sectionItemCounts":[2],"timing":"—"},"timing":"—"})");
  EXPECT_EQ(*testing::text_value(conn(), "SELECT name FROM templates"), "Mock A");
}

TEST_F(DbTemplates, AnswersAreWrittenInDeclaredOrderWithFloatsKeepingAFraction) {
  json::Value def = definition();
  // The parser keeps 2.0 distinct from 2, and the expected text below needs that difference to
  // survive saving and writing out.
  def["sectionPointsPerQuestion"] = json::parse_json("[2.0]").value();
  const UserTemplate t = saved("u1", payload("Floats", std::nullopt, def));
  const std::string definition_text =
      R"({"contentLanguage":"en","difficulty":"mixed","durationMinutes":1,"id":")" + t.id +
      R"(","name":"Floats","questionCount":3,"sectionItemCounts":[3],"sectionPointsPerQuestion":[2.0],)"
      R"("sectionTypes":["open_response"],"sections":["Essay"],"shortened":{"durationMinutes":1,)"
      R"("questionCount":2,"sectionItemCounts":[2],"timing":"—"},"timing":"—"})";
  // Two orders meet in this text: the record's own fields keep their declared order, while the
  // keys inside the definition are sorted. The definition is embedded as JSON, not as a quoted
  // string.
  const std::string one = R"({"id":")" + t.id + R"(","account_id":"u1","name":"Floats","definition_json":)" +
                          definition_text + R"(,"created_at":")" + t.created_at + R"(","updated_at":")" +
                          t.updated_at + R"("})";
  EXPECT_EQ(json::to_text(t), one);
  // The listed template must match the saved one byte for byte, so what is read from the table
  // loses nothing against the answer of the save.
  EXPECT_EQ(json::to_text(*list_templates(db(), "u1")), R"({"templates":[)" + one + R"(],"skipped_count":0})");
  // An account without templates gets an empty list, not an error.
  EXPECT_EQ(json::to_text(*list_templates(db(), "nobody")), R"({"templates":[],"skipped_count":0})");
}

TEST_F(DbTemplates, NamesAreUniquePerAccountIgnoringOnlyAsciiCase) {
  const UserTemplate mock = saved("u1", payload("mock a"));
  // The cases share one table and run in order, so a saved row stays for the later ones. That is
  // what gives the lower-case twin its meaning: "Éclair" is already stored for u1 when "éclair" is
  // accepted.
  struct Case {
    const char* what;
    std::string account;
    SaveTemplatePayload p;
    std::string error;  // "" when saved
  };
  const Case cases[] = {
      {"ASCII case only", "u1", payload("MOCK A"), "duplicate"},
      {"trimmed to a taken name", "u1", payload("  Mock a\t"), "duplicate"},
      {"another account", "u2", payload("MOCK A"), ""},
      {"the account id is not trimmed", " u1", payload("mock a"), ""},
      {"a blank name", "u1", payload(" \u3000 "), "empty"},
      {"accented letters differ in case", "u1", payload("Éclair"), ""},
      {"its lower-case twin", "u1", payload("éclair"), ""},
      {"Hebrew is compared exactly", "u1", payload("מבחן"), ""},
  };
  for (const auto& c : cases) {
    auto r = save_template(db(), c.account, c.p);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("<saved>") : r.error().text, c.error) << c.what;
  }
  // Its own name in another letter case is no collision, and the new case is kept.
  auto renamed = save_template(db(), "u1", payload("Mock A", mock.id));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->name, "Mock A");
  // The rename went to the existing row; no second template was made.
  EXPECT_EQ(renamed->id, mock.id);
  // But another template may not take it.
  const UserTemplate other = saved("u1", payload("Other"));
  // A template is exempt from the name check only against itself. Here the name belongs to mock.id
  // while other.id is being saved, so it collides despite the different letter case.
  EXPECT_EQ(save_template(db(), "u1", payload("mock A", other.id)).error(), "duplicate");
}

TEST_F(DbTemplates, ChecksRunInOrderAndARefusalWritesNothing) {
  const UserTemplate mine = saved("u1", payload("Mine"));
  saved("u1", payload("Taken"));
  // Taken after both preparatory saves, so any later difference can only come from a refused call.
  const std::string before = table();
  struct Case {
    const char* what;
    std::string account;
    SaveTemplatePayload p;
    std::string error;
  };
  // Most rows break two rules at once and expect the error of the earlier one. Together they fix
  // the order: account, empty name, duplicate name, unknown id, definition. For example "taken"
  // with "no-such-id" gives duplicate, because the name is compared before the id is looked up.
  const Case cases[] = {
      {"blank account before a blank name", "\t", payload(" "), "account_id_required"},
      {"empty name before an invalid definition", "u1", payload("", std::nullopt, invalid_definition()), "empty"},
      {"duplicate before an unknown id", "u1", payload("taken", "no-such-id"), "duplicate"},
      {"unknown id before an invalid definition", "u1", payload("Free", "no-such-id", invalid_definition()),
       "template_not_found"},
      {"an empty id is an id like any other", "u1", payload("Free", ""), "template_not_found"},
      {"the id is not trimmed", "u1", payload("Free", " " + mine.id), "template_not_found"},
      {"known id, free name, invalid definition", "u1", payload("Free", mine.id, invalid_definition()),
       "invalid_template: difficulty_unknown"},
      {"new, invalid definition", "u1", payload("Free", std::nullopt, json::Value("x")),
       "invalid_template: section_counts_missing"},
      {"another account's template", "u2", payload("Free", mine.id), "template_not_found"},
  };
  for (const auto& c : cases) {
    // Both outcomes are turned into text, so a save that wrongly succeeds shows up as "<saved>"
    // and the error is never read from a successful result.
    auto r = save_template(db(), c.account, c.p);
    EXPECT_EQ(r ? std::string("<saved>") : r.error().text, c.error) << c.what;
  }
  EXPECT_EQ(table(), before);
}

TEST_F(DbTemplates, AnUpdateKeepsIdAndCreationAndReplacesNameDefinitionAndUpdateTime) {
  const UserTemplate first = saved("u1", payload("Draft"));
  // The times have a resolution of one second, so an update within the same second as the creation
  // would leave the text unchanged. Moving both back makes a new update time visible.
  testing::run_sql(conn(), "UPDATE templates SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

  json::Value def = definition();
  def["difficulty"] = "hard";
  // A conflicting id inside the definition is overwritten with the row's id, just as the name is.
  def["id"] = "something else";
  const UserTemplate updated = saved("u1", payload(" Final ", first.id, def));
  EXPECT_EQ(updated.id, first.id);
  EXPECT_EQ(updated.name, "Final");
  EXPECT_EQ(updated.created_at, "2020-01-01 00:00:00");
  EXPECT_NE(updated.updated_at, "2020-01-01 00:00:00");
  EXPECT_EQ(updated.definition_json["difficulty"], "hard");
  EXPECT_EQ(updated.definition_json["id"], first.id);
  EXPECT_EQ(updated.definition_json["name"], "Final");
  // The update changed the row in place and left no older copy beside it.
  EXPECT_EQ(testing::count(conn(), "SELECT COUNT(*) FROM templates"), 1);
}

TEST_F(DbTemplates, ListingOrderAndUnreadableRowsSkippedAndCounted) {
  // Rows are written by SQL because a save would refuse them. For u1, three are readable and three
  // are not: one has cut-off JSON, one holds a BLOB instead of text, and one has a name ending in
  // a byte that UTF-8 never allows. The list in 't-alpha' is no valid template but is readable
  // JSON, so it is still listed.
  testing::run_sql(conn(),
                   "INSERT INTO templates (id, account_id, name, definition_json, created_at, updated_at) VALUES "
                   "('t-beta', 'u1', 'Beta', '{\"k\":1.0}', '2024-01-01 10:00:00', '2024-01-01 10:00:00'),"
                   "('t-alpha', 'u1', 'alpha', '[]', '2024-01-01 10:00:00', '2024-01-01 10:00:00'),"
                   "('t-old', 'u1', 'zulu', '{}', '2023-12-31 23:59:59', '2024-01-01 10:00:00'),"
                   "('t-bad', 'u1', 'Broken', '{\"a\":', '2023-01-01 00:00:00', '2023-01-01 00:00:00'),"
                   "('t-blob', 'u1', 'Blob', X'7B7D', '2023-01-01 00:00:00', '2023-01-01 00:00:00'),"
                   "('t-bytes', 'u1', CAST(X'4D79FF' AS TEXT), '{}', '2023-01-01 00:00:00', '2023-01-01 00:00:00'),"
                   "('t-other', 'u2', 'Other', 'not json', '2023-01-01 00:00:00', '2023-01-01 00:00:00')");
  auto list = list_templates(db(), "u1");
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& t : list->templates) ids.push_back(t.id);
  // The oldest creation comes first, although 'zulu' would be last by name. The other two were
  // created at the same time, and comparing their names by bytes would put "Beta" before "alpha",
  // so the tie is not broken that way.
  EXPECT_EQ(ids, (std::vector<std::string>{"t-old", "t-alpha", "t-beta"}));
  EXPECT_EQ(list->skipped_count, 3);
  // A stored 1.0 is not shortened to 1 when read and written again.
  EXPECT_EQ(json::write(list->templates[2].definition_json), R"({"k":1.0})");
  // The damaged rows stay where they are.
  EXPECT_EQ(testing::count(conn(), "SELECT COUNT(*) FROM templates WHERE account_id = 'u1'"), 6);

  // Nor do they keep the account from saving.
  auto added = save_template(db(), "u1", payload("Fresh"));
  ASSERT_TRUE(added) << added.error();
  // The new template joins the readable ones, and the skipped count stays at the three damaged
  // rows.
  EXPECT_EQ(list_templates(db(), "u1")->skipped_count, 3);
  auto other = list_templates(db(), "u2");
  EXPECT_TRUE(other->templates.empty());
  // The count covers only the asking account: u2 sees its own bad row and none of u1's three.
  EXPECT_EQ(other->skipped_count, 1);

  EXPECT_EQ(list_templates(db(), " \n").error(), "account_id_required");
}

TEST_F(DbTemplates, DeleteOnlyTheAccountsOwnTemplate) {
  const UserTemplate mine = saved("u1", payload("Mine"));
  const UserTemplate theirs = saved("u2", payload("Theirs"));
  // Another account's template gets the same answer as an id that does not exist, so the caller
  // cannot tell the two apart.
  EXPECT_EQ(delete_template(db(), "u1", theirs.id).error(), "template_not_found");
  EXPECT_EQ(delete_template(db(), "u1", "no-such-id").error(), "template_not_found");
  EXPECT_EQ(delete_template(db(), "", mine.id).error(), "account_id_required");
  // All three refusals left both templates in place.
  EXPECT_EQ(testing::count(conn(), "SELECT COUNT(*) FROM templates"), 2);

  EXPECT_TRUE(delete_template(db(), "u1", mine.id));
  // Deleting twice is an error the second time, not a silent success.
  EXPECT_EQ(delete_template(db(), "u1", mine.id).error(), "template_not_found");
  EXPECT_TRUE(list_templates(db(), "u1")->templates.empty());
  EXPECT_EQ(list_templates(db(), "u2")->templates.size(), 1u);
}

// The answer is an error only when nothing was written: here a trigger hides the new row from the read-back.
TEST_F(DbTemplates, ASaveWhoseReadBackFailsLeavesNothingWritten) {
  // The trigger moves each new row to another account within the same statement, so the insert
  // succeeds but a lookup by "u1" finds nothing.
  testing::run_sql(conn(),
                   "CREATE TRIGGER hide AFTER INSERT ON templates BEGIN "
                   "UPDATE templates SET account_id = 'elsewhere' WHERE id = NEW.id; END");
  EXPECT_EQ(save_template(db(), "u1", payload("Lost")).error(), "template_not_found");
  // The count has no account filter, so it would also find the row under 'elsewhere'. Zero means
  // the insert was rolled back.
  EXPECT_EQ(testing::count(conn(), "SELECT COUNT(*) FROM templates"), 0);
  // The failed save must also close its transaction, or the next operation would start inside it.
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(DbTemplates, APoisonedLockIsReportedBeforeAnyCheck) {
  EXPECT_THROW((void)db().with([](Connection&) -> Result<int> { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  const std::string poisoned = "poisoned lock: another task failed inside";
  // Each call below also has a blank account, which would otherwise give account_id_required, so
  // the lock has to be examined first.
  EXPECT_EQ(save_template(db(), "", payload("")).error(), poisoned);
  EXPECT_EQ(list_templates(db(), "").error(), poisoned);
  EXPECT_EQ(delete_template(db(), "", "x").error(), poisoned);
}

}  // namespace
}  // namespace nolvex::db
