// Opening and migrating database files: every arrow of the schema's life, each from a fixture written by SQL.
#include "db/database.hpp"
#include "db/seeding.hpp"
#include "db_test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

namespace nolvex::db {
namespace {

using namespace testing;

// Opens database files in many starting states and checks whether open_database creates, resets,
// upgrades or refuses them. A typical test writes a fixture, alters it through a raw connection in
// a block of its own, so that this connection is gone before the real open, and then calls
// open_ok. expect_current_schema compares the outcome with the two lists here, which must change
// together with the schema and stay sorted by name. After a failure the tests look at the file
// through raw instead, because open_database would start migrating it again.
const std::vector<std::string> kTables = {"attempts",     "claimed_sittings", "exams",          "settings",
                                          "templates",    "wb_weekly_sets",   "wb_word_state",  "wb_words"};
// The schema's two word indexes, and the lookup indexes every open adds (sorted by name).
const std::vector<std::string> kIndexes = {"attempts_account_list", "attempts_exam", "exams_account",
                                           "wb_words_builtin_key", "wb_words_user_key"};

// Counted from the built-in list itself, so the expected number of seeded rows follows the list
// when words are added or removed.
std::size_t list_size() { return read_seed_words(BUILTIN_WORDS_JSON)->size(); }

// Throws instead of using ASSERT_TRUE, which only works in functions returning void. GoogleTest
// reports the exception, with the database's error text, as a failure of the running test.
Connection open_ok(const fs::path& path) {
  auto c = open_database(path);
  if (!c) throw std::runtime_error("open failed: " + c.error().text);
  return std::move(*c);
}

// Column names and declared types per table, to compare a migrated file with a new one.
std::map<std::string, std::set<std::string>> columns_of(Connection& c) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& t : names(c, "table")) {
    // Each column becomes one string of name, type, not-null flag and default: payload_json TEXT
    // NOT NULL gives "payload_json TEXT 1 -". The name notnull is quoted because it is also an
    // SQLite keyword.
    auto cols = c.query_rows("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || IFNULL(dflt_value, '-') "
                             "FROM pragma_table_info(?1)",
                             {t}, [](const Row& r) { return r.get<std::string>(0); });
    // A set drops the column order, which differs legitimately: a column added by ALTER TABLE
    // lands at the end, while a new file may declare it elsewhere. Keys and CHECK constraints are
    // not part of this comparison.
    out[t] = std::set<std::string>(cols->begin(), cols->end());
  }
  return out;
}

// The lists must match exactly, so a leftover table of an old schema or of a half-done rebuild
// fails here just as a missing one does.
void expect_current_schema(Connection& c) {
  EXPECT_EQ(count(c, "PRAGMA user_version"), 15);
  EXPECT_EQ(names(c, "table"), kTables);
  EXPECT_EQ(names(c, "index"), kIndexes);
  EXPECT_TRUE(names(c, "view").empty());
  EXPECT_TRUE(names(c, "trigger").empty());
}

TEST(DbOpen, NewFileInNewFoldersIsCreatedPrivateAtCurrentVersionAndSeeded) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "nolvex.sqlite3";
  auto conn = open_ok(path);
  expect_current_schema(conn);
  // SQLite keeps this setting per connection, not in the file, so it has to be checked on the
  // connection that open_database returns.
  EXPECT_EQ(count(conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_words WHERE source = 'nolvex' AND account_id IS NULL"),
            static_cast<std::int64_t>(list_size()));
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  // The connection is usable for writes right away: the new file's constraints are live.
  EXPECT_FALSE(conn.execute("INSERT INTO attempts (id, exam_id, account_id, status, started_at, duration_seconds) "
                            "VALUES ('x', 'no-exam', 'a1', 'graded', 'now', 1)"));
  // A word with source 'user' needs an account, so the CHECK constraint refuses the NULL.
  EXPECT_FALSE(conn.execute("INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) "
                            "VALUES ('x', NULL, 'x', 'x', '[]', 'user')"));
}

TEST(DbOpen, FolderThatCannotBeMadeFailsWithTheSystemText) {
  TempDir dir;
  { std::ofstream(dir / "plainfile") << "x"; }
  // A plain file stands where a parent folder is needed, so making "sub" beneath it fails before
  // any database is opened.
  auto conn = open_database(dir.path() / "plainfile" / "sub" / "nolvex.sqlite3");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "Not a directory");
}

TEST(DbOpen, FileThatIsNotADatabaseFailsWithTheEngineText) {
  TempDir dir;
  const fs::path path = dir / "nolvex.sqlite3";
  { std::ofstream(path) << std::string(4096, 'x'); }
  // 4096 bytes without SQLite's header. Such a file is reported as an error, not reset like a
  // database of an old version.
  auto conn = open_database(path);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "file is not a database");
}

