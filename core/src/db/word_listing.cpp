#include "db/word_listing.hpp"

#include "text/text.hpp"

#include <array>
#include <utility>

namespace nolvex::db {

void write_json(json::Writer& w, const WordBankList& list) {
  w.begin_object();
  w.member("rows", list.rows);
  w.member("total", list.total);
  w.end_object();
}

void write_json(json::Writer& w, const WordKey& key) {
  w.begin_object();
  w.member("id", key.id);
  w.member("english_key", key.english_key);
  w.member("source", key.source);
  w.end_object();
}

namespace {

// The level clause is built from these literals only: the caller's text is compared, never copied.
constexpr std::array<std::string_view, 6> kLevelLiterals{"'A1'", "'A2'", "'B1'", "'B2'", "'C1'", "'C2'"};

const std::string_view* level_literal(std::string_view level) {
  for (const auto& literal : kLevelLiterals)
    if (literal.substr(1, 2) == level) return &literal;
  return nullptr;
}

// Every fragment names ?3, so both statements take the same parameters whichever filter is chosen.
constexpr std::string_view kAlwaysBindsWeekKey = " AND (?3 IS NULL OR ?3 IS NOT NULL)";

struct FilterFragment {
  std::string_view name;
  std::string_view condition;
};
constexpr std::array<FilterFragment, 6> kFilters{{
    {"all", "1 = 1"},
    {"mine", "w.source = 'user'"},
    {"week",
     "EXISTS (SELECT 1 FROM wb_weekly_sets ws, json_each(ws.word_ids_json) selected "
     "WHERE ws.account_id = ?1 AND ws.week_key = ?3 AND selected.value = w.id)"},
    {"learned", "COALESCE(s.learned, 0) = 1"},
    {"not_learned", "COALESCE(s.learned, 0) = 0"},
    {"needs_practice", "COALESCE(s.needs_practice, 0) = 1"},
}};

// The row id closes every order, so rows that tie on the visible keys still have one fixed place.
constexpr std::string_view kAlphaOrder = "w.english_key, w.id";
constexpr std::string_view kFrequencyOrder = "w.ngsl_rank IS NULL, w.ngsl_rank, w.english_key, w.id";

constexpr std::string_view kSearch =
    "(instr(w.english_key, ?2) > 0 OR instr(lower(COALESCE(s.translations_override_json, w.translations_json)), "
    "?2) > 0)";

}  // namespace

std::expected<WordBankList, std::string> list_word_bank_rows(
    Connection& conn, std::string_view account_id, std::string_view filter, std::string_view search,
    std::int64_t offset, std::int64_t limit, const std::optional<std::string>& week_key,
    const std::optional<std::vector<std::string>>& levels, const std::optional<std::string>& sort) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));

  std::string level_clause;
  if (levels && !levels->empty()) {
    level_clause = " AND w.cefr IN (";
    bool first = true;
    for (const std::string& level : *levels) {
      const std::string_view* literal = level_literal(level);
      if (!literal) return std::unexpected(std::string(kInvalidLevelText));
      if (!first) level_clause += ", ";
      level_clause += *literal;
      first = false;
    }
    level_clause += ")";
  }

  std::string_view order;
  if (!sort || *sort == "alpha")
    order = kAlphaOrder;
  else if (*sort == "frequency")
    order = kFrequencyOrder;
  else
    return std::unexpected(std::string(kInvalidSortText));

  const FilterFragment* chosen = nullptr;
  for (const auto& f : kFilters)
    if (f.name == filter) chosen = &f;
  if (!chosen) return std::unexpected(std::string(kInvalidFilterText));
  const bool week = chosen->name == "week";
  if (week && (!week_key || text::is_blank(*week_key))) return std::unexpected(std::string(kWeekKeyRequiredText));

  if (offset < 0 || limit < 1) return std::unexpected(std::string(kInvalidPaginationText));

  const std::string search_key = text::normalize_english(search).english_key;

  std::string where = "WHERE " + std::string(WORD_VISIBLE) + "\n  AND " + std::string(chosen->condition);
  if (!week) where += kAlwaysBindsWeekKey;
  where += level_clause;
  where += "\n  AND ";
  where += kSearch;

  const Param week_param = week_key ? Param(*week_key) : Param(nullptr);

  auto total = conn.query_value<std::int64_t>(
      "SELECT COUNT(*) " + std::string(WORD_STATE_JOIN) + "\n" + where, {account_id, search_key, week_param});
  if (!total) return std::unexpected(sql_error_text(total.error()));

  auto rows = conn.query_rows("SELECT " + std::string(WORD_COLUMNS) + "\n" + std::string(WORD_STATE_JOIN) + "\n" +
                                  where + "\nORDER BY " + std::string(order) + "\nLIMIT ?4 OFFSET ?5",
                              {account_id, search_key, week_param, limit, offset}, parse_word_bank_row);
  if (!rows) return std::unexpected(sql_error_text(rows.error()));
  return WordBankList{std::move(*rows), *total};
}

std::expected<WordBankList, std::string> list_word_bank(
    DbState& db, std::string_view account_id, std::string_view filter, std::string_view search,
    std::int64_t offset, std::int64_t limit, const std::optional<std::string>& week_key,
    const std::optional<std::vector<std::string>>& levels, const std::optional<std::string>& sort) {
  return with_db(db, [&](Connection& c) {
    return list_word_bank_rows(c, account_id, filter, search, offset, limit, week_key, levels, sort);
  });
}

std::expected<std::vector<WordKey>, std::string> list_word_key_rows(Connection& conn, std::string_view account_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  return sql_result(conn.query_rows(
      "SELECT id, english_key, source FROM wb_words WHERE account_id IS NULL OR account_id = ?1 "
      "ORDER BY english_key, id",
      {account_id}, [](const Row& r) -> SqlResult<WordKey> {
        auto cols = r.get_all<std::string, std::string, std::string>();
        if (!cols) return std::unexpected(std::move(cols.error()));
        auto& [id, key, source] = *cols;
        return WordKey{std::move(id), std::move(key), std::move(source)};
      }));
}

std::expected<std::vector<WordKey>, std::string> list_word_keys(DbState& db, std::string_view account_id) {
  return with_db(db, [&](Connection& c) { return list_word_key_rows(c, account_id); });
}

}  // namespace nolvex::db
