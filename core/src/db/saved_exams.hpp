// Exams kept for later: stored exams of an account that no attempt of the account refers to yet. Only an
// exam that can be taken and graded on the device is kept (offline_ready_issue); starting one later makes
// its first attempt, and from then on it is no longer a saved exam.
#pragma once

#include "db/connection.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolvex::db {

// What the review screen sends; the account travels inside, the exam as a JSON value, not as text.
struct SaveExamPayload {
  std::string account_id;
  std::string template_id;
  std::string topic;
  std::string language;
  json::Value content_json;

  static const json::Record<SaveExamPayload>& json_record();
};

// One row of `exams`; also the exam of an attempt's detail.
struct StoredExam {
  std::string id;
  std::string account_id;
  std::string template_id;
  std::string topic;
  std::string language;
  json::Value content_json;  // the stored text, parsed
  std::string created_at;

  static const json::Record<StoredExam>& json_record();
};

// The seven columns of an exam row from `first` on, in StoredExam's order, the content left as its text.
SqlResult<std::pair<StoredExam, std::string>> read_exam_columns(const Row& r, int first);

// "account_id_required", then the readiness issue of the content; the new row is answered with the content
// as sent. Nothing is written unless the whole save succeeds.
Result<StoredExam> save_exam(DbState& db, const SaveExamPayload& payload);

// One exam of the saved list with its answer text, shared with what the connection keeps of the row.
using ListedExam = json::Written<StoredExam>;

// Newest first; within one second by id, descending. A row that cannot be answered (its content is not
// JSON, a column is not UTF-8 text) is left out and reported on standard error, never rewritten.
Result<std::vector<ListedExam>> list_unstarted_exam_rows(Connection& conn, std::string_view account_id);
Result<std::vector<ListedExam>> list_unstarted_exams(DbState& db, std::string_view account_id);

// Works out on `reader`, a connection of its own to the same file, what the saved list answers of the exams
// of any account that no attempt of it has started and whose row numbers are in (from, to], and keeps it on
// the state's connection, unless that connection wrote or saw another write meanwhile.
Status warm_unstarted_exams(DbState& db, Connection& reader, std::int64_t from, std::int64_t to);

// "saved_exam_not_found" when the account has no such exam or the exam has been started (it then stays).
Status delete_unstarted_exam(DbState& db, std::string_view account_id, std::string_view exam_id);

}  // namespace nolvex::db