TEST(DbMigration, OldOrForeignFilesAreResetAndLoseTheirRows) {
  struct Case {
    const char* name;
    int version;
    const char* extra_sql;
  };
  const Case cases[] = {
      {"version 0 with tables", 0, ""},
      {"version 9", 9, ""},
      {"negative version", -1, ""},
      // Version 12 whose exams lacks account_id goes to the reset, not the column batch.
      {"12 without exams.account_id", 12,
       "PRAGMA foreign_keys = OFF; DROP TABLE attempts; DROP TABLE exams;"
       "CREATE TABLE exams (id TEXT PRIMARY KEY, content_json TEXT NOT NULL);"
       "INSERT INTO exams VALUES ('e-old', '{}');"},
      // A table of a later version already there must not break the reset.
      {"9 with claimed_sittings", 9,
       "CREATE TABLE claimed_sittings (attempt_id TEXT NOT NULL, account_id TEXT NOT NULL, "
       "payload_json TEXT NOT NULL, updated_at TEXT, PRIMARY KEY (account_id, attempt_id));"
       "INSERT INTO claimed_sittings (attempt_id, account_id, payload_json) VALUES ('s', 'a1', '{}');"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "nolvex.sqlite3";
    // The tables and rows are those of version 12, whatever number the case stamps on the file
    // afterwards. That makes the stamped number decide in the cases for 0, 9 and -1, while the
    // case that stays at 12 depends on the missing column.
    write_fixture(path, 12);
    {
      auto r = raw(path);
      // This table is in no list of the current schema, so a reset that dropped only the tables it
      // knows would fail expect_current_schema.
      run_sql(r, "CREATE TABLE profiles (account_id TEXT PRIMARY KEY, name TEXT);");
      run_sql(r, c.extra_sql);
      run_sql(r, "PRAGMA user_version = " + std::to_string(c.version));
    }
    auto conn = open_ok(path);
    expect_current_schema(conn);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM exams"), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM attempts"), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM settings"), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_word_state"), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM claimed_sittings"), 0);
    // Looked up by the fixture's ids, because the table itself is not empty after a reset: the
    // built-in words are seeded again.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_words WHERE id IN ('w1', 'w2')"), 0);
  }
}

TEST(DbMigration, StepwiseFromElevenKeepsEveryRowAndRewritesTheEarlierSource) {
  TempDir dir;
  const fs::path path = dir / "nolvex.sqlite3";
  write_fixture(path, 11);
  auto conn = open_ok(path);
  expect_current_schema(conn);

  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM exams WHERE id = 'e1'"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM attempts WHERE id = 'at1' AND question_flags_json = '{}' "
                        "AND passage_marks_json = '{}'"),
            1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM templates"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_weekly_sets"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_words WHERE source = 'varnesk'"), 0);
  EXPECT_EQ(text_value(conn, "SELECT source FROM wb_words WHERE id = 'w1'"), "nolvex");
  // A user's own word keeps its source and account; only the built-in word's source is rewritten.
  EXPECT_EQ(text_value(conn, "SELECT source || ':' || account_id FROM wb_words WHERE id = 'w2'"), "user:a1");
  // The marks still hang on their words, with the column of version 13 defaulted.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_word_state s JOIN wb_words w ON w.id = s.word_id "
                        "WHERE s.needs_practice = 0"),
            2);
  // Lists every row whose reference points nowhere, even one written while enforcement was off,
  // which the insert and delete checks would not reveal.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  // The seeding then leaves the kept built-in word's id and translations and fills its level.
  const auto list = *read_seed_words(BUILTIN_WORDS_JSON);
  auto control = std::find_if(list.begin(), list.end(), [](const SeedWord& w) { return w.english == "control"; });
  ASSERT_NE(control, list.end());
  // The expected text joins the fixture's old translation with the level and rank from the list; a
  // word without a rank shows "-" on both sides.
  EXPECT_EQ(text_value(conn, "SELECT translations_json || ' ' || cefr || ' ' || IFNULL(ngsl_rank, '-') FROM wb_words "
                             "WHERE id = 'w1'"),
            "[\"old\"] " + control->cefr.value() + " " + (control->rank ? std::to_string(*control->rank) : "-"));
  // One row means the seeding recognised the kept word by its key instead of adding a second one.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_words WHERE english_key = 'control'"), 1);
  // Deleting a word still cascades to its marks, so the rebuilt table is the one referred to.
  ASSERT_TRUE(conn.execute("DELETE FROM wb_words WHERE id = 'w2'"));
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_word_state"), 1);

  // Same columns as a new file, whatever their order.
  auto fresh = open_ok(dir / "fresh.sqlite3");
  EXPECT_EQ(columns_of(conn), columns_of(fresh));
}

