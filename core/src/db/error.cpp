/*
 * Builds the storage layer's errors and supplies the constant texts of its codes. Failures from
 * below pass through one converter per source (engine, JSON reader, operating system), which pairs
 * a code with that source's message, while fixed refusals are looked up by code in a single table.
 * Template refusals stand between the two: one code, with a text put together from the rule that
 * was broken. No state is kept between calls, so their order does not matter.
 */
#include "db/error.hpp"

#include "base/os_error.hpp"
#include "base/loopback_url.hpp"
#include "db/connection.hpp"

#include <array>
#include <utility>

namespace nolvex::db {
namespace {

// The array's length follows from its rows, but nothing ties the rows to the enum: a new code
// compiles without one, so a code with a constant text needs its row added by hand. Most rows
// repeat the enumerator's name; a template name's two refusals are shortened, and two rows take
// their text from named constants. invalid_template has no row because its text varies with the
// rule.
constexpr std::array kFixedTexts{
    CodeText<ErrorCode>{ErrorCode::account_id_required, "account_id_required"},
    CodeText<ErrorCode>{ErrorCode::english_required, "english_required"},
    CodeText<ErrorCode>{ErrorCode::translations_required, "translations_required"},
    CodeText<ErrorCode>{ErrorCode::word_not_found, "word_not_found"},
    CodeText<ErrorCode>{ErrorCode::word_not_deletable, "word_not_deletable"},
    CodeText<ErrorCode>{ErrorCode::override_nolvex_only, "override_nolvex_only"},
    CodeText<ErrorCode>{ErrorCode::invalid_count, "invalid_count"},
    CodeText<ErrorCode>{ErrorCode::invalid_pool, "invalid_pool"},
    CodeText<ErrorCode>{ErrorCode::invalid_level, "invalid_level"},
    CodeText<ErrorCode>{ErrorCode::invalid_sort, "invalid_sort"},
    CodeText<ErrorCode>{ErrorCode::invalid_filter, "invalid_filter"},
    CodeText<ErrorCode>{ErrorCode::invalid_pagination, "invalid_pagination"},
    CodeText<ErrorCode>{ErrorCode::week_key_required, "week_key_required"},
    CodeText<ErrorCode>{ErrorCode::invalid_account_grade_scale_length, "invalid_account_grade_scale_length"},
    CodeText<ErrorCode>{ErrorCode::invalid_account_grade_scale_range, "invalid_account_grade_scale_range"},
    CodeText<ErrorCode>{ErrorCode::invalid_account_grade_scale_order, "invalid_account_grade_scale_order"},
    CodeText<ErrorCode>{ErrorCode::provider_not_configured, kProviderNotConfiguredText},
    CodeText<ErrorCode>{ErrorCode::template_name_empty, "empty"},
    CodeText<ErrorCode>{ErrorCode::template_name_duplicate, "duplicate"},
    CodeText<ErrorCode>{ErrorCode::template_not_found, "template_not_found"},
    CodeText<ErrorCode>{ErrorCode::invalid_exam, "invalid_exam"},
    CodeText<ErrorCode>{ErrorCode::adaptive_exam, "adaptive_exam"},
    CodeText<ErrorCode>{ErrorCode::ai_grading_required, "ai_grading_required"},
    CodeText<ErrorCode>{ErrorCode::saved_exam_not_found, "saved_exam_not_found"},
    CodeText<ErrorCode>{ErrorCode::invalid_duration, "invalid_duration"},
    CodeText<ErrorCode>{ErrorCode::attempt_not_found, "attempt_not_found"},
    CodeText<ErrorCode>{ErrorCode::revision_conflict, "revision_conflict"},
    CodeText<ErrorCode>{ErrorCode::poisoned, kPoisonedLockText},
    CodeText<ErrorCode>{ErrorCode::attempt_not_grading_pending, "attempt_not_grading_pending"},
    CodeText<ErrorCode>{ErrorCode::attempt_not_graded, "attempt_not_graded"},
    CodeText<ErrorCode>{ErrorCode::invalid_grading_input, "invalid_grading_input"},
    CodeText<ErrorCode>{ErrorCode::invalid_grading_result, "invalid_grading_result"},
    CodeText<ErrorCode>{ErrorCode::invalid_recheck_input, "invalid_recheck_input"},
    CodeText<ErrorCode>{ErrorCode::invalid_recheck_result, "invalid_recheck_result"},
    CodeText<ErrorCode>{ErrorCode::recheck_no_answer, "recheck_no_answer"},
    CodeText<ErrorCode>{ErrorCode::recheck_already_used, "recheck_already_used"},
    CodeText<ErrorCode>{ErrorCode::invalid_narrative_input, "invalid_narrative_input"},
    CodeText<ErrorCode>{ErrorCode::invalid_narrative_result, "invalid_narrative_result"},
    CodeText<ErrorCode>{ErrorCode::invalid_elapsed, "invalid_elapsed"},
    CodeText<ErrorCode>{ErrorCode::invalid_question_flags, "invalid_question_flags"},
    CodeText<ErrorCode>{ErrorCode::invalid_passage_marks, "invalid_passage_marks"},
    CodeText<ErrorCode>{ErrorCode::invalid_grading, "invalid_grading"},
    CodeText<ErrorCode>{ErrorCode::invalid_exam_content, "invalid_exam_content"},
    CodeText<ErrorCode>{ErrorCode::invalid_hidden_level, "invalid_hidden_level"},
    CodeText<ErrorCode>{ErrorCode::invalid_block_index, "invalid_block_index"},
    CodeText<ErrorCode>{ErrorCode::attempt_not_adaptive, "attempt_not_adaptive"},
    CodeText<ErrorCode>{ErrorCode::invalid_adaptive_state, "invalid_adaptive_state"},
    CodeText<ErrorCode>{ErrorCode::exam_not_found, "exam_not_found"},
    CodeText<ErrorCode>{ErrorCode::adaptive_block_stale, "adaptive_block_stale"},
    CodeText<ErrorCode>{ErrorCode::attempt_id_required, "attempt_id_required"},
};

}  // namespace

std::string_view fixed_text(ErrorCode code) { return text_in(kFixedTexts, code); }

Error sql_error(const SqlError& error) {
  // Both conditions are needed for no_rows. Code 0 with the no-rows text means the read ran but
  // found nothing; the same text under a nonzero code, or code 0 with another message, stays an
  // sql failure. Only the code depends on this choice, as the text comes from sql_error_text
  // either way.
  return Error(error.code == 0 && error.message == kNoRowsText ? ErrorCode::no_rows : ErrorCode::sql,
               sql_error_text(error));
}

Error json_error(std::string message) { return Error(ErrorCode::json, std::move(message)); }

// The number is passed in rather than read from errno here, so a caller must take it before
// another system call overwrites it. It also lets a caller report a condition it found itself, as
// create_folders does with ENOTDIR.
Error io_error(int error_number) { return Error(ErrorCode::io, os_error_text(error_number)); }

Error invalid_template_error(std::string_view code) {
  // The rule's code follows the prefix unchanged, so "section_counts_missing" gives
  // "invalid_template: section_counts_missing".
  return Error(ErrorCode::invalid_template, "invalid_template: " + std::string(code));
}

}  // namespace nolvex::db
