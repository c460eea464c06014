/*
 * Moves an adaptive attempt from block to block. Submitting a block stores the learner's work
 * together with the index and level of the next one; a generation job then reads that state with
 * the exam content, and later saves the extended content only if the state and the text still
 * match what it read. Continuing clears the waiting flag. The attempt row and the exam row are the
 * shared state, and conditions inside the SQL statements, not locks held between calls, keep a
 * slow job from overwriting newer content.
 */
#include "db/adaptive_state.hpp"

#include "db/attempt_lifecycle.hpp"
#include "db/question_flags.hpp"

#include <utility>

namespace nolvex::db {

// The order of these lines is part of the format: the array form is read by position, so moving a
// line changes which value lands in which member.
NOLVEX_JSON_RECORD(SubmitAdaptiveBlockPayload,
      json::required("attemptId", &SubmitAdaptiveBlockPayload::attemptId),
      json::required("accountId", &SubmitAdaptiveBlockPayload::accountId),
      json::required("answersJson", &SubmitAdaptiveBlockPayload::answersJson),
      json::required("questionFlagsJson", &SubmitAdaptiveBlockPayload::questionFlagsJson),
      json::optional("passageMarksJson", &SubmitAdaptiveBlockPayload::passageMarksJson),
      json::required("elapsedSeconds", &SubmitAdaptiveBlockPayload::elapsedSeconds),
      json::required("hiddenLevel", &SubmitAdaptiveBlockPayload::hiddenLevel),
      json::required("nextBlockIndex", &SubmitAdaptiveBlockPayload::nextBlockIndex),
      json::required("pausedForGeneration", &SubmitAdaptiveBlockPayload::pausedForGeneration))

NOLVEX_JSON_RECORD(AdaptiveState,
      json::required("blockIndex", &AdaptiveState::blockIndex),
      json::required("hiddenLevel", &AdaptiveState::hiddenLevel),
      json::required("pausedForGeneration", &AdaptiveState::pausedForGeneration))

namespace {

// Both ends are allowed on submit: 1 and 100 pass, 0 and 101 are refused.
constexpr std::int64_t kLowestLevel = 1;
constexpr std::int64_t kHighestLevel = 100;

// Turns the row count of an UPDATE into a status. A failed statement keeps its SQL error, while a
// statement that ran but matched no row becomes the error the caller names.
Status changed_one(SqlResult<std::int64_t>&& changed, ErrorCode none) {
  if (!changed) return std::unexpected(sql_error(changed.error()));
  if (*changed == 0) return std::unexpected(Error(none));
  return {};
}

using json::member;
using json::whole_number;

// The state stays optional so that a NULL column, meaning an attempt that is not adaptive, can be
// told from a query that found no row.
struct ContextRow {
  std::string exam_id;
  std::string content;
  std::optional<std::string> state;
};

}  // namespace

Status submit_adaptive_block(DbState& db, const SubmitAdaptiveBlockPayload& p) {
  return with_account(db, p.accountId, [&](Connection& c) -> Status {
    if (p.elapsedSeconds < 0) return std::unexpected(Error(ErrorCode::invalid_elapsed));
    if (p.hiddenLevel < kLowestLevel || p.hiddenLevel > kHighestLevel)
      return std::unexpected(Error(ErrorCode::invalid_hidden_level));
    if (p.nextBlockIndex < 0) return std::unexpected(Error(ErrorCode::invalid_block_index));
    // The work is checked and turned into text before the UPDATE, so refused flags or marks leave
    // the row untouched.
    auto work = learner_work(p.answersJson, p.questionFlagsJson, p.passageMarksJson);
    if (!work) return std::unexpected(std::move(work.error()));
    // The values are matched by position, and the first two have the same type, so swapping them
    // would compile. With nextBlockIndex 3 and hiddenLevel 60 the stored state has blockIndex 3
    // and hiddenLevel 60.
    const std::string state = json::to_text(AdaptiveState{p.nextBlockIndex, p.hiddenLevel, p.pausedForGeneration});
    // One statement writes the work, the state and the revision, so they cannot get out of step.
    // Raising the revision makes a later update_attempt_answers call that still carries the old
    // number fail with a conflict.
    return changed_one(
        c.execute("UPDATE attempts SET answers_json = ?1, question_flags_json = ?2, elapsed_seconds = ?3, "
                  "adaptive_state_json = ?4, passage_marks_json = ?5, revision = revision + 1 "
                  "WHERE id = ?6 AND account_id = ?7 AND status = 'in_progress'",
                  {work->answers, work->question_flags, static_cast<long long>(p.elapsedSeconds), state,
                   work->passage_marks, p.attemptId, p.accountId}),
        ErrorCode::attempt_not_found);
  });
}

Status continue_adaptive_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    // json('false') stores a JSON boolean; the bare text 'false' would be stored as a string.
    // Without the NOT NULL test a non-adaptive row would count as changed although json_set on
    // NULL yields NULL. Calling this again when the flag is already false still matches the row
    // and succeeds.
    return changed_one(
        c.execute("UPDATE attempts SET adaptive_state_json = "
                  "json_set(adaptive_state_json, '$.pausedForGeneration', json('false')) "
                  "WHERE id = ?1 AND account_id = ?2 AND status = 'in_progress' AND adaptive_state_json IS NOT NULL",
                  {attempt_id, account_id}),
        ErrorCode::attempt_not_found);
  });
}

