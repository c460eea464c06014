#include "db/database.hpp"

#include "db/seeding.hpp"
#include "db/word_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nolvex::db {
namespace {

// ---- Schema of version 15 ----

constexpr std::string_view kExams =
    "CREATE TABLE exams ("
    "id TEXT PRIMARY KEY, "
    "account_id TEXT NOT NULL, "
    "template_id TEXT NOT NULL, "
    "topic TEXT NOT NULL, "
    "language TEXT NOT NULL, "
    "content_json TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE (id, account_id));";

constexpr std::string_view kAttempts =
    "CREATE TABLE attempts ("
    "id TEXT PRIMARY KEY, "
    "exam_id TEXT NOT NULL, "
    "account_id TEXT NOT NULL, "
    "status TEXT NOT NULL CHECK (status IN ('in_progress', 'paused', 'grading_pending', 'graded')), "
    "started_at TEXT NOT NULL, "
    "submitted_at TEXT, "
    "duration_seconds INTEGER NOT NULL, "
    "elapsed_seconds INTEGER NOT NULL DEFAULT 0, "
    "answers_json TEXT NOT NULL DEFAULT '{}', "
    "grading_json TEXT, "
    "score REAL, "
    "total_points REAL, "
    "adaptive_state_json TEXT, "
    "timer_state_json TEXT, "
    "question_flags_json TEXT NOT NULL DEFAULT '{}', "
    "passage_marks_json TEXT NOT NULL DEFAULT '{}', "
    "FOREIGN KEY (exam_id, account_id) REFERENCES exams(id, account_id) ON DELETE CASCADE);";

constexpr std::string_view kTemplates =
    "CREATE TABLE templates ("
    "id TEXT PRIMARY KEY, "
    "account_id TEXT NOT NULL, "
    "name TEXT NOT NULL COLLATE NOCASE, "
    "definition_json TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE (account_id, name));";

constexpr std::string_view kSettings =
    "CREATE TABLE settings ("
    "account_id TEXT NOT NULL, "
    "key TEXT NOT NULL, "
    "value TEXT NOT NULL, "
    "PRIMARY KEY (account_id, key));";

std::string words_table(std::string_view name) {
  return "CREATE TABLE " + std::string(name) +
         " ("
         "id TEXT PRIMARY KEY, "
         "account_id TEXT, "
         "english TEXT NOT NULL, "
         "english_key TEXT NOT NULL, "
         "translations_json TEXT NOT NULL, "
         "source TEXT NOT NULL CHECK ((source = 'nolvex' AND account_id IS NULL) OR "
         "(source = 'user' AND account_id IS NOT NULL)), "
         "cefr TEXT, "
         "ngsl_rank INTEGER, "
         "created_at TEXT NOT NULL DEFAULT (datetime('now')));";
}

constexpr std::string_view kWordIndexes =
    "CREATE UNIQUE INDEX wb_words_builtin_key ON wb_words(english_key) WHERE account_id IS NULL;"
    "CREATE UNIQUE INDEX wb_words_user_key ON wb_words(account_id, english_key) WHERE account_id IS NOT NULL;";

std::string word_state_table(std::string_view create) {
  return std::string(create) +
         " wb_word_state ("
         "account_id TEXT NOT NULL, "
         "word_id TEXT NOT NULL, "
         "learned INTEGER NOT NULL DEFAULT 0, "
         "needs_practice INTEGER NOT NULL DEFAULT 0, "
         "translations_override_json TEXT, "
         "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
         "PRIMARY KEY (account_id, word_id), "
         "FOREIGN KEY (word_id) REFERENCES wb_words(id) ON DELETE CASCADE);";
}

std::string weekly_sets_table(std::string_view create) {
  return std::string(create) +
         " wb_weekly_sets ("
         "account_id TEXT NOT NULL, "
         "week_key TEXT NOT NULL, "
         "word_ids_json TEXT NOT NULL, "
         "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
         "PRIMARY KEY (account_id, week_key));";
}

std::string sittings_table(std::string_view create) {
  return std::string(create) +
         " claimed_sittings ("
         "attempt_id TEXT NOT NULL, "
         "account_id TEXT NOT NULL, "
         "payload_json TEXT NOT NULL, "
         "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
         "PRIMARY KEY (account_id, attempt_id));";
}

// Children before parents. claimed_sittings is dropped too, so a reset never fails on an existing one.
constexpr std::string_view kDropAll =
    "DROP TABLE IF EXISTS wb_weekly_sets;"
    "DROP TABLE IF EXISTS wb_word_state;"
    "DROP TABLE IF EXISTS wb_words;"
    "DROP TABLE IF EXISTS attempts;"
    "DROP TABLE IF EXISTS exams;"
    "DROP TABLE IF EXISTS templates;"
    "DROP TABLE IF EXISTS settings;"
    "DROP TABLE IF EXISTS profiles;"
    "DROP TABLE IF EXISTS claimed_sittings;";

const std::string& full_reset_batch() {
  static const std::string sql = std::string(kDropAll) + std::string(kExams) + std::string(kAttempts) +
                                 std::string(kTemplates) + std::string(kSettings) + words_table("wb_words") +
                                 std::string(kWordIndexes) + word_state_table("CREATE TABLE") +
                                 weekly_sets_table("CREATE TABLE") + sittings_table("CREATE TABLE") +
                                 "PRAGMA user_version = 15;";
  return sql;
}

constexpr std::string_view kColumnBatch =
    "ALTER TABLE attempts ADD COLUMN question_flags_json TEXT NOT NULL DEFAULT '{}';"
    "ALTER TABLE wb_word_state ADD COLUMN needs_practice INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE attempts ADD COLUMN passage_marks_json TEXT NOT NULL DEFAULT '{}';"
    "PRAGMA user_version = 13;";

// For a file that never had the word tables: the same batch without the state column, whose table the
// version-13 step then creates. Otherwise the ALTER would fail and the file could never be opened again.
constexpr std::string_view kColumnBatchWithoutWordState =
    "ALTER TABLE attempts ADD COLUMN question_flags_json TEXT NOT NULL DEFAULT '{}';"
    "ALTER TABLE attempts ADD COLUMN passage_marks_json TEXT NOT NULL DEFAULT '{}';"
    "PRAGMA user_version = 13;";

// Word tables a file may lack beside wb_words, created as the full reset creates them.
const std::string& word_side_tables_batch() {
  static const std::string sql = word_state_table("CREATE TABLE IF NOT EXISTS") +
                                 weekly_sets_table("CREATE TABLE IF NOT EXISTS");
  return sql;
}

const std::string& rebuild_batch() {
  static const std::string sql =
      words_table("wb_words_nolvex") +
      "INSERT INTO wb_words_nolvex (id, account_id, english, english_key, translations_json, source, cefr, "
      "ngsl_rank, created_at) "
      "SELECT id, account_id, english, english_key, translations_json, "
      "CASE source WHEN 'varnesk' THEN 'nolvex' ELSE source END, cefr, ngsl_rank, created_at FROM wb_words;"
      "DROP TABLE wb_words;"
      "ALTER TABLE wb_words_nolvex RENAME TO wb_words;" +
      std::string(kWordIndexes) +
      "PRAGMA user_version = 14;";
  return sql;
}

// A version-13 file without wb_words gets the word tables it lacks, so the seeding can run.
const std::string& word_tables_batch() {
  static const std::string sql = words_table("wb_words") + std::string(kWordIndexes) +
                                 word_state_table("CREATE TABLE IF NOT EXISTS") +
                                 weekly_sets_table("CREATE TABLE IF NOT EXISTS") +
                                 "PRAGMA user_version = 14;";
  return sql;
}

const std::string& sittings_batch() {
  static const std::string sql =
      sittings_table("CREATE TABLE IF NOT EXISTS") + "PRAGMA user_version = 15;";
  return sql;
}

// Runs one schema step in its own transaction, so a failed step leaves the file as it was before it.
Status run_step(Connection& conn, std::string_view batch) {
  return transact(conn, [&](Connection& c) { return sql_result(c.execute_batch(batch)); });
}

Status migrate_schema(Connection& conn, const OpenOptions& options) {
  auto reached = [&](std::int64_t version) -> Status {
    if (options.after_step) {
      if (auto stop = options.after_step(version)) return std::unexpected(Error(ErrorCode::io, std::move(*stop)));
    }
    return {};
  };

  auto version = conn.query_value<std::int64_t>("PRAGMA user_version");
  if (!version) return std::unexpected(sql_error(version.error()));
  std::int64_t v = *version;
  if (v > SCHEMA_VERSION)
    return std::unexpected(Error(ErrorCode::schema_too_new, "database schema version " + std::to_string(v) +
                                                                " is newer than app schema " +
                                                                std::to_string(SCHEMA_VERSION)));

  auto has_account = conn.query_value<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('exams') WHERE name = 'account_id')");
  if (!has_account) return std::unexpected(sql_error(has_account.error()));

