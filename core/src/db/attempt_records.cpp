/*
 * Reads attempts back out of the database, one in full or a whole account's as a list. The full
 * read takes a joined row with its documents as text and parses them only once every column was
 * read. The list first asks for keys in order, then takes each attempt from the rows kept on the
 * connection or reads it again, and the exam fields inside it come from a second set of kept rows.
 * A kept row is stamped with row versions, so a change to the attempt or its exam makes the stamp
 * differ. Warming runs the same SQL and row reader on another connection, so its rows match what
 * the list would read.
 */
#include "db/attempt_records.hpp"

#include "db/memo_warm_up.hpp"
#include "db/row_memo.hpp"
#include "db/row_reading.hpp"

#include <cmath>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace nolvex::db {

// json::optional stands at exactly the std::optional members, here and in AttemptSummary below; a
// member that becomes nullable has to change in both places.
NOLVEX_JSON_RECORD(AttemptDetail,
      json::required("id", &AttemptDetail::id),
      json::required("exam_id", &AttemptDetail::exam_id),
      json::required("account_id", &AttemptDetail::account_id),
      json::required("status", &AttemptDetail::status),
      json::required("started_at", &AttemptDetail::started_at),
      json::optional("submitted_at", &AttemptDetail::submitted_at),
      json::required("duration_seconds", &AttemptDetail::duration_seconds),
      json::required("elapsed_seconds", &AttemptDetail::elapsed_seconds),
      json::required("answers_json", &AttemptDetail::answers_json),
      json::required("question_flags_json", &AttemptDetail::question_flags_json),
      json::required("passage_marks_json", &AttemptDetail::passage_marks_json),
      json::optional("grading_json", &AttemptDetail::grading_json),
      json::optional("score", &AttemptDetail::score),
      json::optional("total_points", &AttemptDetail::total_points),
      json::optional("adaptive_state_json", &AttemptDetail::adaptive_state_json),
      json::optional("timer_state_json", &AttemptDetail::timer_state_json),
      json::required("exam", &AttemptDetail::exam),
      json::required("revision", &AttemptDetail::revision))

NOLVEX_JSON_RECORD(AttemptSummary,
      json::required("id", &AttemptSummary::id),
      json::required("exam_id", &AttemptSummary::exam_id),
      json::required("account_id", &AttemptSummary::account_id),
      json::required("status", &AttemptSummary::status),
      json::required("started_at", &AttemptSummary::started_at),
      json::optional("submitted_at", &AttemptSummary::submitted_at),
      json::required("duration_seconds", &AttemptSummary::duration_seconds),
      json::required("elapsed_seconds", &AttemptSummary::elapsed_seconds),
      json::optional("score", &AttemptSummary::score),
      json::optional("total_points", &AttemptSummary::total_points),
      json::required("template_id", &AttemptSummary::template_id),
      json::optional("template_name", &AttemptSummary::template_name),
      json::required("topic", &AttemptSummary::topic),
      json::required("language", &AttemptSummary::language),
      json::optional("grade_scale", &AttemptSummary::grade_scale),
      json::optional("rules_mode", &AttemptSummary::rules_mode))

SqlResult<AttemptStatus> ColumnReader<AttemptStatus>::read(const Row& r, int i) {
  auto t = r.get<std::string>(i);
  if (!t) return std::unexpected(std::move(t.error()));
  const auto& names = json::EnumNames<AttemptStatus>::names;
  // The position of the name is cast straight to the enum, so the names must stay in the order of
  // the enumerators: "paused" is found at k = 1 and becomes AttemptStatus::paused. Inserting a
  // status in only one of the two lists would shift the ones after it.
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == *t) return static_cast<AttemptStatus>(k);
  return std::unexpected(SqlError{0, "column " + std::to_string(i) + " (`" + std::string(r.name(i)) +
                                         "`) holds no attempt status: " + json::debug_quote(*t)});
}

