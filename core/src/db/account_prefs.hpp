// The account's study preferences, kept as one document under the settings key "preferences".
#pragma once

#include "db/connection.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {

// 55, 70, 80, 90, 95.
std::vector<double> default_account_grade_scale();

// Every key is optional on reading and takes its default when missing.
struct AccountPrefs {
  bool englishFocus = false;
  std::vector<double> gradeScale = default_account_grade_scale();
  bool showGradeDescriptions = false;

  static const json::Record<AccountPrefs>& json_record();
  bool operator==(const AccountPrefs&) const = default;
};


// The stored document, or the defaults when none is stored (nothing is written). The caller holds the lock.
Result<AccountPrefs> get_account_prefs_row(Connection& conn, std::string_view account_id);
Result<AccountPrefs> get_account_prefs(DbState& state, std::string_view account_id);

// Checks the grade scale (five finite values from 1 to 99, strictly rising) before the account id, then
// replaces the stored document whole.
Status set_account_prefs(DbState& state, std::string_view account_id, AccountPrefs prefs);

// Sets the content object's "gradeScale" to the account's stored scale, as stored; content that is not an
// object is left as it is. The caller holds the lock.
Status snapshot_account_grade_scale(Connection& conn, std::string_view account_id,
                                                              json::Value& content);

}  // namespace nolvex::db
