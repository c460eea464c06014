// The built-in word seeding that every open runs after the migration.
#include "db/database.hpp"
#include "db/seeding.hpp"
#include "db_test_support.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <map>

namespace nolvex::db {
namespace {

using namespace testing;

// Opening already runs the migration and the seeding with the given list, so the connection comes
// back seeded. A failure throws, because the tests that use this expect the open to work.
Connection open_with(const fs::path& path, std::string_view list) {
  OpenOptions options;
  options.word_list = list;
  auto c = open_database(path, options);
  if (!c) throw std::runtime_error("open failed: " + c.error().text);
  return std::move(*c);
}

struct BuiltinRow {
  std::string id, english, english_key, translations_json;
  std::optional<std::string> cefr;
  std::optional<std::int64_t> rank;
};

// Takes the rows without an account and with the built-in source, keyed by english_key, so a
// learner's own word with the same key stays out. Two rows with one key would fall together here,
// which the size check in the first test would show.
std::map<std::string, BuiltinRow> builtin_rows(Connection& c) {
  auto rows = c.query_rows(
      "SELECT id, english, english_key, translations_json, cefr, ngsl_rank FROM wb_words "
      "WHERE account_id IS NULL AND source = 'nolvex'",
      {}, [](const Row& r) -> SqlResult<BuiltinRow> {
        auto t = r.get_all<std::string, std::string, std::string, std::string, std::optional<std::string>,
                           std::optional<std::int64_t>>();
        if (!t) return std::unexpected(t.error());
        auto& [id, english, key, translations, cefr, rank] = *t;
        return BuiltinRow{id, english, key, translations, cefr, rank};
      });
  if (!rows) throw std::runtime_error(rows.error().message);
  std::map<std::string, BuiltinRow> out;
  for (auto& r : *rows) out[r.english_key] = r;
  return out;
}

TEST(DbSeeding, NewFileHoldsEveryListEntryAsABuiltinRow) {
  TempDir dir;
  auto conn = *open_database(dir / "nolvex.sqlite3");
  const auto list = *read_seed_words(BUILTIN_WORDS_JSON);
  const auto rows = builtin_rows(conn);
  ASSERT_EQ(rows.size(), list.size());
  std::size_t unranked = 0;
  for (const SeedWord& w : list) {
    // The word itself serves as the key, so this finds a row only while the built-in list is
    // written in key form, lower case with single spaces.
    auto it = rows.find(w.english);
    ASSERT_NE(it, rows.end()) << w.english;
    const BuiltinRow& row = it->second;
    EXPECT_EQ(row.english, w.english);
    EXPECT_EQ(row.translations_json, json::to_text(w.translations)) << w.english;
    EXPECT_EQ(row.cefr, w.cefr);
    EXPECT_EQ(row.rank, w.rank);
    EXPECT_EQ(row.id.size(), 36u);
    if (!w.rank) ++unranked;
  }
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_words WHERE ngsl_rank IS NULL"),
            static_cast<std::int64_t>(unranked));
  // Stored translations keep Hebrew letters as they are.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_words WHERE translations_json LIKE '%\\u%'"), 0);
}

TEST(DbSeeding, UpToDateFileIsOnlyReadAndNeverWritten) {
  TempDir dir;
  const fs::path path = dir / "nolvex.sqlite3";
  { auto first = *open_database(path); }
  const std::string before = file_bytes(path);

  auto conn = *open_database(path);
  EXPECT_EQ(file_bytes(path), before);

  std::vector<std::string> statements;
  conn.set_trace([&](std::string_view sql) { statements.emplace_back(sql); });
  const auto changes = conn.total_changes();
  // Seeding is called once more by itself, with the trace set after the open, so the recorded
  // statements are its own. Two reads are enough to find that nothing is missing, and no row
  // changes.
  ASSERT_TRUE(seed_nolvex_words(conn));
  EXPECT_EQ(conn.total_changes(), changes);
  EXPECT_EQ(statements.size(), 2u);
  for (const auto& s : statements) EXPECT_EQ(s.rfind("SELECT", 0), 0u) << s;
}

TEST(DbSeeding, LostLevelIsRestoredWithItsRankWhileTextsStay) {
  TempDir dir;
  const fs::path path = dir / "nolvex.sqlite3";
  const std::string list =
      R"([{"english": "alpha", "translations": ["א"], "cefr": "A1", "rank": 301},
          {"english": "beta", "translations": ["ב"], "cefr": "B2", "rank": null}])";
  {
    auto conn = open_with(path, list);
    // alpha loses its level and has its rank, translations and spelling changed; beta gets another
    // rank but keeps its level. The missing level is what makes the next open repair a row:
    // alpha's rank goes from 999 back to 301, while beta keeps 7.
    run_sql(conn, "UPDATE wb_words SET cefr = NULL, ngsl_rank = 999, translations_json = '[\"mine\"]', "
                  "english = 'Alpha' WHERE english_key = 'alpha';"
                  "UPDATE wb_words SET ngsl_rank = 7 WHERE english_key = 'beta';");
  }
  const auto before = [&] {
    // Read through raw(), not through an open with the list, which would repair the rows before
    // they are looked at.
    auto c = raw(path);
    return builtin_rows(c);
  }();
  auto conn = open_with(path, list);
  auto rows = builtin_rows(conn);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows["alpha"].id, before.at("alpha").id);
  EXPECT_EQ(rows["alpha"].cefr, "A1");
  EXPECT_EQ(rows["alpha"].rank, 301);
  EXPECT_EQ(rows["alpha"].translations_json, "[\"mine\"]");
  EXPECT_EQ(rows["alpha"].english, "Alpha");
  // A row that has its level keeps its rank, even one that differs from the list.
  EXPECT_EQ(rows["beta"].rank, 7);
}