namespace {

// ---- The detail ----

// The row with its documents still as text, so that reading columns and parsing documents fail apart.
struct DetailRow {
  // The JSON members of detail, and its exam's content, stay at their defaults until
  // get_attempt_row parses the texts below into them.
  AttemptDetail detail;
  std::string answers, flags, marks, content;
  std::optional<std::string> grading, adaptive_state, timer_state;
};

// Reads column i into out unless an earlier column failed; the first failure is kept.
template <class T, class Read>
void take(const Row& r, int i, T& out, std::optional<SqlError>& error, Read read) {
  // After a failure the remaining calls do nothing, so a reader can name all its columns in a row
  // and look at error once at the end.
  if (error) return;
  auto v = read(r, i);
  if (!v) {
    error = std::move(v.error());
    return;
  }
  out = std::move(*v);
}

// For columns without a reader of their own: the type of the target picks the conversion, so
// changing a member's type also changes which column values are accepted.
template <class T>
void take(const Row& r, int i, T& out, std::optional<SqlError>& error) {
  take(r, i, out, error, [](const Row& row, int k) { return row.get<T>(k); });
}

// The indexes follow the SELECT in get_attempt_row and must move with it. The first failure in
// this order is the one reported: a bad status (3) hides a bad score (10).
SqlResult<DetailRow> read_detail_row(const Row& r) {
  DetailRow row;
  AttemptDetail& d = row.detail;
  std::pair<StoredExam, std::string> exam;
  std::optional<SqlError> error;
  take(r, 0, d.id, error, read_answer_text);
  take(r, 1, d.exam_id, error, read_answer_text);
  take(r, 2, d.account_id, error, read_answer_text);
  take(r, 3, d.status, error);
  take(r, 4, d.started_at, error, read_answer_text);
  take(r, 5, d.submitted_at, error, read_optional_answer_text);
  take(r, 6, d.duration_seconds, error);
  take(r, 7, d.elapsed_seconds, error);
  take(r, 8, row.answers, error);
  take(r, 9, row.grading, error);
  take(r, 10, d.score, error, read_optional_number);
  take(r, 11, d.total_points, error, read_optional_number);
  // read_exam_columns gets the index of the first exam column only; the exam's seven columns fill
  // 12 to 18 (e.id to e.created_at), which is why the next read is at 19.
  take(r, 12, exam, error, read_exam_columns);
  take(r, 19, row.adaptive_state, error);
  take(r, 20, row.timer_state, error);
  take(r, 21, row.flags, error);
  take(r, 22, row.marks, error);
  take(r, 23, d.revision, error);
  if (error) return std::unexpected(std::move(*error));
  d.exam = std::move(exam.first);
  row.content = std::move(exam.second);
  return row;
}

// out is assigned only when the text parses; on failure it keeps what it held.
Status parse_into(const std::string& text, json::Value& out) {
  auto v = parse_json(text);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

// A stored JSON null reads as none, like a NULL column.
Status parse_into(const std::optional<std::string>& text, std::optional<json::Value>& out) {
  // Cleared first, so that NULL, the text "null" and a failed parse all leave none behind instead
  // of an earlier value.
  out.reset();
  if (!text) return {};
  auto v = parse_json(*text);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!v->is_null()) out = std::move(*v);
  return {};
}

}  // namespace

// Both the id and the account are in the WHERE, so another account's attempt gives the same
// "attempt_not_found" as an unknown id. The inner join does the same for an attempt whose exam row
// is gone.
Result<AttemptDetail> get_attempt_row(Connection& c, std::string_view attempt_id, std::string_view account_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  auto found = c.query_optional(
      "SELECT a.id, a.exam_id, a.account_id, a.status, a.started_at, a.submitted_at, a.duration_seconds, "
      "a.elapsed_seconds, a.answers_json, a.grading_json, a.score, a.total_points, e.id, e.account_id, "
      "e.template_id, e.topic, e.language, e.content_json, e.created_at, a.adaptive_state_json, "
      "a.timer_state_json, a.question_flags_json, a.passage_marks_json, a.revision "
      "FROM attempts a JOIN exams e ON e.id = a.exam_id WHERE a.id = ?1 AND a.account_id = ?2",
      {attempt_id, account_id}, read_detail_row);
  if (!found) return std::unexpected(sql_error(found.error()));
  if (!*found) return std::unexpected(Error(ErrorCode::attempt_not_found));
  DetailRow& row = **found;
  AttemptDetail& d = row.detail;
  // Each parse runs only if the one before succeeded, so the first broken document in this order
  // decides the message; the exam's content comes last.
  Status parsed = parse_into(row.answers, d.answers_json);
  if (parsed) parsed = parse_into(row.flags, d.question_flags_json);
  if (parsed) parsed = parse_into(row.marks, d.passage_marks_json);
  if (parsed) parsed = parse_into(row.grading, d.grading_json);
  if (parsed) parsed = parse_into(row.adaptive_state, d.adaptive_state_json);
  if (parsed) parsed = parse_into(row.timer_state, d.timer_state_json);
  if (parsed) parsed = parse_into(row.content, d.exam.content_json);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // d is a reference into the fetched row, so without the move the return would copy every
  // document.
  return std::move(d);
}

