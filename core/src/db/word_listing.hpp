// Word bank listing: one page of the words an account sees, chosen by a study-state filter (or the weekly
// set), CEFR levels and a search, in alphabetical or frequency order; and the key list of every visible word.
#pragma once

#include "db/word_rows.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {


struct WordBankList {
  std::vector<WordBankRow> rows;
  std::int64_t total = 0;  // every matching word, whatever the offset and limit

  static const json::Record<WordBankList>& json_record();
};

struct WordKey {
  std::string id;
  std::string english_key;
  std::string source;

  bool operator==(const WordKey&) const = default;

  static const json::Record<WordKey>& json_record();
};

// Registers the SQL function the listing's scan uses, word_search(english_key, translations, key): 1 when
// instr(english_key, key) > 0 OR instr(lower(translations), key) > 0, else 0. open_database calls it on every
// connection it opens.
Status register_listing_functions(Connection& conn);

// What one listing asks for, read from the command's arguments object as it stands. filter: "all", "mine", "week" (needs week_key), "learned", "not_learned",
// "needs_practice". levels: CEFR codes "A1" to "C2"; none or empty restricts nothing. sort: "alpha" (also
// when none) or "frequency". after_id: page on from that word (see list_word_bank_rows).
struct WordBankQuery {
  std::string account_id;
  std::string filter;
  std::string search;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  std::optional<std::string> week_key = {};
  std::optional<std::vector<std::string>> levels = {};
  std::optional<std::string> sort = {};
  std::optional<std::string> after_id = {};

  static const json::Record<WordBankQuery>& json_record();
};

// The search matches a substring of the word's key or of the lower-cased JSON text of its effective
// translation list. Checks, in order: "account_id_required", "invalid_level", "invalid_sort",
// "week_key_required" / "invalid_filter", "invalid_pagination" (offset below 0 or limit below 1),
// "word_not_found" (an after_id the account does not see).
// Rows that tie on the sort keys come in id order, so pages never repeat or skip a row. With after_id, the
// page starts after that word's place in the listing's order (whether or not the word itself still
// matches) and the offset counts from there: a reader that pages on from its last row misses nothing and
// sees nothing twice while marks move words between pages. The total still counts the whole listing.
Result<WordBankList> list_word_bank_rows(Connection& conn, const WordBankQuery& query);
Result<WordBankList> list_word_bank(DbState& db, const WordBankQuery& query);

// Every visible word's id, key and source, in key order (then id order).
Result<std::vector<WordKey>> list_word_key_rows(Connection& conn, std::string_view account_id);
Result<std::vector<WordKey>> list_word_keys(DbState& db, std::string_view account_id);

}  // namespace nolvex::db
