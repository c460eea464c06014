// Word import (many own words in one transaction) and per-account translation overrides of built-in words.
#pragma once

#include "db/word_rows.hpp"
#include "json/record.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {


// One entry of an import: an object {english, translations} or the array [english, translations].
// Values are taken as they are; add_word_row cleans them.
struct ImportWordEntry {
  std::string english;
  std::vector<std::string> translations;

  static const json::Record<ImportWordEntry>& json_record();
};

// The outcome of one entry, written with "status" first:
//   added:     {"status":"added","row":ROW}
//   collision: {"status":"collision","existing":ROW,"source":ROW.source}
//   error:     {"status":"error","reason":TEXT}
struct ImportWordOutcome {
  enum class Status { added, collision, error };
  Status status = Status::error;
  WordBankRow row;     // added: the new word; collision: the visible word with the same key
  std::string reason;  // error: the text of add_word_row

  static ImportWordOutcome added(WordBankRow row) { return {Status::added, std::move(row), {}}; }
  static ImportWordOutcome collision(WordBankRow existing) { return {Status::collision, std::move(existing), {}}; }
  static ImportWordOutcome error(std::string reason) { return {Status::error, {}, std::move(reason)}; }
};
void write_json(json::Writer& w, const ImportWordOutcome& outcome);

// Offers every entry to add_word_row inside one transaction and answers one outcome per entry, in order.
// Entries see the words earlier entries added, so a repeated key is a collision. A refused entry does not
// stop the others, and nothing of it is kept. The call fails, storing nothing, when BEGIN or COMMIT fails or
// when the engine ends the transaction itself part-way (the entries after it would otherwise be stored one by
// one outside it).
Result<std::vector<ImportWordOutcome>> import_word_rows(
    Connection& conn, std::string_view account_id, const std::vector<ImportWordEntry>& entries);
Result<std::vector<ImportWordOutcome>> import_words(
    DbState& db, std::string_view account_id, const std::vector<ImportWordEntry>& entries);

// Stores the account's own translations of a built-in word (cleaned like add_word_row's), or clears them
// when `translations` is none. Checks, in order: "account_id_required", "word_not_found",
// "override_nolvex_only", "translations_required".
Status set_word_override_row(Connection& conn, std::string_view account_id,
                                                       std::string_view word_id,
                                                       const std::optional<std::vector<std::string>>& translations);
Status set_word_override(DbState& db, std::string_view account_id,
                                                   std::string_view word_id,
                                                   const std::optional<std::vector<std::string>>& translations);

}  // namespace nolvex::db
