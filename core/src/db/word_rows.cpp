#include "db/word_rows.hpp"

#include "base/uuid.hpp"
#include "db/seeding.hpp"
#include "json/record.hpp"
#include "text/text.hpp"

#include <utility>

namespace nolvex::db {

void write_json(json::Writer& w, const WordBankRow& row) {
  w.begin_object();
  w.member("id", row.id);
  w.member("english", row.english);
  w.member("translations", row.translations);
  w.member("source", row.source);
  w.member("learned", row.learned);
  w.member("has_override", row.has_override);
  w.member("cefr", row.cefr);
  w.member("ngsl_rank", row.ngsl_rank);
  w.member("needs_practice", row.needs_practice);
  w.end_object();
}

void write_json(json::Writer& w, const AddWordResult& result) {
  w.begin_object();
  w.member("row", result.row);
  w.member("collision", result.collision);
  w.end_object();
}

std::expected<std::vector<std::string>, std::string> parse_text_list(std::string_view text) {
  auto value = json::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::read<std::vector<std::string>>(*value);
}

SqlResult<WordBankRow> parse_word_bank_row(const Row& row) {
  WordBankRow out;
  auto translations_text = row.get<std::string>(2);
  if (!translations_text) return std::unexpected(std::move(translations_text.error()));
  auto translations = parse_text_list(*translations_text);
  if (!translations)
    return std::unexpected(SqlError{0, "column 2 holds no JSON list of texts: " + translations.error()});
  out.translations = std::move(*translations);

  auto rest = row.get_all<std::string, std::string>();  // columns 0 and 1
  if (!rest) return std::unexpected(std::move(rest.error()));
  std::tie(out.id, out.english) = std::move(*rest);
  auto source = row.get<std::string>(3);
  if (!source) return std::unexpected(std::move(source.error()));
  out.source = std::move(*source);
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

std::expected<WordBankRow, std::string> word_bank_row_by_id(Connection& conn, std::string_view account_id,
                                                            std::string_view word_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  static const std::string sql = "SELECT " + std::string(WORD_COLUMNS) + " " + std::string(WORD_STATE_JOIN) +
                                 " WHERE w.id = ?2 AND " + std::string(WORD_VISIBLE);
  auto row = conn.query_optional(sql, {account_id, word_id}, parse_word_bank_row);
  if (!row) return std::unexpected(sql_error_text(row.error()));
  if (!*row) return std::unexpected(std::string(kWordNotFoundText));
  return std::move(**row);
}

std::expected<AddWordResult, std::string> add_word_row(Connection& conn, std::string_view account_id,
                                                       std::string_view english,
                                                       const std::vector<std::string>& translations) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  const text::NormalizedEnglish normalized = text::normalize_english(english);
  if (normalized.display.empty()) return std::unexpected(std::string(kEnglishRequiredText));
  const std::vector<std::string> cleaned = clean_translations(translations);
  if (cleaned.empty()) return std::unexpected(std::string(kTranslationsRequiredText));

  // The built-in word comes first: both can exist when a later built-in list adds an own word's key.
  auto existing = conn.query_optional(
      "SELECT id FROM wb_words WHERE english_key = ?1 AND (account_id IS NULL OR account_id = ?2) "
      "ORDER BY account_id IS NULL DESC LIMIT 1",
      {normalized.english_key, account_id}, [](const Row& r) { return r.get<std::string>(0); });
  if (!existing) return std::unexpected(sql_error_text(existing.error()));
  if (*existing) {
    auto row = word_bank_row_by_id(conn, account_id, **existing);
    if (!row) return std::unexpected(std::move(row.error()));
    return AddWordResult{std::move(*row), true};
  }

  const std::string id = new_uuid_v4();
  auto inserted = conn.execute(
      "INSERT INTO wb_words (id, account_id, english, english_key, translations_json, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'user')",
      {id, account_id, normalized.display, normalized.english_key, json::to_text(cleaned)});
  if (!inserted) return std::unexpected(sql_error_text(inserted.error()));
  auto row = word_bank_row_by_id(conn, account_id, id);
  if (!row) return std::unexpected(std::move(row.error()));
  return AddWordResult{std::move(*row), false};
}

std::expected<AddWordResult, std::string> add_word(DbState& db, std::string_view account_id,
                                                   std::string_view english,
                                                   const std::vector<std::string>& translations) {
  return with_db(db, [&](Connection& c) { return add_word_row(c, account_id, english, translations); });
}

std::expected<void, std::string> delete_word(DbState& db, std::string_view account_id, std::string_view word_id) {
  return with_account(db, account_id, [&](Connection& c) -> std::expected<void, std::string> {
    auto deleted =
        c.execute("DELETE FROM wb_words WHERE id = ?1 AND account_id = ?2 AND source = 'user'", {word_id, account_id});
    if (!deleted) return std::unexpected(sql_error_text(deleted.error()));
    if (*deleted == 0) return std::unexpected(std::string(kWordNotDeletableText));
    return {};
  });
}

}  // namespace nolvex::db