TEST(DbMigration, ThirteenAndFourteenReachFifteenWithTheirRows) {
  TempDir dir;
  for (int version : {12, 13, 14}) {
    SCOPED_TRACE(version);
    const fs::path path = dir / ("v" + std::to_string(version) + ".sqlite3");
    write_fixture(path, version);
    // The fixture has no claimed_sittings table, so for version 14 it is made here with one row to
    // be kept. Files of versions 12 and 13 get the table from the migration, empty, hence the 1 or
    // 0 expected below.
    if (version == 14) {
      auto r = raw(path);
      run_sql(r, "CREATE TABLE claimed_sittings (attempt_id TEXT NOT NULL, account_id TEXT NOT NULL, "
                 "payload_json TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
                 "PRIMARY KEY (account_id, attempt_id));"
                 "INSERT INTO claimed_sittings (attempt_id, account_id, payload_json) "
                 "VALUES ('s1', 'a1', '{\"x\":1}');");
    }
    auto conn = open_ok(path);
    expect_current_schema(conn);
    EXPECT_EQ(text_value(conn, "SELECT source || ':' || account_id || ':' || english FROM wb_words WHERE id = 'w2'"),
              "user:a1:Zebra");
    EXPECT_EQ(text_value(conn, "SELECT source FROM wb_words WHERE id = 'w1'"), "nolvex");
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_word_state s JOIN wb_words w ON w.id = s.word_id"), 2);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM claimed_sittings"), version == 14 ? 1 : 0);
  }
}

TEST(DbMigration, ThirteenWithoutWordTablesGetsThemAndOpens) {
  // Enforcement is switched off first because SQLite otherwise deletes a table's rows before
  // dropping it, which would cascade to the marks or fail. The first case thus leaves marks whose
  // word table is gone.
  const char* cases[] = {
      "PRAGMA foreign_keys = OFF; DROP TABLE wb_words;",
      "PRAGMA foreign_keys = OFF; DROP TABLE wb_weekly_sets; DROP TABLE wb_word_state; DROP TABLE wb_words;",
  };
  for (const char* drop : cases) {
    SCOPED_TRACE(drop);
    TempDir dir;
    const fs::path path = dir / "nolvex.sqlite3";
    write_fixture(path, 13);
    {
      auto r = raw(path);
      run_sql(r, drop);
    }
    auto conn = open_ok(path);
    expect_current_schema(conn);
    // The exam is still there, so the file was completed and not reset.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM exams"), 1);
    // Exactly the seeded words: the user's word went with the dropped table.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_words"), static_cast<std::int64_t>(list_size()));
    // The next start is an ordinary one.
    conn.close();
    auto again = open_ok(path);
    // The same count again shows that a second start does not seed the words twice.
    EXPECT_EQ(count(again, "SELECT COUNT(*) FROM wb_words"), static_cast<std::int64_t>(list_size()));
  }
}

TEST(DbMigration, TwelveWithoutWordStateTablesStillOpens) {
  const char* cases[] = {
      "PRAGMA foreign_keys = OFF; DROP TABLE wb_weekly_sets; DROP TABLE wb_word_state;",
      "PRAGMA foreign_keys = OFF; DROP TABLE wb_weekly_sets; DROP TABLE wb_word_state; DROP TABLE wb_words;",
  };
  for (const char* drop : cases) {
    SCOPED_TRACE(drop);
    TempDir dir;
    const fs::path path = dir / "nolvex.sqlite3";
    // No rows are needed, as this test is about the shape of the tables alone.
    write_fixture(path, 12, /*with_rows=*/false);
    {
      auto r = raw(path);
      run_sql(r, drop);
    }
    auto conn = open_ok(path);
    expect_current_schema(conn);
    // The dropped table must come back with the column that version 13 brings, although there was
    // no old table to add it to.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM pragma_table_info('wb_word_state') WHERE name = 'needs_practice'"), 1);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM pragma_table_info('attempts') WHERE name = 'passage_marks_json'"), 1);
    conn.close();
    // The result is not needed: open_ok throws if the second start fails.
    open_ok(path);
  }
}