TEST(DbSeeding, OwnWordAndBuiltinWordWithOneKeyBothStay) {
  TempDir dir;
  const fs::path path = dir / "nolvex.sqlite3";
  {
    // The first list lacks beta, so the learner's beta is there before the built-in one arrives at
    // the second open. The key they share must neither block the new row nor change the old one.
    auto conn = open_with(path, R"([{"english": "alpha", "translations": ["א"], "cefr": "A1", "rank": 301}])");
    run_sql(conn, "INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) "
                  "VALUES ('own', 'a1', 'Beta', 'beta', '[\"x\"]', 'user')");
  }
  auto conn = open_with(path, R"([{"english": "alpha", "translations": ["א"], "cefr": "A1", "rank": 301},
                                  {"english": "beta", "translations": ["ב"], "cefr": "B1"}])");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_words WHERE english_key = 'beta'"), 2);
  EXPECT_EQ(text_value(conn, "SELECT translations_json FROM wb_words WHERE id = 'own'"), "[\"x\"]");
}

TEST(DbSeeding, EntriesAreNormalisedCleanedOrSkipped) {
  TempDir dir;
  // Five entries give three rows, as the blank word and the word with blank translations are
  // skipped. In the first entry the spaces around the no-break space shrink to one, giving "Hello
  // World" under the key "hello world"; of its four translations the two blank ones go, and the
  // other two stay although they are equal once trimmed. The last entry gives its fields by
  // position: word, translations, level, rank.
  const std::string list = R"([
    {"english": "  Hello \u00a0 World ", "translations": [" שלום ", "", "שלום", "\u3000"], "cefr": "A1", "rank": 1},
    {"english": " \t ", "translations": ["א"], "cefr": "A1", "rank": 2},
    {"english": "empty", "translations": [" ", ""], "cefr": "A1", "rank": 3},
    {"english": "nolevel", "translations": ["ב"], "future_key": {"any": [1, 2]}},
    ["array", ["מערך"], null, null]
  ])";
  auto conn = open_with(dir / "nolvex.sqlite3", list);
  auto rows = builtin_rows(conn);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows["hello world"].english, "Hello World");
  EXPECT_EQ(rows["hello world"].translations_json, "[\"שלום\",\"שלום\"]");
  EXPECT_EQ(rows["nolevel"].cefr, std::nullopt);
  EXPECT_EQ(rows["array"].translations_json, "[\"מערך\"]");
}

TEST(DbSeeding, UnreadableListFailsTheOpenWithTheReaderMessageAndWritesNothing) {
  struct Case {
    const char* list;
    const char* error;
  };
  // The column counts bytes: the first text has 41 characters, but the Hebrew letter takes two
  // bytes, so it ends at 42. An entry written as an array needs all four elements, while one
  // written as an object may leave out cefr and rank.
  const Case cases[] = {
      {R"([{"english": "a", "translations": ["א"]},)", "EOF while parsing a list at line 1 column 42"},
      {R"({"english": "a"})", "invalid type: map, expected a sequence"},
      {R"([{"english": "a"}])", "missing field `translations`"},
      {R"([{"english": "a", "translations": "א"}])", "invalid type: string \"א\", expected a sequence"},
      {R"([{"english": "a", "translations": [], "rank": 1.0}])", "invalid type: floating point `1.0`, expected i64"},
      {R"([{"english": "a", "english": "b", "translations": []}])", "duplicate field `english`"},
      {R"([["a", ["א"], "A1"]])", "invalid length 3, expected struct SeedWord with 4 elements"},
      {R"([7])", "invalid type: integer `7`, expected struct SeedWord"},
      {R"([] x)", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    TempDir dir;
    OpenOptions options;
    options.word_list = c.list;
    auto conn = open_database(dir / "nolvex.sqlite3", options);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), c.error);
    auto r = raw(dir / "nolvex.sqlite3");
    // The table exists although the open failed, so the migration was kept; the failed seeding
    // added no row to it.
    EXPECT_EQ(count(r, "SELECT COUNT(*) FROM wb_words"), 0);
  }
}

TEST(DbSeeding, StatementFailureHalfWayLeavesNothingOfTheRun) {
  TempDir dir;
  const fs::path path = dir / "nolvex.sqlite3";
  { auto conn = open_with(path, "[]"); }
  {
    auto r = raw(path);
    // The table had to exist before the trigger, hence the open with an empty list. ABORT by
    // itself takes back only the statement that fails, so the zero rows at the end show that
    // alpha, listed before gamma, is undone with the whole run.
    run_sql(r, "CREATE TRIGGER refuse BEFORE INSERT ON wb_words WHEN NEW.english_key = 'gamma' "
               "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
  }
  OpenOptions options;
  options.word_list = R"([{"english": "alpha", "translations": ["א"], "cefr": "A1"},
                          {"english": "gamma", "translations": ["ג"], "cefr": "A1"}])";
  auto conn = open_database(path, options);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "refused by trigger");
  auto r = raw(path);
  EXPECT_EQ(count(r, "SELECT COUNT(*) FROM wb_words"), 0);
}

}  // namespace
}  // namespace nolvex::db