Result<AttemptDetail> get_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id) {
  return read_db(db, [&](Connection& c) { return get_attempt_row(c, attempt_id, account_id); });
}

namespace {

// ---- The list ----

// An attempt as the list answers it (with its answer text), or why it cannot be.
struct ListedAttempt {
  // When this is empty, problem holds the reason and id names the row in the report;
  // list_attempt_rows tells the two cases apart by this member alone.
  std::optional<ListedSummary> summary;
  std::string id;
  std::string problem;
};

// A value only shown: anything but what the key holds is shown as null.
std::optional<std::string> shown_text(const Row& r, int i) {
  // A failed read ends here as none, so a value that is only shown cannot cost the attempt its
  // place in the list.
  auto v = read_optional_answer_text(r, i);
  return v ? std::move(*v) : std::nullopt;
}

std::optional<double> shown_number(const Row& r, int i) {
  auto v = read_optional_number(r, i);
  return v ? *v : std::nullopt;
}

// The content's "gradeScale" as the engine extracted it: an array's JSON text. Any count, any finite number.
std::optional<std::vector<double>> shown_grade_scale(const Row& r, int i) {
  // "[90, 80.5]" gives {90, 80.5} and "[]" gives an empty list, which is not the same as none.
  auto text = shown_text(r, i);
  if (!text) return std::nullopt;
  auto value = json::parse_json(*text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<double> scale;
  scale.reserve(value->size());
  for (const auto& v : *value) {
    // One entry that is not a finite number drops the whole scale: leaving out just that entry
    // would move the later ones to other positions.
    if (!v.is_number() || !std::isfinite(v.get<double>())) return std::nullopt;
    scale.push_back(v.get<double>());
  }
  return scale;
}

// What the list shows of an exam row, kept per row between calls: its columns and its content's fields.
struct ExamListing {
  std::optional<std::string> problem;  // a column that cannot be read skips the attempt, reported
  std::string template_id, topic, language;
  std::optional<std::string> template_name;
  std::optional<std::vector<double>> grade_scale;
  std::optional<std::string> rules_mode;
};

// The content's fields as the engine extracts them; anything else than the key's kind shows as null.
SqlResult<ExamListing> read_listed_exam(const Row& r) {
  ExamListing e;
  std::optional<SqlError> error;
  take(r, 0, e.template_id, error, read_answer_text);
  take(r, 1, e.topic, error, read_answer_text);
  take(r, 2, e.language, error, read_answer_text);
  // The failure is stored in the value instead of returned as an error, because an error from this
  // reader would end the whole list, while a problem only skips the attempts of this exam.
  if (error) e.problem = std::move(error->message);
  e.template_name = shown_text(r, 3);
  e.grade_scale = shown_grade_scale(r, 4);
  e.rules_mode = shown_text(r, 5);
  return e;
}

// json_extract raises an error on text that is not JSON, which would fail the query; the
// json_valid test turns that into NULL, so an exam with broken content is still listed by its own
// columns. The order of the columns is the one read_listed_exam counts on.
constexpr std::string_view kListedExamSql =
    "SELECT template_id, topic, language, "
    "CASE WHEN json_valid(content_json) THEN json_extract(content_json, '$.templateName') ELSE NULL END, "
    "CASE WHEN json_valid(content_json) THEN json_extract(content_json, '$.gradeScale') ELSE NULL END, "
    "CASE WHEN json_valid(content_json) THEN json_extract(content_json, '$.rules.mode') ELSE NULL END "
    "FROM exams WHERE rowid = ?1";

// Builds one list entry from a kListedAttemptSql row. The attempt's own columns come first, so a
// row that cannot be listed returns before its exam is looked up. The exam part comes from kept
// when its stamp still fits, else from kListedExamSql.
SqlResult<ListedAttempt> read_listed_attempt(const Row& r, Connection& c, KeptRows<ExamListing>& kept, bool keep) {
  ListedAttempt out;
  // Read apart from the checked columns below, so the report can name the row whichever of them
  // fails; an id that cannot be read stays empty.
  if (auto id = r.get<std::string>(0)) out.id = *id;
  AttemptSummary s;
  std::optional<SqlError> error;
  take(r, 0, s.id, error, read_answer_text);
  take(r, 1, s.exam_id, error, read_answer_text);
  take(r, 2, s.account_id, error, read_answer_text);
  take(r, 3, s.status, error);
  take(r, 4, s.started_at, error, read_answer_text);
  take(r, 6, s.duration_seconds, error);
  take(r, 7, s.elapsed_seconds, error);
  // Returned as a success carrying a problem: the caller skips this row and goes on, where an
  // error would end the list.
  if (error) {
    out.problem = std::move(error->message);
    return out;
  }
  auto exam_rowid = r.get<std::int64_t>(10);
  auto exam_id = r.get<std::string>(11);
  // No stamp can be made without these two, so a failure here is an error for the whole call and
  // not a skipped row. With the row number read, the one that failed must be the id.
  if (!exam_rowid || !exam_id) return std::unexpected(exam_rowid ? exam_id.error() : exam_rowid.error());
  // An exam's listed fields depend on no other row, so the places that hold a second version and
  // row number in an attempt's stamp are 0. The id is included because a row number can be reused
  // after a delete, and the stamp then has to differ.
  const RowStamp stamp{c.memo().version(RowMemo::Table::exams, *exam_rowid), 0, 0, std::move(*exam_id)};
  auto exam = kept_or_read(kept, *exam_rowid, stamp, keep,
                           [&] { return c.query_row(kListedExamSql, {*exam_rowid}, read_listed_exam); });
  if (!exam) return std::unexpected(std::move(exam.error()));
  if (exam->problem) {
    out.problem = std::move(*exam->problem);
    return out;
  }
  s.template_id = std::move(exam->template_id);
  s.topic = std::move(exam->topic);
  s.language = std::move(exam->language);
  // Columns 5, 8 and 9 are left out of the checked reads above because they are only shown; a bad
  // one becomes null here.
  s.submitted_at = shown_text(r, 5);
  s.score = shown_number(r, 8);
  s.total_points = shown_number(r, 9);
  s.template_name = std::move(exam->template_name);
  s.grade_scale = std::move(exam->grade_scale);
  s.rules_mode = std::move(exam->rules_mode);
  out.summary.emplace(std::move(s));
  return out;
}

// Used by both the list and the warming, and read by index in read_listed_attempt: e.rowid is 10
// and e.id is 11. The lookup is by row number, so it gives at most one row.
constexpr std::string_view kListedAttemptSql =
    "SELECT a.id, a.exam_id, a.account_id, a.status, a.started_at, a.submitted_at, a.duration_seconds, "
    "a.elapsed_seconds, a.score, a.total_points, e.rowid, e.id "
    "FROM attempts a JOIN exams e ON e.id = a.exam_id WHERE a.rowid = ?1";

// The attempt of that row as the list answers it: kept while neither the attempt nor its exam changed.
SqlResult<ListedAttempt> kept_listed_attempt(Connection& c, KeptView<ExamListing> exams, std::int64_t rowid,
                                             std::string id, std::int64_t exam_rowid) {
  RowMemo& memo = c.memo();
  // The exam's version is part of the stamp because the entry contains the exam's topic, language
  // and scale: a change to the exam alone must make the entry be built anew.
  const RowStamp stamp{memo.version(RowMemo::Table::attempts, rowid), memo.version(RowMemo::Table::exams, exam_rowid),
                       exam_rowid, std::move(id)};
  return kept_or_read(memo.slot<KeptRows<ListedAttempt>>(), rowid, stamp, exams.keep, [&] {
    // Only an attempt that has to be read again comes here, and its exam may still be a kept one,
    // so a saved answer does not mean the exam's content is extracted again.
    return c.query_row(kListedAttemptSql, {rowid},
                       [&](const Row& r) { return read_listed_attempt(r, c, exams.rows, exams.keep); });
  });
}

using AttemptKey = std::tuple<std::int64_t, std::string, std::int64_t>;

SqlResult<AttemptKey> read_attempt_key(const Row& r) {
  auto rowid = r.get<std::int64_t>(0);
  auto exam_rowid = r.get<std::int64_t>(2);
  if (!rowid || !exam_rowid) return std::unexpected(rowid ? exam_rowid.error() : rowid.error());
  // An unreadable id becomes the empty text instead of an error, so the row goes on to
  // read_listed_attempt, which can report it and leave the others listed.
  auto id = r.get<std::string>(1);
  return std::tuple{*rowid, id ? std::move(*id) : std::string(), *exam_rowid};
}

}  // namespace

// The account's attempts in order come from the attempts' listing index and the exams' key index alone. An
// attempt's answer text is kept with the row between calls, and read and written again only when the
// attempt or its exam changed; an exam's listed fields are read out of its content only when it changed.
Result<std::vector<ListedSummary>> list_attempt_rows(Connection& c, std::string_view account_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  const auto exams = kept_rows<ExamListing>(c);
  // All keys are fetched before any attempt is read, and their order is the order of the answer.
  // The id breaks ties between attempts started in the same second.
  auto keys = c.query_rows(
      "SELECT a.rowid, a.id, e.rowid FROM attempts a JOIN exams e ON e.id = a.exam_id WHERE a.account_id = ?1 "
      "ORDER BY a.started_at DESC, a.id DESC",
      {account_id}, read_attempt_key);
  if (!keys) return std::unexpected(sql_error(keys.error()));
  std::vector<ListedSummary> list;
  list.reserve(keys->size());
  for (auto& [rowid, id, exam_rowid] : *keys) {
    auto read = kept_listed_attempt(c, exams, rowid, std::move(id), exam_rowid);
    if (!read) return std::unexpected(sql_error(read.error()));
    // A row with a problem is reported on every call, whether it was just read or was kept from
    // before.
    if (read->summary)
      list.push_back(*read->summary);
    else
      report_skipped_row("list_attempts", read->id, read->problem);
  }
  return list;
}

// Attempts are read directly and collected in found, not looked up through kept_listed_attempt,
// since the results are meant for the state's connection and not for reader. The exams' fields do
// use reader's own kept rows, so attempts on one exam can share them.
Status warm_listed_attempts(DbState& db, Connection& reader, std::int64_t from, std::int64_t to) {
  return warm_rows<ListedAttempt>(db, reader, [&](Connection& r, std::vector<FoundRow<ListedAttempt>>& found) -> Status {
    const auto exams = kept_rows<ExamListing>(r);
    // The lower end is excluded and the upper included, so ranges that follow one another, (0,
    // 100] then (100, 200], meet each row once. No account filter and no order are needed, as rows
    // are kept by row number.
    auto keys = r.query_rows(
        "SELECT a.rowid, a.id, e.rowid FROM attempts a JOIN exams e ON e.id = a.exam_id "
        "WHERE a.rowid > ?1 AND a.rowid <= ?2",
        {from, to}, read_attempt_key);
    if (!keys) return std::unexpected(sql_error(keys.error()));
    for (auto& [rowid, id, exam_rowid] : *keys) {
      auto read = r.query_row(kListedAttemptSql, {rowid},
                              [&](const Row& row) { return read_listed_attempt(row, r, exams.rows, exams.keep); });
      if (!read) return std::unexpected(sql_error(read.error()));
      // Entries with a problem are handed over too. The row numbers and the id are the same parts
      // that kept_listed_attempt puts into its stamp, so they must be those of the row just read.
      found.push_back({RowMemo::Table::attempts, rowid, exam_rowid, std::move(id), std::move(*read)});
    }
    return {};
  });
}

Result<std::vector<ListedSummary>> list_attempts(DbState& db, std::string_view account_id) {
  return read_db(db, [&](Connection& c) { return list_attempt_rows(c, account_id); });
}

}  // namespace nolvex::db
