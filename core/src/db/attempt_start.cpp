/*
 * Starts attempts, on a new exam sent along with the request or on a saved exam the account has
 * not attempted yet. Both ways first refuse a bad account id or duration, then pass the exam's
 * content through snapshot_account_grade_scale, so the stored exam holds the result of that step.
 * The exam is written before the attempt that refers to it, in one transaction, and
 * insert_attempt_row is the shared last step.
 */
#include "db/attempt_start.hpp"

#include "base/uuid.hpp"
#include "db/account_prefs.hpp"
#include "db/exam_readiness.hpp"

#include <utility>

namespace nolvex::db {

NOLVEX_JSON_RECORD(StartAttemptPayload,
      json::required("account_id", &StartAttemptPayload::account_id),
      json::required("template_id", &StartAttemptPayload::template_id),
      json::required("topic", &StartAttemptPayload::topic),
      json::required("language", &StartAttemptPayload::language),
      json::required("content_json", &StartAttemptPayload::content_json),
      json::required("duration_seconds", &StartAttemptPayload::duration_seconds),
      json::optional("adaptive_state_json", &StartAttemptPayload::adaptive_state_json, true))

NOLVEX_JSON_RECORD(StartSavedExamPayload,
      json::required("account_id", &StartSavedExamPayload::account_id),
      json::required("exam_id", &StartSavedExamPayload::exam_id),
      json::required("duration_seconds", &StartSavedExamPayload::duration_seconds))

NOLVEX_JSON_RECORD(StartedAttempt,
      json::required("exam_id", &StartedAttempt::exam_id),
      json::required("attempt_id", &StartedAttempt::attempt_id),
      json::required("started_at", &StartedAttempt::started_at))

namespace {

// The account id is checked first, so it decides the error when both are bad. A duration of 0 is
// accepted; only negative ones are refused.
std::optional<Error> start_refusal(std::string_view account_id, std::int64_t duration_seconds) {
  if (auto bad = check_account_id(account_id)) return bad;
  if (duration_seconds < 0) return Error(ErrorCode::invalid_duration);
  return std::nullopt;
}

}  // namespace

// Checks neither the account nor the duration: both callers here run start_refusal before they
// reach it. It opens no transaction either, so it joins the one its caller has open.
Result<StartedAttempt> insert_attempt_row(Connection& c, std::string_view exam_id, std::string_view account_id,
                                          std::int64_t duration_seconds,
                                          const std::optional<json::Value>& adaptive_state) {
  const std::string attempt_id = new_uuid_v4();
  // A JSON null is no state, however it arrived: the column stays NULL.
  std::optional<std::string> state_text;
  if (adaptive_state && !adaptive_state->is_null()) state_text = json::write(*adaptive_state);
  // Columns not named here, such as the answers, the elapsed seconds and the revision, get the
  // defaults of the table. datetime('now') is UTC in whole seconds.
  auto inserted = c.execute(
      "INSERT INTO attempts (id, exam_id, account_id, status, started_at, duration_seconds, adaptive_state_json) "
      "VALUES (?1, ?2, ?3, 'in_progress', datetime('now'), ?4, ?5)",
      {attempt_id, exam_id, account_id, static_cast<long long>(duration_seconds), state_text});
  if (!inserted) return std::unexpected(sql_error(inserted.error()));
  // The database set the time, so it is read back from the row; asking the clock again could give
  // a later second than the one stored.
  auto started = c.query_value<std::string>("SELECT started_at FROM attempts WHERE id = ?1", {attempt_id});
  if (!started) return std::unexpected(sql_error(started.error()));
  return StartedAttempt{std::string(exam_id), attempt_id, std::move(*started)};
}

Result<StartedAttempt> start_attempt(DbState& db, const StartAttemptPayload& payload) {
  return with_db(db, [&](Connection& c) -> Result<StartedAttempt> {
    if (auto bad = start_refusal(payload.account_id, payload.duration_seconds)) return std::unexpected(std::move(*bad));
    const std::string exam_id = new_uuid_v4();
    // A copy, because the payload is const and the next step may change the content.
    json::Value content = payload.content_json;
    if (auto s = snapshot_account_grade_scale(c, payload.account_id, content); !s)
      return std::unexpected(std::move(s.error()));
    // The content is final before the transaction opens, so only the two inserts run inside it.
    const std::string content_text = json::write(content);
    // An exam made here exists only together with its attempt.
    return transact(c, [&](Connection& conn) -> Result<StartedAttempt> {
      auto inserted = conn.execute(
          "INSERT INTO exams (id, account_id, template_id, topic, language, content_json) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          {exam_id, payload.account_id, payload.template_id, payload.topic, payload.language, content_text});
      if (!inserted) return std::unexpected(sql_error(inserted.error()));
      return insert_attempt_row(conn, exam_id, payload.account_id, payload.duration_seconds,
                                payload.adaptive_state_json);
    });
  });
}

Result<StartedAttempt> start_saved_exam_row(Connection& c, const StartSavedExamPayload& payload) {
  if (auto bad = start_refusal(payload.account_id, payload.duration_seconds)) return std::unexpected(std::move(*bad));
  // The test that the exam has no attempt and the insert of one share this transaction, as does
  // the rewrite of the content, so an error at a later step does not leave the exam changed
  // without an attempt.
  return transact(c, [&](Connection& conn) -> Result<StartedAttempt> {
    // An attempt of the account in any status, even a graded one, means the exam is no longer a
    // saved one. An unknown id, another account's exam and a second start of the same exam
    // therefore all end in "saved_exam_not_found".
    auto stored = conn.query_optional(
        "SELECT e.content_json FROM exams e WHERE e.id = ?1 AND e.account_id = ?2 "
        "AND NOT EXISTS (SELECT 1 FROM attempts a WHERE a.exam_id = e.id AND a.account_id = ?2)",
        {payload.exam_id, payload.account_id}, [](const Row& r) { return r.get<std::string>(0); });
    if (!stored) return std::unexpected(sql_error(stored.error()));
    if (!*stored) return std::unexpected(Error(ErrorCode::saved_exam_not_found));
    auto content = parse_json(**stored);
    if (!content) return std::unexpected(std::move(content.error()));
    if (auto s = snapshot_account_grade_scale(conn, payload.account_id, *content); !s)
      return std::unexpected(std::move(s.error()));
    // Runs after the snapshot, so it judges the content exactly as it is about to be stored.
    if (auto issue = offline_ready_issue(*content)) return std::unexpected(std::move(*issue));

    auto updated = conn.execute("UPDATE exams SET content_json = ?1 WHERE id = ?2 AND account_id = ?3",
                                {json::write(*content), payload.exam_id, payload.account_id});
    if (!updated) return std::unexpected(sql_error(updated.error()));
    // A saved exam starts without an adaptive state, so that column stays NULL.
    return insert_attempt_row(conn, payload.exam_id, payload.account_id, payload.duration_seconds, std::nullopt);
  });
}

Result<StartedAttempt> start_saved_exam(DbState& db, const StartSavedExamPayload& payload) {
  return with_db(db, [&](Connection& c) { return start_saved_exam_row(c, payload); });
}

}  // namespace nolvex::db