  if (v < 10 || *has_account == 0) {
    if (auto r = run_step(conn, full_reset_batch()); !r) return r;
    return reached(SCHEMA_VERSION);
  }
  if (v <= 12) {
    auto has_state = conn.query_value<std::int64_t>(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'wb_word_state')");
    if (!has_state) return std::unexpected(sql_error(has_state.error()));
    if (auto r = run_step(conn, *has_state ? kColumnBatch : kColumnBatchWithoutWordState); !r) return r;
    if (auto r = reached(13); !r) return r;
    v = 13;
  }
  if (v == 13) {
    auto has_words = conn.query_value<std::int64_t>(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'wb_words')");
    if (!has_words) return std::unexpected(sql_error(has_words.error()));
    if (*has_words != 0) {
      if (auto r = migrate_builtin_word_source(conn); !r) return r;
      if (auto r = run_step(conn, word_side_tables_batch()); !r) return r;
    } else {
      if (auto r = run_step(conn, word_tables_batch()); !r) return r;
    }
    if (auto r = reached(14); !r) return r;
    v = 14;
  }
  if (v == 14) {
    if (auto r = run_step(conn, sittings_batch()); !r) return r;
    if (auto r = reached(15); !r) return r;
  }
  return {};
}

// Each attempt's change counter, which every change of the learner's work raises and an autosave compares
// and sets, so that a page holding an older state cannot write it over a newer one. Like the lookup indexes
// below it stands outside the schema's version: a file without it (a new one, or one an older build wrote)
// gets it here, and a build that does not know it reads and writes the file as before (its new attempts
// start at 0). Unlike them the column is needed, so a file that cannot take it does not open.
Status ensure_attempt_revision(Connection& conn) {
  auto has = conn.query_value<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('attempts') WHERE name = 'revision')");
  if (!has) return std::unexpected(sql_error(has.error()));
  if (*has != 0) return {};
  return run_step(conn, "ALTER TABLE attempts ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;");
}

