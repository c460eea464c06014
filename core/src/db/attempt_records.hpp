// The two shapes in which attempts are handed back: one attempt in full with its exam (AttemptDetail), and
// the account's attempts as the dashboard lists them (AttemptSummary). Nothing here writes.
#pragma once

#include "db/connection.hpp"
#include "db/saved_exams.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {

enum class AttemptStatus { in_progress, paused, grading_pending, graded };

struct AttemptDetail {
  std::string id;
  std::string exam_id;
  std::string account_id;
  AttemptStatus status = AttemptStatus::in_progress;
  std::string started_at;
  std::optional<std::string> submitted_at;
  std::int64_t duration_seconds = 0;
  std::int64_t elapsed_seconds = 0;
  json::Value answers_json;
  json::Value question_flags_json;
  json::Value passage_marks_json;
  // None for a NULL column and for one holding the JSON null.
  std::optional<json::Value> grading_json;
  std::optional<double> score;
  std::optional<double> total_points;
  std::optional<json::Value> adaptive_state_json;
  std::optional<json::Value> timer_state_json;
  StoredExam exam;
  // The change counter an autosave names to be compare-and-set (attempt_lifecycle.hpp).
  std::int64_t revision = 0;

  static const json::Record<AttemptDetail>& json_record();
};

struct AttemptSummary {
  std::string id;
  std::string exam_id;
  std::string account_id;
  AttemptStatus status = AttemptStatus::in_progress;
  std::string started_at;
  std::optional<std::string> submitted_at;
  std::int64_t duration_seconds = 0;
  std::int64_t elapsed_seconds = 0;
  std::optional<double> score;
  std::optional<double> total_points;
  std::string template_id;
  std::optional<std::string> template_name;       // the content's "templateName": a text as it is, else its JSON
  std::string topic;
  std::string language;
  std::optional<std::vector<double>> grade_scale;  // the content's "gradeScale" when it is a list of numbers
  std::optional<std::string> rules_mode;           // "mode" of the content's "rules"

  static const json::Record<AttemptSummary>& json_record();
};

// The attempt of that id and account with its JSON columns parsed and its exam attached.
// "account_id_required" for a blank account id; "attempt_not_found" when the account has no such attempt;
// a column of the wrong type fails with its row-read message, a stored document that is not JSON with the
// reader's message. The caller holds the lock.
Result<AttemptDetail> get_attempt_row(Connection& conn, std::string_view attempt_id, std::string_view account_id);
Result<AttemptDetail> get_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id);

// One attempt of the list with its answer text, shared with what the connection keeps of the row.
using ListedSummary = json::Written<AttemptSummary>;

// Every attempt of the account, in every status, newest start first (within one second by id, descending).
// A value the list only shows that is not of its kind (a number as "templateName", a text as a score) is
// shown as null; a row whose other columns cannot be read is left out and reported on standard error.
// Rows are never rewritten.
Result<std::vector<ListedSummary>> list_attempt_rows(Connection& conn, std::string_view account_id);
Result<std::vector<ListedSummary>> list_attempts(DbState& db, std::string_view account_id);

// Works out on `reader`, a connection of its own to the same file, what the list answers of the attempts of
// any account whose row numbers are in (from, to], and keeps it on the state's connection for the lists to
// come, unless that connection wrote or saw another write meanwhile.
Status warm_listed_attempts(DbState& db, Connection& reader, std::int64_t from, std::int64_t to);

}  // namespace nolvex::db

namespace nolvex::json {
template <>
struct EnumNames<db::AttemptStatus> {
  static constexpr std::array<std::string_view, 4> names{"in_progress", "paused", "grading_pending", "graded"};
};
}  // namespace nolvex::json

namespace nolvex::db {
// A status column; a text that names no status is refused like a column of the wrong type.
template <>
struct ColumnReader<AttemptStatus> {
  static SqlResult<AttemptStatus> read(const Row& r, int i);
};
}  // namespace nolvex::db
