// Starting an attempt: a freshly built exam stored together with its first attempt, or a saved exam started
// at last. Either way the account's grade scale of the moment is copied into the exam's content, and the
// attempt begins "in_progress" with nothing answered.
#pragma once

#include "db/connection.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::db {

struct StartAttemptPayload {
  std::string account_id;
  std::string template_id;
  std::string topic;
  std::string language;
  json::Value content_json;  // any value; not checked here
  std::int64_t duration_seconds = 0;
  std::optional<json::Value> adaptive_state_json;  // null is none; stored unchecked

  static const json::Record<StartAttemptPayload>& json_record();
};

struct StartSavedExamPayload {
  std::string account_id;
  std::string exam_id;
  std::int64_t duration_seconds = 0;

  static const json::Record<StartSavedExamPayload>& json_record();
};

struct StartedAttempt {
  std::string exam_id;
  std::string attempt_id;
  std::string started_at;  // as the attempt row holds it

  static const json::Record<StartedAttempt>& json_record();
};

// Checks "account_id_required", then "invalid_duration" (below 0); stores the exam, its content carrying the
// account's grade scale when it is an object, and its attempt in one transaction: nothing stays of a
// failed start. Adaptive exams and exams the model must grade start this way.
Result<StartedAttempt> start_attempt(DbState& db, const StartAttemptPayload& payload);

// Checks "account_id_required", "invalid_duration", "saved_exam_not_found" (unknown, another account's or
// already started), then the content with the grade scale copied in: the reader's message when the stored
// text is not JSON, else its readiness issue. The content is written back and the attempt added in one
// transaction; a refusal leaves the exam as it was.
Result<StartedAttempt> start_saved_exam_row(Connection& conn, const StartSavedExamPayload& payload);
Result<StartedAttempt> start_saved_exam(DbState& db, const StartSavedExamPayload& payload);

// The attempt row of a start, inside the caller's open transaction (it neither begins nor ends one). The
// adaptive state is stored as compact text, unchecked; none, or a JSON null, leaves the column NULL.
Result<StartedAttempt> insert_attempt_row(Connection& conn, std::string_view exam_id, std::string_view account_id,
                                          std::int64_t duration_seconds,
                                          const std::optional<json::Value>& adaptive_state);

}  // namespace nolvex::db