// Indexes for lookups that would otherwise scan every attempt or exam: whether an exam was started (the exam
// home, and the cascade when an exam is deleted), an account's exams newest first, and an account's attempts
// with the small columns its lists read, so that a list does not walk each row's large documents to reach
// them. They are not part of the schema's version: a file without them (a new one, or one an older build
// wrote) gets them here, and a build that does not know them reads and writes the file as before. The file
// still opens when they cannot be made (another program holds the write lock, the disk is full); the lists
// are then slower.
struct LookupIndex {
  std::string_view name;
  std::string_view on;  // what follows "ON "
};
constexpr LookupIndex kLookupIndexes[] = {
    {"attempts_exam", "attempts(exam_id, account_id)"},
    {"exams_account", "exams(account_id, created_at, id)"},
    {"attempts_account_list",
     "attempts(account_id, started_at, id, exam_id, status, submitted_at, duration_seconds, elapsed_seconds, "
     "score, total_points)"},
};

void lookup_index_note(std::string_view name, const std::string& what) {
  std::fprintf(stderr, "[db] lookup index %.*s: %s\n", static_cast<int>(name.size()), name.data(), what.c_str());
}

// Each index on its own, so that one that cannot be made leaves the others. A name is only ever taken for
// the index it stands for: an index of another shape under it (a unique one would refuse rows the schema
// allows) is replaced, and a table or view under it, which may hold someone's rows, is left alone and the
// index goes without.
void create_lookup_indexes(Connection& conn) {
  for (const auto& index : kLookupIndexes) {
    const std::string sql = "CREATE INDEX " + std::string(index.name) + " ON " + std::string(index.on);
    auto found = conn.query_optional(
        "SELECT type, IFNULL(sql, '') FROM sqlite_master WHERE name = ?1 COLLATE NOCASE AND type IN ('table', "
        "'index', 'view')",
        {std::string(index.name)},
        [](const Row& r) { return r.get_all<std::string, std::string>(); });
    if (!found) {
      lookup_index_note(index.name, "not created: " + found.error().message);
      continue;
    }
    if (*found) {
      const auto& [type, existing] = **found;
      if (type == "index" && existing == sql) continue;
      if (type != "index") {
        lookup_index_note(index.name, "not created: a " + type + " of that name is in the way");
        continue;
      }
      lookup_index_note(index.name, "an index of another shape had its name; replaced");
      if (auto dropped = conn.execute_batch("DROP INDEX \"" + std::string(index.name) + "\";"); !dropped) {
        lookup_index_note(index.name, "not created: " + dropped.error().message);
        continue;
      }
    }
    if (auto made = conn.execute_batch(sql + ";"); !made)
      lookup_index_note(index.name, "not created: " + made.error().message);
  }
}

