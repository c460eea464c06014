/*
 * Draws random flashcard words from a named pool, keeps one list of word ids per account and week,
 * and writes an account's study marks. The pools read the same state rows that the marks write, so
 * a new mark changes the next draw, while a stored weekly set keeps its ids. Drawing from the
 * weekly pool only reads the stored set: get_weekly_set_row has to run first for that week, or the
 * pool is empty.
 */
#include "db/word_pools.hpp"

#include "db/word_listing.hpp"
#include "text/text.hpp"

#include <array>
#include <utility>

namespace nolvex::db {

NOLVEX_JSON_RECORD(WordPoolDraw,
      json::required("rows", &WordPoolDraw::rows),
      json::required("pool_total", &WordPoolDraw::pool_total))

namespace {

struct PoolCondition {
  std::string_view name;
  std::string_view condition;  // each names ?2, so every draw binds the same parameters
};
// The conditions are joined into the SQL text, so they must stay constants. SQLite refuses a value
// for a parameter the statement lacks, and the count query has no ?3, so a condition without ?2
// would make its binding fail. COALESCE makes a word without a state row count as unmarked. The
// weekly condition filters existing words, so an id whose word was deleted adds nothing to rows or
// total.
constexpr std::array<PoolCondition, 4> kPools{{
    {"all", "?2 IS NOT NULL"},
    {"this_week",
     "EXISTS (SELECT 1 FROM wb_weekly_sets ws, json_each(ws.word_ids_json) selected "
     "WHERE ws.account_id = ?1 AND ws.week_key = ?2 AND selected.value = w.id)"},
    {"not_learned", "COALESCE(s.learned, 0) = 0 AND ?2 IS NOT NULL"},
    {"needs_practice", "COALESCE(s.needs_practice, 0) = 1 AND ?2 IS NOT NULL"},
}};

constexpr std::int64_t kWeeklySetSize = 50;

// Reads the whole row only for its error, so a mark is also refused when the word's stored
// translations cannot be parsed.
Status check_word_visible(Connection& c, std::string_view account_id,
                                                    std::string_view word_id) {
  auto word = word_bank_row_by_id(c, account_id, word_id);
  if (!word) return std::unexpected(std::move(word.error()));
  return {};
}

Status write_mark(SqlResult<std::int64_t>&& written) {
  if (!written) return std::unexpected(sql_error(written.error()));
  return {};
}

}  // namespace

// Both queries share one WHERE text, so the total and the rows describe the same pool. With 120
// matching words, count 20 gives 20 rows and a total of 120, and count 200 gives all 120 rows.
Result<WordPoolDraw> draw_word_pool(DbState& db, std::string_view account_id,
                                                        std::string_view pool, std::int64_t count,
                                                        std::string_view week_key) {
  return read_account(db, account_id, [&](Connection& c) -> Result<WordPoolDraw> {
    if (count < 0) return std::unexpected(Error(ErrorCode::invalid_count));
    const PoolCondition* chosen = nullptr;
    for (const auto& p : kPools)
      if (p.name == pool) chosen = &p;
    if (!chosen) return std::unexpected(Error(ErrorCode::invalid_pool));
    if (chosen->name == "this_week" && text::is_blank(week_key))
      return std::unexpected(Error(ErrorCode::week_key_required));

    const std::string where = " WHERE " + std::string(WORD_VISIBLE) + " AND " + std::string(chosen->condition);
    WordPoolDraw draw;
    auto total =
        c.query_value<std::int64_t>("SELECT COUNT(*) " + std::string(WORD_STATE_JOIN) + where, {account_id, week_key});
    if (!total) return std::unexpected(sql_error(total.error()));
    draw.pool_total = *total;
    if (count == 0) return draw;

    // Each word is one row of the join and the limit cuts a shuffled list, so a draw holds no word
    // twice.
    auto rows = c.query_rows("SELECT " + std::string(WORD_COLUMNS) + " " + std::string(WORD_STATE_JOIN) + where +
                                 " ORDER BY random() LIMIT ?3",
                             {account_id, week_key, count}, parse_word_bank_row);
    if (!rows) return std::unexpected(sql_error(rows.error()));
    draw.rows = std::move(*rows);
    return draw;
  });
}

Result<std::vector<std::string>> get_weekly_set_row(Connection& c, std::string_view account_id,
                                                                        std::string_view week_key) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  if (text::is_blank(week_key)) return std::unexpected(Error(ErrorCode::week_key_required));

  auto stored = c.query_optional("SELECT word_ids_json FROM wb_weekly_sets WHERE account_id = ?1 AND week_key = ?2",
                                 {account_id, week_key}, [](const Row& r) { return r.get<std::string>(0); });
  if (!stored) return std::unexpected(sql_error(stored.error()));
  // An empty stored list falls through to a new draw, so an account that had no unlearned words
  // gets a set once it has some.
  if (*stored) {
    // A damaged set is reported, never replaced.
    auto ids = parse_text_list(**stored);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (!ids->empty()) return std::move(*ids);
  }

  auto drawn = c.query_rows(
      "SELECT w.id " + std::string(WORD_STATE_JOIN) + " WHERE " + std::string(WORD_VISIBLE) +
          " AND COALESCE(s.learned, 0) = 0 ORDER BY random() LIMIT " + std::to_string(kWeeklySetSize),
      {account_id}, [](const Row& r) { return r.get<std::string>(0); });
  if (!drawn) return std::unexpected(sql_error(drawn.error()));

  // A redraw after an empty list arrives here with a row already stored for this week, hence the
  // replace.
  auto saved = c.execute("INSERT OR REPLACE INTO wb_weekly_sets (account_id, week_key, word_ids_json) VALUES (?1, ?2, ?3)",
                         {account_id, week_key, json::to_text(*drawn)});
  if (!saved) return std::unexpected(sql_error(saved.error()));
  return std::move(*drawn);
}

Result<std::vector<std::string>> get_weekly_set(DbState& db, std::string_view account_id,
                                                                    std::string_view week_key) {
  return with_db(db, [&](Connection& c) { return get_weekly_set_row(c, account_id, week_key); });
}

Status set_word_learned(DbState& db, std::string_view account_id,
                                                  std::string_view word_id, bool learned) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    if (auto visible = check_word_visible(c, account_id, word_id); !visible) return visible;
    // On an existing row, learned = true sets practice to 0, and learned = false keeps the
    // practice value. A word with practice 1 that is marked learned and then unmarked ends with
    // both at 0: the practice mark does not come back.
    return write_mark(c.execute(
        "INSERT INTO wb_word_state (account_id, word_id, learned) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(account_id, word_id) DO UPDATE SET learned = excluded.learned, "
        "needs_practice = CASE WHEN excluded.learned THEN 0 ELSE wb_word_state.needs_practice END, "
        "updated_at = datetime('now')",
        {account_id, word_id, learned}));
  });
}

Status set_word_needs_practice(DbState& db, std::string_view account_id,
                                                         std::string_view word_id, bool needs_practice) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    if (auto visible = check_word_visible(c, account_id, word_id); !visible) return visible;
    // The update leaves learned alone, so a word can carry both marks; it is then in the
    // "needs_practice" pool but not in "not_learned".
    return write_mark(c.execute(
        "INSERT INTO wb_word_state (account_id, word_id, needs_practice) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(account_id, word_id) DO UPDATE SET needs_practice = excluded.needs_practice, "
        "updated_at = datetime('now')",
        {account_id, word_id, needs_practice}));
  });
}

}  // namespace nolvex::db
