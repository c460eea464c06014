/*
 * Turns result rows into word bank rows and adds, looks up and deletes words for one account.
 * Lookups go through the shared column list, join and visibility condition, and
 * parse_word_bank_row decodes them by position. Adding a word ends in the same lookup by id,
 * whether the word was new or already there, so the caller gets the row as the account sees it.
 * Deletion relies on its own WHERE clause instead of a lookup.
 */
#include "db/word_rows.hpp"

#include "base/uuid.hpp"
#include "db/seeding.hpp"
#include "json/record.hpp"
#include "text/text.hpp"

#include <utility>

namespace nolvex::db {

NOLVEX_JSON_RECORD(WordBankRow,
      json::required("id", &WordBankRow::id),
      json::required("english", &WordBankRow::english),
      json::required("translations", &WordBankRow::translations),
      json::required("source", &WordBankRow::source),
      json::required("learned", &WordBankRow::learned),
      json::required("has_override", &WordBankRow::has_override),
      json::optional("cefr", &WordBankRow::cefr),
      json::optional("ngsl_rank", &WordBankRow::ngsl_rank),
      json::required("needs_practice", &WordBankRow::needs_practice))

NOLVEX_JSON_RECORD(AddWordResult,
      json::required("row", &AddWordResult::row),
      json::required("collision", &AddWordResult::collision))

Result<std::vector<std::string>> parse_text_list(std::string_view text) {
  return read_stored<std::vector<std::string>>(text);
}

// Columns are read by number, so a change to the order of WORD_COLUMNS must be made here too. The
// first column that fails ends the parse, and its error becomes the query's error.
SqlResult<WordBankRow> parse_word_bank_row(const Row& row) {
  WordBankRow out;
  auto translations_text = row.get<std::string>(2);
  if (!translations_text) return std::unexpected(std::move(translations_text.error()));
  auto translations = parse_text_list(*translations_text);
  // A row parser can only fail with a SqlError, so the JSON reader's message is carried inside one
  // with code 0.
  if (!translations)
    return std::unexpected(SqlError{0, "column 2 holds no JSON list of texts: " + translations.error().text});
  out.translations = std::move(*translations);

  auto rest = row.get_all<std::string, std::string>();  // columns 0 and 1
  if (!rest) return std::unexpected(std::move(rest.error()));
  std::tie(out.id, out.english) = std::move(*rest);
  auto source = row.get<std::string>(3);
  if (!source) return std::unexpected(std::move(source.error()));
  out.source = std::move(*source);
  // Read as an integer and compared with 0, so any non-zero value counts as marked; needs_practice
  // below works the same way.
  auto learned = row.get<std::int64_t>(4);
  if (!learned) return std::unexpected(std::move(learned.error()));
  out.learned = *learned != 0;
  auto has_override = row.get<bool>(5);
  if (!has_override) return std::unexpected(std::move(has_override.error()));
  out.has_override = *has_override;
  auto cefr = row.get<std::optional<std::string>>(6);
  if (!cefr) return std::unexpected(std::move(cefr.error()));
  out.cefr = std::move(*cefr);
  auto rank = row.get<std::optional<std::int64_t>>(7);
  if (!rank) return std::unexpected(std::move(rank.error()));
  out.ngsl_rank = *rank;
  auto needs_practice = row.get<std::int64_t>(8);
  if (!needs_practice) return std::unexpected(std::move(needs_practice.error()));
  out.needs_practice = *needs_practice != 0;
  return out;
}

// An unknown id and another account's word both give no row, so the caller cannot tell them apart.
// The outer result holds a read error, the inner optional a missing row.
Result<WordBankRow> word_bank_row_by_id(Connection& conn, std::string_view account_id,
                                                            std::string_view word_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  static const std::string sql = "SELECT " + std::string(WORD_COLUMNS) + " " + std::string(WORD_STATE_JOIN) +
                                 " WHERE w.id = ?2 AND " + std::string(WORD_VISIBLE);
  auto row = conn.query_optional(sql, {account_id, word_id}, parse_word_bank_row);
  if (!row) return std::unexpected(sql_error(row.error()));
  if (!*row) return std::unexpected(Error(ErrorCode::word_not_found));
  return std::move(**row);
}

// The lookup compares the normalized key, while the display form is what gets stored as the word's
// text. In its ORDER BY, account_id IS NULL is 1 for a built-in word and 0 for an own one, so
// descending order with LIMIT 1 picks the built-in word when both exist.
Result<AddWordResult> add_word_row(Connection& conn, std::string_view account_id,
                                                       std::string_view english,
                                                       const std::vector<std::string>& translations) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  const text::NormalizedEnglish normalized = text::normalize_english(english);
  if (normalized.display.empty()) return std::unexpected(Error(ErrorCode::english_required));
  const std::vector<std::string> cleaned = clean_translations(translations);
  if (cleaned.empty()) return std::unexpected(Error(ErrorCode::translations_required));

  // The built-in word comes first: both can exist when a later built-in list adds an own word's key.
  auto existing = conn.query_optional(
      "SELECT id FROM wb_words WHERE english_key = ?1 AND (account_id IS NULL OR account_id = ?2) "
      "ORDER BY account_id IS NULL DESC LIMIT 1",
      {normalized.english_key, account_id}, [](const Row& r) { return r.get<std::string>(0); });
  if (!existing) return std::unexpected(sql_error(existing.error()));
  // On a collision the translations passed in are dropped; the answer shows the existing word with
  // the account's marks and any override.
  if (*existing) {
    auto row = word_bank_row_by_id(conn, account_id, **existing);
    if (!row) return std::unexpected(std::move(row.error()));
    return AddWordResult{std::move(*row), true};
  }

  const std::string id = new_uuid_v4();
  // Setting account_id keeps the word private to this account, and the source 'user' is what
  // delete_word looks for; a row without either could not be deleted there.
  auto inserted = conn.execute(
      "INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'user')",
      {id, account_id, normalized.display, normalized.english_key, json::to_text(cleaned)});
  if (!inserted) return std::unexpected(sql_error(inserted.error()));
  // The insert has already run here, so if this read fails, undoing it is up to the caller's
  // transaction.
  auto row = word_bank_row_by_id(conn, account_id, id);
  if (!row) return std::unexpected(std::move(row.error()));
  return AddWordResult{std::move(*row), false};
}

Result<AddWordResult> add_word(DbState& db, std::string_view account_id,
                                                   std::string_view english,
                                                   const std::vector<std::string>& translations) {
  return with_db(db, [&](Connection& c) { return add_word_row(c, account_id, english, translations); });
}

Status delete_word(DbState& db, std::string_view account_id, std::string_view word_id) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    // Ownership and source are tested in the DELETE itself, so no separate check is needed, and a
    // count of 0 covers every refusal: a built-in word has a null account_id, which never equals
    // ?2.
    auto deleted =
        c.execute("DELETE FROM wb_words WHERE id = ?1 AND account_id = ?2 AND source = 'user'", {word_id, account_id});
    if (!deleted) return std::unexpected(sql_error(deleted.error()));
    if (*deleted == 0) return std::unexpected(Error(ErrorCode::word_not_deletable));
    return {};
  });
}

}  // namespace nolvex::db