// The file is created owner-only before SQLite sees it; SQLite would create it world-readable. Its journal
// files take the database file's permissions.
void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Status create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    // Something already there is looked at by the next mkdir, which fails under a non-folder.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io_error(errno));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(io_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(io_error(ENOTDIR));
  return {};
}

Status migrate_builtin_word_source(Connection& conn) {
  if (auto off = conn.execute_batch("PRAGMA foreign_keys = OFF;"); !off)
    return std::unexpected(sql_error(off.error()));
  // Foreign keys are switched outside the transaction: inside one the pragma does nothing.
  Status result = run_step(conn, rebuild_batch());
  if (auto on = conn.execute_batch("PRAGMA foreign_keys = ON;"); !on)
    result = std::unexpected(sql_error(on.error()));
  return result;
}

Result<Connection> open_database(const std::filesystem::path& path) {
  return open_database(path, OpenOptions{});
}

Result<Connection> open_database(const std::filesystem::path& path,
                                                     const OpenOptions& options) {
  if (path.has_parent_path()) {
    if (auto r = create_folders(path.parent_path()); !r) return std::unexpected(std::move(r.error()));
  }
  create_private_file(path);
  auto conn = Connection::open(path.string());
  if (!conn) return std::unexpected(sql_error(conn.error()));

  auto fail = [&](Error error) -> Result<Connection> {
    conn->close();
    return std::unexpected(std::move(error));
  };
  if (auto r = conn->execute_batch("PRAGMA foreign_keys = ON;"); !r) return fail(sql_error(r.error()));
  if (auto r = register_listing_functions(*conn); !r) return fail(std::move(r.error()));
  // The word listing scans every visible word; SQLite's default 2 MB cache holds fewer pages than a bank of
  // some ten thousand words, so each listing would read them all again from the file.
  if (auto r = conn->execute_batch("PRAGMA cache_size = -16000;"); !r) return fail(sql_error(r.error()));
  if (auto r = migrate_schema(*conn, options); !r) return fail(std::move(r.error()));
  if (auto r = ensure_attempt_revision(*conn); !r) return fail(std::move(r.error()));
  create_lookup_indexes(*conn);
  if (auto r = seed_words(*conn, options.word_list); !r) return fail(std::move(r.error()));
  return std::move(*conn);
}

}  // namespace nolvex::db
