// Word bank rows: the built-in words (source "nolvex", no account) and each account's own words (source
// "user"), read together with the account's state row (study marks and translation override).
//
// An account sees the built-in words and its own words, never another account's. Statements that read rows
// for an account bind the account id as ?1 and join its state row with WORD_STATE_JOIN.
#pragma once

#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {

inline constexpr std::string_view kBuiltinSource = "nolvex";
inline constexpr std::string_view kUserSource = "user";


// The nine columns a WordBankRow is read from, in field order. The account's translations replace the
// word's own list when it stored some.
inline constexpr std::string_view WORD_COLUMNS =
    "w.id, w.english, COALESCE(s.translations_override_json, w.translations_json), w.source, "
    "COALESCE(s.learned, 0), s.translations_override_json IS NOT NULL, w.cefr, w.ngsl_rank, "
    "COALESCE(s.needs_practice, 0)";

// A word the account never marked has no state row and reads as unmarked, without an override.
inline constexpr std::string_view WORD_STATE_JOIN =
    "FROM wb_words w LEFT JOIN wb_word_state s ON s.word_id = w.id AND s.account_id = ?1";

inline constexpr std::string_view WORD_VISIBLE = "(w.account_id IS NULL OR w.account_id = ?1)";

// One listed word; written with its nine keys in this order, cefr and ngsl_rank as null when absent.
struct WordBankRow {
  std::string id;
  std::string english;
  std::vector<std::string> translations;
  std::string source;
  bool learned = false;
  bool has_override = false;
  std::optional<std::string> cefr;
  std::optional<std::int64_t> ngsl_rank;
  bool needs_practice = false;

  static const json::Record<WordBankRow>& json_record();
  bool operator==(const WordBankRow&) const = default;
};

struct AddWordResult {
  WordBankRow row;
  bool collision = false;  // the word existed already and nothing was added

  static const json::Record<AddWordResult>& json_record();
};

// A result row laid out as WORD_COLUMNS. A translations text that is no JSON list of texts fails with an
// error naming column 2 and carrying the JSON reader's message.
SqlResult<WordBankRow> parse_word_bank_row(const Row& row);

// A stored JSON list of texts, or the JSON reader's message.
Result<std::vector<std::string>> parse_text_list(std::string_view text);

// The word with this id as the account sees it: "account_id_required", "word_not_found", or a read error.
Result<WordBankRow> word_bank_row_by_id(Connection& conn, std::string_view account_id,
                                                            std::string_view word_id);

// Adds an own word, or answers the visible word with the same key (a built-in word before an own one) as a
// collision and writes nothing. Checks, in order: "account_id_required", "english_required",
// "translations_required". Opens no transaction of its own.
Result<AddWordResult> add_word_row(Connection& conn, std::string_view account_id,
                                                       std::string_view english,
                                                       const std::vector<std::string>& translations);
Result<AddWordResult> add_word(DbState& db, std::string_view account_id,
                                                   std::string_view english,
                                                   const std::vector<std::string>& translations);

// Deletes one of the account's own words with its state rows; "word_not_deletable" for a built-in word,
// another account's word or an unknown id. Weekly sets keep the id.
Status delete_word(DbState& db, std::string_view account_id, std::string_view word_id);

}  // namespace nolvex::db
