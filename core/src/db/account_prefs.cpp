#include "db/account_prefs.hpp"

#include "db/settings.hpp"

#include <cmath>
#include <utility>

namespace nolvex::db {

std::vector<double> default_account_grade_scale() { return {55.0, 70.0, 80.0, 90.0, 95.0}; }

const json::RecordReader<AccountPrefs>& AccountPrefs::json_reader() {
  static const json::RecordReader<AccountPrefs> r("AccountPrefs", {
      json::with_default("englishFocus", &AccountPrefs::englishFocus, false),
      json::with_default("gradeScale", &AccountPrefs::gradeScale, default_account_grade_scale()),
      json::with_default("showGradeDescriptions", &AccountPrefs::showGradeDescriptions, false),
  });
  return r;
}

void write_json(json::Writer& w, const AccountPrefs& prefs) {
  w.begin_object();
  w.member("englishFocus", prefs.englishFocus);
  w.member("gradeScale", prefs.gradeScale);
  w.member("showGradeDescriptions", prefs.showGradeDescriptions);
  w.end_object();
}

std::expected<AccountPrefs, std::string> get_account_prefs_row(Connection& conn, std::string_view account_id) {
  auto stored = get_setting(conn, account_id, kPreferencesKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return AccountPrefs{};
  return json::read_text<AccountPrefs>(**stored);
}

std::expected<AccountPrefs, std::string> get_account_prefs(DbState& state, std::string_view account_id) {
  return with_db(state, [&](Connection& conn) { return get_account_prefs_row(conn, account_id); });
}

namespace {

std::optional<std::string> grade_scale_error(const std::vector<double>& scale) {
  if (scale.size() != 5) return "invalid_account_grade_scale_length";
  for (double value : scale)
    if (!std::isfinite(value) || value < 1.0 || value > 99.0) return "invalid_account_grade_scale_range";
  for (std::size_t i = 0; i + 1 < scale.size(); ++i)
    if (!(scale[i] < scale[i + 1])) return "invalid_account_grade_scale_order";
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> set_account_prefs(DbState& state, std::string_view account_id, AccountPrefs prefs) {
  // The scale is checked before the account id.
  return with_db(state, [&](Connection& conn) -> std::expected<void, std::string> {
    if (auto bad = grade_scale_error(prefs.gradeScale)) return std::unexpected(std::move(*bad));
    return set_setting(conn, account_id, kPreferencesKey, json::to_text(prefs));
  });
}

std::expected<void, std::string> snapshot_account_grade_scale(Connection& conn, std::string_view account_id,
                                                              json::Value& content) {
  auto prefs = get_account_prefs_row(conn, account_id);
  if (!prefs) return std::unexpected(std::move(prefs.error()));
  if (!content.is_object()) return {};
  json::Value scale = json::Value::array();
  for (double value : prefs->gradeScale) scale.push_back(value);
  content["gradeScale"] = std::move(scale);
  return {};
}

}  // namespace nolvex::db
