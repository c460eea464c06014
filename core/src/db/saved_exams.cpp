/*
 * Saves, lists, warms and deletes the exams an account has stored but not yet attempted. Saving
 * checks the content, inserts the row and reads its creation time back in one transaction. Listing
 * fetches only row numbers and quoted ids, then takes each full row from the connection's memo or
 * reads and parses it. Warming does that reading on a second connection and hands the results to
 * the same memo, so both paths must build identical stamps. A NOT EXISTS test on attempts decides
 * what counts as unstarted.
 */
#include "db/saved_exams.hpp"

#include "base/uuid.hpp"
#include "db/exam_readiness.hpp"
#include "db/memo_warm_up.hpp"
#include "db/row_memo.hpp"
#include "db/row_reading.hpp"

#include <unordered_map>
#include <utility>

namespace nolvex::db {

NOLVEX_JSON_RECORD(SaveExamPayload,
      json::required("account_id", &SaveExamPayload::account_id),
      json::required("template_id", &SaveExamPayload::template_id),
      json::required("topic", &SaveExamPayload::topic),
      json::required("language", &SaveExamPayload::language),
      json::required("content_json", &SaveExamPayload::content_json))

NOLVEX_JSON_RECORD(StoredExam,
      json::required("id", &StoredExam::id),
      json::required("account_id", &StoredExam::account_id),
      json::required("template_id", &StoredExam::template_id),
      json::required("topic", &StoredExam::topic),
      json::required("language", &StoredExam::language),
      json::required("content_json", &StoredExam::content_json),
      json::required("created_at", &StoredExam::created_at))

SqlResult<std::pair<StoredExam, std::string>> read_exam_columns(const Row& r, int first) {
  std::pair<StoredExam, std::string> out;
  auto& [exam, content_text] = out;
  // The order must match the SELECT lists of the callers: with first = 0, column 5 is the content,
  // which goes to the separate text while exam.content_json stays unset for the caller to parse.
  std::string* targets[] = {&exam.id,    &exam.account_id, &exam.template_id, &exam.topic,
                            &exam.language, &content_text,  &exam.created_at};
  for (int i = 0; i < 7; ++i) {
    auto t = read_answer_text(r, first + i);
    if (!t) return std::unexpected(std::move(t.error()));
    *targets[i] = std::move(*t);
  }
  return out;
}

Result<StoredExam> save_exam(DbState& db, const SaveExamPayload& payload) {
  return with_account(db, payload.account_id, [&](Connection& c) -> Result<StoredExam> {
    // Checked before an id is made or a row written, so content that is not ready leaves no trace.
    if (auto issue = offline_ready_issue(payload.content_json)) return std::unexpected(std::move(*issue));
    // created_at starts empty because the insert leaves that column to the table; the value is
    // filled in from the row below.
    StoredExam exam{new_uuid_v4(), payload.account_id, payload.template_id, payload.topic, payload.language,
                    payload.content_json, {}};
    const std::string content_text = json::write(payload.content_json);
    // The creation time is read back inside the insert's transaction: an error answer leaves no row.
    return transact(c, [&](Connection& conn) -> Result<StoredExam> {
      auto inserted = conn.execute(
          "INSERT INTO exams (id, account_id, template_id, topic, language, content_json) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          {exam.id, exam.account_id, exam.template_id, exam.topic, exam.language, content_text});
      if (!inserted) return std::unexpected(sql_error(inserted.error()));
      auto created = conn.query_value<std::string>("SELECT created_at FROM exams WHERE id = ?1 AND account_id = ?2",
                                                   {exam.id, exam.account_id});
      if (!created) return std::unexpected(sql_error(created.error()));
      exam.created_at = std::move(*created);
      return std::move(exam);
    });
  });
}

namespace {

// A row as the listing answers it, or why it cannot be.
struct ListedRow {
  std::optional<ListedExam> exam;
  // Names the row in the skip report; empty when the id column cannot be read as text.
  std::string id;
  std::string problem;
};

SqlResult<ListedRow> read_listed_row(const Row& r) {
  ListedRow out;
  // Read on its own before the other columns, so that a row with a damaged topic, for example, can
  // still be named in the report.
  if (auto id = r.get<std::string>(0)) out.id = std::move(*id);
  auto columns = read_exam_columns(r, 0);
  if (!columns) {
    // Damage is returned as a value, not as an SqlError: the listing goes on to the next row, and
    // the memo can keep the verdict, so a broken row is not parsed again until it changes.
    out.problem = columns.error().message;
    return out;
  }
  auto content = json::parse_json(columns->second);
  if (!content) {
    out.problem = "content_json: " + content.error();
    return out;
  }
  columns->first.content_json = std::move(*content);
  out.exam.emplace(std::move(columns->first));
  return out;
}

constexpr std::string_view kListedExamRowSql =
    "SELECT id, account_id, template_id, topic, language, content_json, created_at FROM exams WHERE rowid = ?1";

// The exam of that row as the saved list answers it: kept while the exam did not change.
SqlResult<ListedRow> kept_listed_exam(Connection& c, KeptView<ListedRow> kept, std::int64_t rowid, std::string quoted_id) {
  // No other row is joined, hence the two zeros. keep_found_rows builds the same zeros for a row
  // without a joined exam, so warmed values match this stamp.
  const RowStamp stamp{c.memo().version(RowMemo::Table::exams, rowid), 0, 0, std::move(quoted_id)};
  return kept_or_read(kept.rows, rowid, stamp, kept.keep, [&] {
    return c.query_row(kListedExamRowSql, {rowid}, read_listed_row);
  });
}

SqlResult<std::pair<std::int64_t, std::string>> read_exam_key(const Row& r) {
  auto rowid = r.get<std::int64_t>(0);
  auto id = r.get<std::string>(1);
  if (!rowid || !id) return std::unexpected(rowid ? id.error() : rowid.error());
  return std::pair{*rowid, std::move(*id)};
}

}  // namespace

// The account's exams come from its index, newest first, without their documents; a row is read, its
// content parsed and its answer written only when not seen since its last change.
Result<std::vector<ListedExam>> list_unstarted_exam_rows(Connection& c, std::string_view account_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  // Must come before the loop: it drops everything kept if another connection has committed, and
  // the view it returns refers to the memo's own map.
  const auto kept = kept_rows<ListedRow>(c);
  // quote() gives text for an id of any storage class, so even a row whose id is null or a blob
  // gets a key and reaches the skip report. Without it, read_exam_key would fail and take the
  // whole list with it.
  auto keys = c.query_rows(
      "SELECT e.rowid, quote(e.id) FROM exams e WHERE e.account_id = ?1 "
      "AND NOT EXISTS (SELECT 1 FROM attempts a WHERE a.exam_id = e.id AND a.account_id = ?1) "
      "ORDER BY e.created_at DESC, e.id DESC",
      {account_id}, read_exam_key);
  if (!keys) return std::unexpected(sql_error(keys.error()));
  std::vector<ListedExam> exams;
  exams.reserve(keys->size());
  for (auto& [rowid, quoted_id] : *keys) {
    auto read = kept_listed_exam(c, kept, rowid, std::move(quoted_id));
    // A failure of the query itself ends the list; only damage inside a row is skipped.
    if (!read) return std::unexpected(sql_error(read.error()));
    // This is a copy of what the memo holds, so moving the exam out below does not empty the kept
    // one.
    ListedRow& row = *read;
    if (row.exam)
      exams.push_back(std::move(*row.exam));
    else
      report_skipped_row("list_unstarted_exams", row.id, row.problem);
  }
  return exams;
}

Status warm_unstarted_exams(DbState& db, Connection& reader, std::int64_t from, std::int64_t to) {
  return warm_rows<ListedRow>(db, reader, [&](Connection& r, std::vector<FoundRow<ListedRow>>& found) -> Status {
    auto keys = r.query_rows(
        "SELECT e.rowid, quote(e.id) FROM exams e WHERE e.rowid > ?1 AND e.rowid <= ?2 "
        "AND NOT EXISTS (SELECT 1 FROM attempts a WHERE a.exam_id = e.id AND a.account_id = e.account_id)",
        {from, to}, read_exam_key);
    if (!keys) return std::unexpected(sql_error(keys.error()));
    // Damaged rows are collected as well, so the list later finds their problem already worked
    // out. The key is the same quoted id that the listing puts in its stamp; a plain id here would
    // never match.
    for (auto& [rowid, quoted_id] : *keys) {
      auto read = r.query_row(kListedExamRowSql, {rowid}, read_listed_row);
      if (!read) return std::unexpected(sql_error(read.error()));
      found.push_back({RowMemo::Table::exams, rowid, std::nullopt, std::move(quoted_id), std::move(*read)});
    }
    return {};
  });
}

Result<std::vector<ListedExam>> list_unstarted_exams(DbState& db, std::string_view account_id) {
  return read_db(db, [&](Connection& c) { return list_unstarted_exam_rows(c, account_id); });
}

Status delete_unstarted_exam(DbState& db, std::string_view account_id, std::string_view exam_id) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    // The test for attempts sits inside the DELETE, so no attempt can appear between checking and
    // deleting.
    auto deleted = c.execute(
        "DELETE FROM exams WHERE id = ?1 AND account_id = ?2 "
        "AND NOT EXISTS (SELECT 1 FROM attempts a WHERE a.exam_id = exams.id AND a.account_id = ?2)",
        {exam_id, account_id});
    if (!deleted) return std::unexpected(sql_error(deleted.error()));
    // Zero rows covers an unknown id, another account's exam and a started one alike; the caller
    // cannot tell them apart.
    if (*deleted == 0) return std::unexpected(Error(ErrorCode::saved_exam_not_found));
    return {};
  });
}

}  // namespace nolvex::db
