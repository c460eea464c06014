// Helpers of the database suites: a temporary folder per test, raw access to a file without the open
// sequence, and fixture files of earlier schema versions written by SQL.
#pragma once

#include "db/connection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace nolvex::db::testing {

namespace fs = std::filesystem;

// Owns one new folder for as long as the object lives. Declare it before anything that keeps a
// file open inside, so that the file is closed before the folder is removed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp needs the six trailing X characters and replaces them in place, so the name must sit
    // in a writable string.
    std::string tmpl = (fs::temp_directory_path() / "nolvex-db-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // By now the string holds the real name of the folder that was created, no longer the pattern.
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code form does not throw on a file system error. An exception leaving a destructor
    // would end the whole test program, so a failed cleanup is ignored instead.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Only joins the names; the file need not exist.
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A plain connection to a file, for building fixtures and inspecting results.
inline Connection raw(const fs::path& path) {
  auto c = Connection::open(path.string());
  if (!c) throw std::runtime_error(c.error().message);
  // Dereferencing gives an lvalue, so the move is needed to hand the connection over rather than
  // copy it.
  return std::move(*c);
}

// Takes several statements in one string. A failure throws with the SQL attached, so a broken
// fixture ends the test where it was being built.
inline void run_sql(Connection& c, const std::string& sql) {
  auto r = c.execute_batch(sql);
  if (!r) throw std::runtime_error(r.error().message + " in: " + sql);
}

inline std::int64_t count(Connection& c, const std::string& sql) {
  auto r = c.query_value<std::int64_t>(sql);
  if (!r) throw std::runtime_error(r.error().message + " in: " + sql);
  return *r;
}

// The optional keeps NULL apart from an empty text, which a plain string could not do.
inline std::optional<std::string> text_value(Connection& c, const std::string& sql) {
  auto r = c.query_value<std::optional<std::string>>(sql);
  if (!r) throw std::runtime_error(r.error().message + " in: " + sql);
  return *r;
}

inline std::int64_t user_version(const fs::path& path) {
  // A connection of its own, closed again when the function returns.
  auto c = raw(path);
  return count(c, "PRAGMA user_version");
}

inline std::vector<std::string> names(Connection& c, const std::string& type) {
  // SQLite lists the indexes it makes itself for PRIMARY KEY and UNIQUE with a NULL sql column, so
  // that condition leaves only objects created by an explicit statement. Sorting makes the result
  // comparable with a fixed list.
  auto r = c.query_rows("SELECT name FROM sqlite_master WHERE type = ?1 AND sql IS NOT NULL ORDER BY name", {type},
                        [](const Row& row) { return row.get<std::string>(0); });
  if (!r) throw std::runtime_error(r.error().message);
  return *r;
}

inline std::string file_bytes(const fs::path& path) {
  // Binary mode keeps every byte as it is. A file that cannot be opened gives an empty string, the
  // same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // Zero also stands for a path that cannot be examined, so a comparison with an expected mode
  // fails without an exception.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask keeps the nine permission bits and drops the file type, so a private file compares
  // simply as 0600.
  return st.st_mode & 0777;
}

// ---- Schemas written by earlier versions ----

// Versions 10 to 12: the built-in source was "varnesk", and three columns of 13 are missing.
inline const char* kSchema12 =
    "CREATE TABLE exams (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, template_id TEXT NOT NULL, "
    "topic TEXT NOT NULL, language TEXT NOT NULL, content_json TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), UNIQUE (id, account_id));"
    "CREATE TABLE attempts (id TEXT PRIMARY KEY, exam_id TEXT NOT NULL, account_id TEXT NOT NULL, "
    "status TEXT NOT NULL CHECK (status IN ('in_progress', 'paused', 'grading_pending', 'graded')), "
    "started_at TEXT NOT NULL, submitted_at TEXT, duration_seconds INTEGER NOT NULL, "
    "elapsed_seconds INTEGER NOT NULL DEFAULT 0, answers_json TEXT NOT NULL DEFAULT '{}', grading_json TEXT, "
    "score REAL, total_points REAL, adaptive_state_json TEXT, timer_state_json TEXT, "
    "FOREIGN KEY (exam_id, account_id) REFERENCES exams(id, account_id) ON DELETE CASCADE);"
    "CREATE TABLE templates (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, name TEXT NOT NULL COLLATE NOCASE, "
    "definition_json TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')), UNIQUE (account_id, name));"
    "CREATE TABLE settings (account_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
    "PRIMARY KEY (account_id, key));"
    "CREATE TABLE wb_words (id TEXT PRIMARY KEY, account_id TEXT, english TEXT NOT NULL, "
    "english_key TEXT NOT NULL, translations_json TEXT NOT NULL, source TEXT NOT NULL CHECK "
    "((source = 'varnesk' AND account_id IS NULL) OR (source = 'user' AND account_id IS NOT NULL)), "
    "cefr TEXT, ngsl_rank INTEGER, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
    "CREATE UNIQUE INDEX wb_words_builtin_key ON wb_words(english_key) WHERE account_id IS NULL;"
    "CREATE UNIQUE INDEX wb_words_user_key ON wb_words(account_id, english_key) WHERE account_id IS NOT NULL;"
    "CREATE TABLE wb_word_state (account_id TEXT NOT NULL, word_id TEXT NOT NULL, "
    "learned INTEGER NOT NULL DEFAULT 0, translations_override_json TEXT, "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY (account_id, word_id), "
    "FOREIGN KEY (word_id) REFERENCES wb_words(id) ON DELETE CASCADE);"
    "CREATE TABLE wb_weekly_sets (account_id TEXT NOT NULL, week_key TEXT NOT NULL, word_ids_json TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY (account_id, week_key));";

// Each column is NOT NULL, and SQLite adds such a column only with a default that is not NULL.
// Rows already present would receive that default.
inline const char* kColumns13 =
    "ALTER TABLE attempts ADD COLUMN question_flags_json TEXT NOT NULL DEFAULT '{}';"
    "ALTER TABLE wb_word_state ADD COLUMN needs_practice INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE attempts ADD COLUMN passage_marks_json TEXT NOT NULL DEFAULT '{}';";

// Version 14 rebuilt wb_words under the "nolvex" CHECK.
inline const char* kWords14 =
    "PRAGMA foreign_keys = OFF;"
    "CREATE TABLE wb_words_new (id TEXT PRIMARY KEY, account_id TEXT, english TEXT NOT NULL, "
    "english_key TEXT NOT NULL, translations_json TEXT NOT NULL, source TEXT NOT NULL CHECK "
    "((source = 'nolvex' AND account_id IS NULL) OR (source = 'user' AND account_id IS NOT NULL)), "
    "cefr TEXT, ngsl_rank INTEGER, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
    "INSERT INTO wb_words_new SELECT id, account_id, english, english_key, translations_json, "
    "CASE source WHEN 'varnesk' THEN 'nolvex' ELSE source END, cefr, ngsl_rank, created_at FROM wb_words;"
    "DROP TABLE wb_words; ALTER TABLE wb_words_new RENAME TO wb_words;"
    "CREATE UNIQUE INDEX wb_words_builtin_key ON wb_words(english_key) WHERE account_id IS NULL;"
    "CREATE UNIQUE INDEX wb_words_user_key ON wb_words(account_id, english_key) WHERE account_id IS NOT NULL;"
    "PRAGMA foreign_keys = ON;";

// Rows of one learner: an exam with an attempt, a template, a setting, a built-in word carrying the earlier
// source (key "control", also the list's first word, with no level) and an own word, marks on both, a
// weekly set.
inline const char* kRows =
    "INSERT INTO exams (id, account_id, template_id, topic, language, content_json) "
    "VALUES ('e1', 'a1', 't', 'Topic', 'en', '{}');"
    "INSERT INTO attempts (id, exam_id, account_id, status, started_at, duration_seconds) "
    "VALUES ('at1', 'e1', 'a1', 'graded', '2024-01-01 00:00:00', 600);"
    "INSERT INTO templates (id, account_id, name, definition_json) VALUES ('tp1', 'a1', 'Mine', '{}');"
    "INSERT INTO settings (account_id, key, value) VALUES ('a1', 'preferences', '{}');"
    "INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source, cefr, ngsl_rank) "
    "VALUES ('w1', NULL, 'control', 'control', '[\"old\"]', 'varnesk', NULL, NULL);"
    "INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) "
    "VALUES ('w2', 'a1', 'Zebra', 'zebra', '[\"zz\"]', 'user');"
    "INSERT INTO wb_word_state (account_id, word_id, learned) VALUES ('a1', 'w1', 1), ('a1', 'w2', 0);"
    "INSERT INTO wb_weekly_sets (account_id, week_key, word_ids_json) VALUES ('a1', '2024-W01', '[\"w1\"]');";

// A file as version `version` of the system left it, holding kRows (the built-in word's source fits the
// version's CHECK).
inline void write_fixture(const fs::path& path, int version, bool with_rows = true) {
  // Builds the file step by step in the order the versions came. Version 13, for example, gets the
  // base tables, the added columns and the rows, and keeps the earlier word source; version 14
  // goes on to rebuild the words table.
  auto c = raw(path);
  run_sql(c, kSchema12);
  if (version >= 13) run_sql(c, kColumns13);
  // The rows name their columns, so they fit with or without those of version 13. They must go in
  // before the rebuild, because its CHECK refuses the earlier source that 'w1' is written with.
  if (with_rows) run_sql(c, kRows);
  // The rebuild changes the source of 'w1' to the new name and leaves 'w2' as 'user'. It turns
  // foreign keys off first, because dropping the old table would otherwise delete the marks that
  // refer to its words. SQLite ignores that switch inside a transaction, so none may be open here.
  if (version >= 14) run_sql(c, kWords14);
  run_sql(c, "PRAGMA user_version = " + std::to_string(version) + ";");
}

}  // namespace nolvex::db::testing
