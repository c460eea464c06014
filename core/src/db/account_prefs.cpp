/*
 * Reads, checks and stores an account's study preferences as one JSON document in the settings
 * table. Reading falls back to the defaults when nothing is stored, and writing checks the grade
 * scale before replacing the document. The row-level reader works on a connection the caller
 * already holds, so the locking reader and the grade scale snapshot share it.
 */
#include "db/account_prefs.hpp"

#include "db/settings.hpp"

#include <cmath>
#include <utility>

namespace nolvex::db {

std::vector<double> default_account_grade_scale() { return {55.0, 70.0, 80.0, 90.0, 95.0}; }

NOLVEX_JSON_RECORD(AccountPrefs,
      json::with_default("englishFocus", &AccountPrefs::englishFocus, false),
      json::with_default("gradeScale", &AccountPrefs::gradeScale, default_account_grade_scale()),
      json::with_default("showGradeDescriptions", &AccountPrefs::showGradeDescriptions, false))

Result<AccountPrefs> get_account_prefs_row(Connection& conn, std::string_view account_id) {
  auto stored = get_setting(conn, account_id, kPreferencesKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The result has two layers: the outer one says whether the read worked, the inner one whether a
  // document exists.
  if (!*stored) return AccountPrefs{};
  return read_stored<AccountPrefs>(**stored);
}

Result<AccountPrefs> get_account_prefs(DbState& state, std::string_view account_id) {
  return read_db(state, [&](Connection& conn) { return get_account_prefs_row(conn, account_id); });
}

namespace {

std::optional<Error> grade_scale_error(const std::vector<double>& scale) {
  if (scale.size() != 5) return Error(ErrorCode::invalid_account_grade_scale_length);
  // Both ends are allowed. The finite test is needed for NaN, which compares false with both
  // bounds and would otherwise pass.
  for (double value : scale)
    if (!std::isfinite(value) || value < 1.0 || value > 99.0)
      return Error(ErrorCode::invalid_account_grade_scale_range);
  // Equal neighbours are refused too: 55, 70, 70, 90, 95 fails at the second pair.
  for (std::size_t i = 0; i + 1 < scale.size(); ++i)
    if (!(scale[i] < scale[i + 1])) return Error(ErrorCode::invalid_account_grade_scale_order);
  return std::nullopt;
}

}  // namespace

Status set_account_prefs(DbState& state, std::string_view account_id, AccountPrefs prefs) {
  // The scale is checked before the account id.
  return with_db(state, [&](Connection& conn) -> Status {
    if (auto bad = grade_scale_error(prefs.gradeScale)) return std::unexpected(std::move(*bad));
    return set_setting(conn, account_id, kPreferencesKey, json::to_text(prefs));
  });
}

Status snapshot_account_grade_scale(Connection& conn, std::string_view account_id,
                                                              json::Value& content) {
  // The preferences are read before the content is looked at, so a failed read is reported even
  // for content that would be left alone.
  auto prefs = get_account_prefs_row(conn, account_id);
  if (!prefs) return std::unexpected(std::move(prefs.error()));
  if (!content.is_object()) return {};
  json::Value scale = json::Value::array();
  for (double value : prefs->gradeScale) scale.push_back(value);
  content["gradeScale"] = std::move(scale);
  return {};
}

}  // namespace nolvex::db
