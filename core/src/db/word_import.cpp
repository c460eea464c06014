/*
 * Stores a batch of an account's own words and keeps its private translations for built-in ones.
 * The import nests one transaction per entry inside an outer one, and each pass of the loop that
 * goes on adds exactly one outcome, so outcome i belongs to entry i. Overrides go into the
 * account's wb_word_state row and leave the word's own row untouched. The functions taking a
 * DbState only obtain a connection through with_db and hand over to their row counterparts.
 */
#include "db/word_import.hpp"

#include "db/seeding.hpp"

#include <utility>

namespace nolvex::db {

NOLVEX_JSON_RECORD(ImportWordEntry,
      json::required("english", &ImportWordEntry::english),
      json::required("translations", &ImportWordEntry::translations))

void write_json(json::Writer& w, const ImportWordOutcome& outcome) {
  w.begin_object();
  // For an error the row is default-constructed, so only the reason is written and no empty word
  // reaches the reader.
  switch (outcome.status) {
    case ImportWordOutcome::Status::added:
      w.member("status", "added");
      w.member("row", outcome.row);
      break;
    case ImportWordOutcome::Status::collision:
      w.member("status", "collision");
      w.member("existing", outcome.row);
      w.member("source", outcome.row.source);
      break;
    case ImportWordOutcome::Status::error:
      w.member("status", "error");
      w.member("reason", outcome.reason);
      break;
  }
  w.end_object();
}

Result<std::vector<ImportWordOutcome>> import_word_rows(
    Connection& conn, std::string_view account_id, const std::vector<ImportWordEntry>& entries) {
  return transact(conn, [&](Connection& c) -> Result<std::vector<ImportWordOutcome>> {
    std::vector<ImportWordOutcome> outcomes;
    outcomes.reserve(entries.size());
    for (const ImportWordEntry& entry : entries) {
      // Each entry under its own savepoint: one that fails after writing leaves nothing for the commit.
      auto added = transact(c, [&](Connection& inner) {
        return add_word_row(inner, account_id, entry.english, entry.translations);
      });
      // A collision is a successful result that carries the existing row, so it does not enter
      // this branch.
      if (!added) {
        // Some failures (a full disk, an I/O error, a trigger's ROLLBACK) end the whole transaction: what
        // earlier entries wrote is gone, and later entries would commit one by one. Stop and fail the call.
        if (!c.in_transaction()) return std::unexpected(std::move(added.error()));
        // The outer transaction is still open, so the failure stays with this entry: if the second
        // of three is refused, the list reads added, error, added.
        outcomes.push_back(ImportWordOutcome::error(std::move(added.error().text)));
      } else if (added->collision) {
        outcomes.push_back(ImportWordOutcome::collision(std::move(added->row)));
      } else {
        outcomes.push_back(ImportWordOutcome::added(std::move(added->row)));
      }
    }
    return outcomes;
  });
}

Result<std::vector<ImportWordOutcome>> import_words(
    DbState& db, std::string_view account_id, const std::vector<ImportWordEntry>& entries) {
  return with_db(db, [&](Connection& c) { return import_word_rows(c, account_id, entries); });
}

Status set_word_override_row(Connection& conn, std::string_view account_id,
                                                       std::string_view word_id,
                                                       const std::optional<std::vector<std::string>>& translations) {
  auto word = word_bank_row_by_id(conn, account_id, word_id);  // applies the account-id rule first
  if (!word) return std::unexpected(std::move(word.error()));
  if (word->source != kBuiltinSource) return std::unexpected(Error(ErrorCode::override_nolvex_only));

  // No value means clear; a list that is present but empty goes on to the check below and is
  // refused.
  if (!translations) {
    // Without a state row there is nothing to clear, and none is created.
    auto cleared = conn.execute(
        "UPDATE wb_word_state SET translations_override_json = NULL, updated_at = datetime('now') "
        "WHERE account_id = ?1 AND word_id = ?2",
        {account_id, word_id});
    // An UPDATE that matches no row still succeeds, so clearing twice gives the same answer as
    // clearing once.
    if (!cleared) return std::unexpected(sql_error(cleared.error()));
    return {};
  }

  // Emptiness is tested after cleaning. A stored "[]" is not NULL, so the listing's COALESCE would
  // pick it over the word's own translations.
  const std::vector<std::string> cleaned = clean_translations(*translations);
  if (cleaned.empty()) return std::unexpected(Error(ErrorCode::translations_required));
  // The row also holds study marks such as learned, so a conflict updates just the override and
  // its time; replacing the whole row would lose them.
  auto stored = conn.execute(
      "INSERT INTO wb_word_state (account_id, word_id, translations_override_json) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(account_id, word_id) DO UPDATE SET "
      "translations_override_json = excluded.translations_override_json, updated_at = datetime('now')",
      {account_id, word_id, json::to_text(cleaned)});
  if (!stored) return std::unexpected(sql_error(stored.error()));
  return {};
}

Status set_word_override(DbState& db, std::string_view account_id,
                                                   std::string_view word_id,
                                                   const std::optional<std::vector<std::string>>& translations) {
  return with_db(db, [&](Connection& c) { return set_word_override_row(c, account_id, word_id, translations); });
}

}  // namespace nolvex::db
