// Word pools (random draws for flashcards), weekly sets and the two study marks of an account on a word.
#pragma once

#include "db/word_rows.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {


struct WordPoolDraw {
  std::vector<WordBankRow> rows;  // in the draw's random order, at most `count`
  std::int64_t pool_total = 0;    // the whole pool, not only the words drawn

  static const json::Record<WordPoolDraw>& json_record();
};

// pool: "all", "this_week" (the stored weekly set of week_key; needs a non-blank key), "not_learned",
// "needs_practice". The other pools ignore the week key. Checks, in order: "account_id_required",
// "invalid_count" (below 0), "week_key_required" / "invalid_pool". Count 0 answers only the pool's size.
Result<WordPoolDraw> draw_word_pool(DbState& db, std::string_view account_id,
                                                        std::string_view pool, std::int64_t count,
                                                        std::string_view week_key);

// The account's set for the week key: up to 50 ids of visible words not marked learned, drawn at random
// and stored on the first call; a stored non-empty set is answered unchanged ever after, an empty one is
// drawn again. Checks: "account_id_required", "week_key_required".
Result<std::vector<std::string>> get_weekly_set_row(Connection& conn,
                                                                        std::string_view account_id,
                                                                        std::string_view week_key);
Result<std::vector<std::string>> get_weekly_set(DbState& db, std::string_view account_id,
                                                                    std::string_view week_key);

// Marking learned clears the practice mark; marking for practice leaves learned as it was. The word must be
// visible to the account ("word_not_found"). A translation override on the state row is kept.
Status set_word_learned(DbState& db, std::string_view account_id,
                                                  std::string_view word_id, bool learned);
Status set_word_needs_practice(DbState& db, std::string_view account_id,
                                                         std::string_view word_id, bool needs_practice);

}  // namespace nolvex::db
