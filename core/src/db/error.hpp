// The storage layer's one error: a code a caller can branch on and the exact text the page is shown.
// Every storage operation answers Result<T>; the text crosses the command interface unchanged.
#pragma once

#include "base/layer_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace nolvex::db {

struct SqlError;

enum class ErrorCode {
  // Failures of what lies below: their text is the engine's, the reader's or the system's message.
  sql,             // an engine failure
  no_rows,         // a single-row read found none
  json,            // a stored document or a value that does not read as its record
  io,              // a file or folder could not be made, read or written
  poisoned,        // an earlier operation failed inside the lock
  schema_too_new,  // the file was written by a newer program
  // Refusals by an operation's own rules: the text is the code's name.
  account_id_required,
  english_required,
  translations_required,
  word_not_found,
  word_not_deletable,
  override_nolvex_only,
  invalid_count,
  invalid_pool,
  invalid_level,
  invalid_sort,
  invalid_filter,
  invalid_pagination,
  week_key_required,
  invalid_account_grade_scale_length,
  invalid_account_grade_scale_range,
  invalid_account_grade_scale_order,
  provider_not_configured,
  template_name_empty,      // "empty"
  template_name_duplicate,  // "duplicate"
  template_not_found,
  // Saved exams and attempts.
  invalid_exam,          // not a complete exam that can be taken and graded on the device
  adaptive_exam,         // later blocks would be written by the model
  ai_grading_required,   // an open-response question needs the model to grade it
  saved_exam_not_found,  // unknown, another account's, or already started
  invalid_duration,
  attempt_not_found,
  revision_conflict,  // an autosave made from an older state of the attempt than the stored one
  // A template definition that breaks a rule: "invalid_template: " and the rule's code.
  invalid_template,
  // Grading, re-check and narrative records.
  attempt_not_grading_pending,
  attempt_not_graded,
  invalid_grading_input,   // an open-response question that cannot be graded, or answers that are no object
  invalid_grading_result,  // a model's evaluation or the grading it comes with breaks a rule
  invalid_recheck_input,
  invalid_recheck_result,
  recheck_no_answer,
  recheck_already_used,
  invalid_narrative_input,
  invalid_narrative_result,
  // The attempt lifecycle, flags and marks, adaptive state, claimed sittings.
  invalid_elapsed,
  invalid_question_flags,
  invalid_passage_marks,
  invalid_grading,       // a submitted grading without an "objective" object
  invalid_exam_content,  // "questions" that is not a list of objects
  invalid_hidden_level,
  invalid_block_index,   // a next block before the first
  attempt_not_adaptive,
  invalid_adaptive_state,
  exam_not_found,
  adaptive_block_stale,  // the attempt or its exam moved on since the block's context was read
  attempt_id_required,
};

// The fixed text of a rule's refusal; the message kinds (sql ... schema_too_new) have none and answer "".
std::string_view fixed_text(ErrorCode code);

using Error = LayerError<ErrorCode>;

// An engine or row-read failure: no_rows for "Query returned no rows", sql for anything else.
Error sql_error(const SqlError& error);
// A reading failure of the JSON reader, its message as it stands.
Error json_error(std::string message);
// The operating system's message for an errno value.
Error io_error(int error_number);
// A template definition refused for the rule `code` ("section_counts_missing", ...).
Error invalid_template_error(std::string_view code);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace nolvex::db
