/*
 * Ties the names the page calls to their handlers, and says for each whether it is answered by the
 * calling thread or from the pool and whether it only reads. The dispatcher indexes these rows
 * once, finds a call's row by name and runs its body. The same rows serve a second use:
 * command_argument_keys calls a body with a describing Args to learn which keys it takes. A
 * handler therefore has to reach its argument record before doing real work.
 */
#include "commands/command_table.hpp"

#include "commands/blocking_pool.hpp"
#include "commands/command_list.hpp"

#include <array>

namespace nolvex::commands {

namespace {
using enum CommandKind;
// Gives the fourth field of a row a readable name. A row without it gets the default false and
// counts as a write, which is the cautious choice for a new command. Setting it on a body that
// writes breaks two things: run_body puts the command under db::ReadsOnly, and the lane lets later
// reads run before it.
constexpr bool reads = true;

// The wire contract with the page: names are matched byte for byte.
constexpr std::array kCommands{
    CommandEntry{"run_job", async, run_job_command},
    CommandEntry{"cancel_job", sync, cancel_job_command},
    CommandEntry{"learning_request", async, learning_request_command},
    CommandEntry{"render_export", async, render_export_command},
    CommandEntry{"save_export_file", async, save_export_file_command},
    CommandEntry{"get_provider_settings", sync, get_provider_settings_command, reads},
    CommandEntry{"set_provider_settings", sync, set_provider_settings_command},
    CommandEntry{"get_account_prefs", sync, get_account_prefs_command, reads},
    CommandEntry{"set_account_prefs", sync, set_account_prefs_command},
    CommandEntry{"save_template", sync, save_template_command},
    CommandEntry{"list_templates", sync, list_templates_command, reads},
    CommandEntry{"delete_template", sync, delete_template_command},
    CommandEntry{"save_exam", sync, save_exam_command},
    CommandEntry{"list_unstarted_exams", sync, list_unstarted_exams_command, reads},
    CommandEntry{"delete_unstarted_exam", sync, delete_unstarted_exam_command},
    CommandEntry{"generate_exam", async, generate_exam_command},
    CommandEntry{"infer_structure", async, infer_structure_command},
    CommandEntry{"infer_structure_file", async, infer_structure_file_command},
    CommandEntry{"extract_material_file", async, extract_material_file_command},
    CommandEntry{"start_attempt", sync, start_attempt_command},
    CommandEntry{"start_saved_exam", sync, start_saved_exam_command},
    CommandEntry{"get_attempt", sync, get_attempt_command, reads},
    CommandEntry{"list_attempts", sync, list_attempts_command, reads},
    CommandEntry{"update_attempt_answers", sync, update_attempt_answers_command},
    CommandEntry{"pause_attempt", sync, pause_attempt_command},
    CommandEntry{"resume_attempt", sync, resume_attempt_command},
    CommandEntry{"submit_attempt", sync, submit_attempt_command},
    CommandEntry{"discard_attempt", sync, discard_attempt_command},
    CommandEntry{"submit_adaptive_block", sync, submit_adaptive_block_command},
    CommandEntry{"continue_adaptive_attempt", sync, continue_adaptive_attempt_command},
    CommandEntry{"put_claimed_sitting", sync, put_claimed_sitting_command},
    CommandEntry{"get_claimed_sitting", sync, get_claimed_sitting_command, reads},
    CommandEntry{"list_claimed_sittings", sync, list_claimed_sittings_command, reads},
    CommandEntry{"delete_claimed_sitting", sync, delete_claimed_sitting_command},
    CommandEntry{"get_local_progress", sync, get_local_progress_command, reads},
    CommandEntry{"grade_attempt", async, grade_attempt_command},
    CommandEntry{"prepare_remote_grade_attempt", async, prepare_remote_grade_attempt_command},
    CommandEntry{"complete_remote_grade_attempt", async, complete_remote_grade_attempt_command},
    CommandEntry{"recheck_attempt", async, recheck_attempt_command},
    CommandEntry{"prepare_remote_recheck_attempt", async, prepare_remote_recheck_attempt_command},
    CommandEntry{"complete_remote_recheck_attempt", async, complete_remote_recheck_attempt_command},
    CommandEntry{"generate_narrative", async, generate_narrative_command},
    CommandEntry{"prepare_remote_narrative", async, prepare_remote_narrative_command},
    CommandEntry{"complete_remote_narrative", async, complete_remote_narrative_command},
    CommandEntry{"prepare_adaptive_block", async, prepare_adaptive_block_command},
    CommandEntry{"generate_adaptive_block", async, generate_adaptive_block_command},
    CommandEntry{"complete_remote_adaptive_block", async, complete_remote_adaptive_block_command},
    CommandEntry{"confirm_remote_adaptive_block_billing", async, confirm_remote_adaptive_block_billing_command},
    CommandEntry{"add_word", sync, add_word_command},
    CommandEntry{"import_words", sync, import_words_command},
    CommandEntry{"delete_word", sync, delete_word_command},
    CommandEntry{"set_word_override", sync, set_word_override_command},
    CommandEntry{"set_word_needs_practice", sync, set_word_needs_practice_command},
    CommandEntry{"set_word_learned", sync, set_word_learned_command},
    CommandEntry{"list_word_keys", sync, list_word_keys_command, reads},
    CommandEntry{"draw_word_pool", sync, draw_word_pool_command, reads},
    CommandEntry{"list_word_bank", sync, list_word_bank_command, reads},
    CommandEntry{"get_weekly_set", sync, get_weekly_set_command},
};
}  // namespace

// The span stays valid for the life of the program, which find_command relies on: its index keeps
// pointers to these rows. That index skips names over 64 bytes, so a longer name would be listed
// here yet never found.
std::span<const CommandEntry> command_table() { return kCommands; }

// Success is judged by keys alone. Once the handler has filled it, whatever the body answered is
// ignored, even an error. A record with no keys looks the same as no record read, and gives the
// error too.
std::expected<std::vector<ArgumentKey>, std::string> command_argument_keys(const CommandEntry& command) {
  // An empty registry and a pool of its own keep the call away from the running app's states. The
  // pool starts no thread until something is submitted, so a handler that stops at its record
  // costs none. Both must outlive app, which holds references to them.
  StateRegistry states;
  BlockingPool pool;
  AppHandle app{states, pool};
  std::vector<ArgumentKey> keys;
  // Called directly and not through run_command, so no reply is involved and an exception from the
  // body reaches the caller.
  auto answer = command.body(app, Args::describing(command.name, keys));
  if (keys.empty()) {
    // The body's own outcome, answer or error, is appended to show what it did instead. If
    // get_attempt failed with "no state", the text would be "`get_attempt` read no argument record
    // first: no state".
    return std::unexpected("`" + std::string(command.name) + "` read no argument record first: " +
                           (answer ? *answer : answer.error()));
  }
  return keys;
}

}  // namespace nolvex::commands