TEST(DbMigration, NewerFileIsRefusedAndLeftByteForByte) {
  TempDir dir;
  const fs::path path = dir / "nolvex.sqlite3";
  write_fixture(path, 14);
  {
    auto r = raw(path);
    // One above the current 15, the smallest version that must be refused.
    run_sql(r, "PRAGMA user_version = 16");
  }
  const std::string before = file_bytes(path);
  auto conn = open_database(path);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "database schema version 16 is newer than app schema 15");
  EXPECT_EQ(file_bytes(path), before);
  // A journal beside the file would be a sign that a write had been started on it.
  EXPECT_FALSE(fs::exists(dir / "nolvex.sqlite3-journal"));
}

TEST(DbMigration, RebuildThatFailsHalfWayLeavesThirteenWithItsRows) {
  TempDir dir;
  const fs::path path = dir / "nolvex.sqlite3";
  write_fixture(path, 13);
  {
    auto r = raw(path);
    // With checks ignored, the row gets in with source 'other', which fits neither allowed pair of
    // source and account. The rebuild then trips over it while copying the words into the table
    // with the new constraint.
    run_sql(r, "PRAGMA ignore_check_constraints = ON;"
               "INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) "
               "VALUES ('bad', NULL, 'odd', 'odd', '[]', 'other');");
  }
  auto conn = open_database(path);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "CHECK constraint failed: (source = 'nolvex' AND account_id IS NULL) OR "
                          "(source = 'user' AND account_id IS NOT NULL)");
  auto r = raw(path);
  EXPECT_EQ(count(r, "PRAGMA user_version"), 13);
  // The fixture's w1 and w2 and the planted row: the old table is whole again, and the next line
  // shows the built-in word still has its earlier source.
  EXPECT_EQ(count(r, "SELECT COUNT(*) FROM wb_words"), 3);
  EXPECT_EQ(count(r, "SELECT COUNT(*) FROM wb_words WHERE source = 'varnesk'"), 1);
  EXPECT_EQ(count(r, "SELECT COUNT(*) FROM wb_word_state"), 2);
  EXPECT_EQ(count(r, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'wb_words_nolvex'"), 0);

  // Called on its own, the rebuild also puts enforcement back on after the failure.
  ASSERT_TRUE(r.execute_batch("PRAGMA foreign_keys = ON"));
  auto rebuilt = migrate_builtin_word_source(r);
  ASSERT_FALSE(rebuilt);
  // SQLite ignores a change of foreign_keys inside a transaction, so the rebuild has to end its
  // transaction before it can turn enforcement back on.
  EXPECT_FALSE(r.in_transaction());
  EXPECT_EQ(count(r, "PRAGMA foreign_keys"), 1);
}

// A migration that stops between two steps, by a crash or a failure, resumes from the last committed version.
TEST(DbMigration, InterruptedMigrationResumesFromTheLastCommittedStep) {
  struct Case {
    const char* name;
    std::int64_t stop_after;
    bool kill;
  };
  const Case cases[] = {{"killed after 13", 13, true}, {"failed after 14", 14, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "nolvex.sqlite3";
    write_fixture(path, 11);

    OpenOptions options;
    // Called with the version just reached. Returning nothing lets the migration go on; returning
    // a text makes open_database fail with that text.
    options.after_step = [&](std::int64_t version) -> std::optional<std::string> {
      if (version != c.stop_after) return std::nullopt;
      // SIGKILL cannot be caught, so no destructor or rollback runs in the child, much as in a
      // real crash.
      if (c.kill) ::raise(SIGKILL);
      return std::string("stopped on purpose");
    };
    if (c.kill) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        (void)open_database(path, options);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // An ordinary exit would mean the hook was never reached with version 13.
      ASSERT_TRUE(WIFSIGNALED(status));
    } else {
      auto conn = open_database(path, options);
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error(), "stopped on purpose");
    }
    {
      auto r = raw(path);
      // The step was committed before the hook ran, so the file already carries its number.
      EXPECT_EQ(count(r, "PRAGMA user_version"), c.stop_after);
      EXPECT_EQ(count(r, "SELECT COUNT(*) FROM wb_word_state"), 2);
      EXPECT_EQ(count(r, "SELECT COUNT(*) FROM attempts"), 1);
    }
    // Opened without the hook, so the remaining steps run: 14 and 15 after the kill, only 15 after
    // the failure.
    auto conn = open_ok(path);
    expect_current_schema(conn);
    // Both marks still find their words, so resuming neither repeated nor lost any work on the two
    // tables.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM wb_word_state s JOIN wb_words w ON w.id = s.word_id"), 2);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM attempts WHERE question_flags_json = '{}'"), 1);
    EXPECT_EQ(text_value(conn, "SELECT source FROM wb_words WHERE id = 'w1'"), "nolvex");
  }
}

}  // namespace
}  // namespace nolvex::db