Result<AdaptiveGenerationContext> adaptive_generation_context(DbState& db, std::string_view attempt_id,
                                                              std::string_view account_id) {
  return read_account(db, account_id, [&](Connection& c) -> Result<AdaptiveGenerationContext> {
    auto row = c.query_row(
        "SELECT e.id, e.content_json, a.adaptive_state_json FROM attempts a JOIN exams e ON e.id = a.exam_id "
        "WHERE a.id = ?1 AND a.account_id = ?2 AND a.status = 'in_progress' AND e.account_id = ?2",
        {attempt_id, account_id}, [](const Row& r) -> SqlResult<ContextRow> {
          auto cols = r.get_all<std::string, std::string, std::optional<std::string>>();
          if (!cols) return std::unexpected(std::move(cols.error()));
          auto& [exam_id, content, state] = *cols;
          return ContextRow{std::move(exam_id), std::move(content), std::move(state)};
        });
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!row->state) return std::unexpected(Error(ErrorCode::attempt_not_adaptive));
    auto state = parse_json(*row->state);
    if (!state) return std::unexpected(std::move(state.error()));
    const auto block_index = whole_number(member(*state, "blockIndex"));
    // Index 0 is valid and names the first block.
    if (!block_index || *block_index < 0) return std::unexpected(Error(ErrorCode::invalid_adaptive_state));
    const auto hidden_level = whole_number(member(*state, "hiddenLevel"));
    if (!hidden_level) return std::unexpected(Error(ErrorCode::invalid_adaptive_state));
    auto content = parse_json(row->content);
    if (!content) return std::unexpected(std::move(content.error()));
    // The content is returned twice: parsed for the job to work with, and as the raw text for the
    // later comparison. Writing the parsed value out again might not give the same text, so the
    // raw one must be kept.
    return AdaptiveGenerationContext{std::move(row->exam_id), std::move(*content), *block_index, *hidden_level,
                                     std::string(attempt_id), std::move(row->content)};
  });
}

Status save_adaptive_block_content(DbState& db, const AdaptiveGenerationContext& read, std::string_view account_id,
                                   const json::Value& content) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    // The comparison and the write are one statement. If two jobs read the same text at block 2,
    // the first save changes the text and the second matches no row. CASE keeps the JSON functions
    // away from malformed text, on which they would raise an error. The type test matters because
    // json_extract turns true into 1, which would otherwise equal block 1.
    auto saved = c.execute(
        "UPDATE exams SET content_json = ?1 "
        "WHERE id = ?2 AND account_id = ?3 AND content_json = ?4 AND EXISTS (SELECT 1 FROM attempts a "
        "WHERE a.id = ?5 AND a.account_id = ?3 AND a.exam_id = exams.id AND a.status IN ('in_progress', 'paused') "
        "AND CASE WHEN json_valid(a.adaptive_state_json) "
        "THEN json_type(a.adaptive_state_json, '$.blockIndex') = 'integer' "
        "AND json_extract(a.adaptive_state_json, '$.blockIndex') = ?6 ELSE 0 END)",
        {json::write(content), read.exam_id, account_id, read.stored_content, read.attempt_id,
         static_cast<long long>(read.block_index)});
    if (!saved) return std::unexpected(sql_error(saved.error()));
    if (*saved > 0) return {};
    // Nothing written: tell a vanished exam from one that moved on since the read.
    auto exists = c.query_value<std::int64_t>("SELECT COUNT(*) FROM exams WHERE id = ?1 AND account_id = ?2",
                                              {read.exam_id, account_id});
    if (!exists) return std::unexpected(sql_error(exists.error()));
    // Stale covers each other reason for a miss: changed content, another block index, or an
    // attempt that is gone or no longer open while the exam remains.
    return std::unexpected(Error(*exists == 0 ? ErrorCode::exam_not_found : ErrorCode::adaptive_block_stale));
  });
}

}  // namespace nolvex::db
