// The handlers of the command table, one file per area.
#pragma once

#include "commands/handler_support.hpp"

namespace nolvex::commands {

// Worker jobs.
Answer run_job_command(AppHandle& app, const Args& args);
// Sync, while run_job is async: a cancel is answered before run_command returns and needs no pool
// thread, even while the job's own body occupies one.
Answer cancel_job_command(AppHandle& app, const Args& args);

// Learning requests and exports.
Answer learning_request_command(AppHandle& app, const Args& args);
Answer render_export_command(AppHandle& app, const Args& args);
Answer save_export_file_command(AppHandle& app, const Args& args);

// Settings and preferences.
Answer get_provider_settings_command(AppHandle& app, const Args& args);
// A sync command without the reads flag, so on the lane it keeps its place: a
// get_provider_settings sent after it runs after it.
Answer set_provider_settings_command(AppHandle& app, const Args& args);
Answer get_account_prefs_command(AppHandle& app, const Args& args);
Answer set_account_prefs_command(AppHandle& app, const Args& args);

// The learner's own templates.
Answer save_template_command(AppHandle& app, const Args& args);
Answer list_templates_command(AppHandle& app, const Args& args);
Answer delete_template_command(AppHandle& app, const Args& args);

// Authoring jobs.
Answer generate_exam_command(AppHandle& app, const Args& args);
Answer infer_structure_command(AppHandle& app, const Args& args);
Answer infer_structure_file_command(AppHandle& app, const Args& args);
Answer extract_material_file_command(AppHandle& app, const Args& args);

// Exams kept for later.
Answer save_exam_command(AppHandle& app, const Args& args);
Answer list_unstarted_exams_command(AppHandle& app, const Args& args);
Answer delete_unstarted_exam_command(AppHandle& app, const Args& args);

// Attempts.
Answer start_attempt_command(AppHandle& app, const Args& args);
Answer start_saved_exam_command(AppHandle& app, const Args& args);
Answer get_attempt_command(AppHandle& app, const Args& args);
// Flagged as a read, as is get_attempt, so either may be answered before an earlier read. The page
// must match answers to calls and not rely on their order.
Answer list_attempts_command(AppHandle& app, const Args& args);

// Taking an attempt, its adaptive blocks, and the device's copies of hosted attempts.
Answer update_attempt_answers_command(AppHandle& app, const Args& args);
Answer pause_attempt_command(AppHandle& app, const Args& args);
Answer resume_attempt_command(AppHandle& app, const Args& args);
Answer submit_attempt_command(AppHandle& app, const Args& args);
Answer discard_attempt_command(AppHandle& app, const Args& args);
// This and continue_adaptive_attempt are sync, but the block commands further down are async and
// run on pool threads, so the lane's order does not hold between the two groups.
Answer submit_adaptive_block_command(AppHandle& app, const Args& args);
Answer continue_adaptive_attempt_command(AppHandle& app, const Args& args);
// Takes the sitting as a string of JSON text under payloadJson, not as a nested object, and hands
// that text to storage as it came.
Answer put_claimed_sitting_command(AppHandle& app, const Args& args);
Answer get_claimed_sitting_command(AppHandle& app, const Args& args);
Answer list_claimed_sittings_command(AppHandle& app, const Args& args);
// Reads the same record as get_claimed_sitting, with accountId and attemptId both required, but is
// not flagged as a read, so it is never moved ahead of a get sent before it.
Answer delete_claimed_sitting_command(AppHandle& app, const Args& args);

// Grading, re-check and narrative feedback, and the blocks of adaptive exams.
Answer grade_attempt_command(AppHandle& app, const Args& args);
Answer prepare_remote_grade_attempt_command(AppHandle& app, const Args& args);
// Async like its prepare counterpart, and the pool promises no order between two tasks. A caller
// that needs the first one's result must wait for its reply before sending this.
Answer complete_remote_grade_attempt_command(AppHandle& app, const Args& args);
Answer recheck_attempt_command(AppHandle& app, const Args& args);
Answer prepare_remote_recheck_attempt_command(AppHandle& app, const Args& args);
Answer complete_remote_recheck_attempt_command(AppHandle& app, const Args& args);
Answer generate_narrative_command(AppHandle& app, const Args& args);
Answer prepare_remote_narrative_command(AppHandle& app, const Args& args);
Answer complete_remote_narrative_command(AppHandle& app, const Args& args);
Answer prepare_adaptive_block_command(AppHandle& app, const Args& args);
Answer generate_adaptive_block_command(AppHandle& app, const Args& args);
Answer complete_remote_adaptive_block_command(AppHandle& app, const Args& args);
Answer confirm_remote_adaptive_block_billing_command(AppHandle& app, const Args& args);

// Progress.
Answer get_local_progress_command(AppHandle& app, const Args& args);

// Word bank.
Answer list_word_bank_command(AppHandle& app, const Args& args);
// Flagged as a read, so its body runs under db::ReadsOnly: a draw must not store what it picked.
Answer draw_word_pool_command(AppHandle& app, const Args& args);
// Not flagged as a read, unlike list_word_bank and draw_word_pool, so it runs without
// db::ReadsOnly and holds its place in the lane as a write does.
Answer get_weekly_set_command(AppHandle& app, const Args& args);
Answer list_word_keys_command(AppHandle& app, const Args& args);
Answer set_word_learned_command(AppHandle& app, const Args& args);
Answer set_word_needs_practice_command(AppHandle& app, const Args& args);
Answer set_word_override_command(AppHandle& app, const Args& args);
Answer delete_word_command(AppHandle& app, const Args& args);
Answer import_words_command(AppHandle& app, const Args& args);
Answer add_word_command(AppHandle& app, const Args& args);

}  // namespace nolvex::commands
