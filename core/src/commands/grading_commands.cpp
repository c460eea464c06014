// The grading and adaptive block commands: each reads its `request` and runs its body on the blocking pool.
#include "commands/adaptive_jobs.hpp"
#include "commands/command_list.hpp"
#include "commands/grading_jobs.hpp"
#include "commands/handler_support.hpp"
#include "commands/job_events.hpp"

namespace nolvex::commands {
namespace {

// Each handler below reads its arguments through this wrapper: {"request": {...}} is parsed into R
// by way of R's own record, so a new command of this shape needs only its request type.
template <class R>
struct RequestArgs {
  R request;
  static const json::Record<RequestArgs>& json_record() {
    // The static is per R, built on first use and shared by later calls. C++ makes that first
    // initialisation safe when several threads arrive together.
    static const json::Record<RequestArgs> record("RequestArgs", {json::required("request", &RequestArgs::request)});
    return record;
  }
};

}  // namespace

// The body can block for long: it waits for another job of the same attempt and then for the
// worker. The sink carries the job's messages meanwhile.
Answer grade_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<GradeAttemptRequest>>());
  return answer(grade_attempt(*db, *workers, *job_event_sink(app), a.request));
}

// Only builds the input a grader needs, so it looks up no worker state and makes no sink.
Answer prepare_remote_grade_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<GradeAttemptRequest>>());
  return answer(prepare_remote_grade_attempt(*db, a.request));
}

// The result comes in with the request and is stored; no model is asked here.
Answer complete_remote_grade_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<CompleteRemoteGradeRequest>>());
  return answer(complete_remote_grade_attempt(*db, a.request));
}

Answer recheck_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<RecheckAttemptRequest>>());
  return answer(recheck_attempt(*db, *workers, *job_event_sink(app), a.request));
}

// Reads the same request type as the local re-check, so "jobId" must be present although the body
// does not use it.
Answer prepare_remote_recheck_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<RecheckAttemptRequest>>());
  return answer(prepare_remote_recheck_attempt(*db, a.request));
}

Answer complete_remote_recheck_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<CompleteRemoteRecheckRequest>>());
  return answer(complete_remote_recheck_attempt(*db, a.request));
}

// Shares the per-attempt turn with grading and re-checks, so it can wait for either of them before
// its own job starts.
Answer generate_narrative_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<GenerateNarrativeRequest>>());
  return answer(generate_narrative(*db, *workers, *job_event_sink(app), a.request));
}

Answer prepare_remote_narrative_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<GenerateNarrativeRequest>>());
  return answer(prepare_remote_narrative(*db, a.request));
}

// The grading completion's request type serves here too: an attempt, an account and a result are
// all that storing a narrative takes. A change to that type affects both commands.
Answer complete_remote_narrative_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<CompleteRemoteGradeRequest>>());
  return answer(complete_remote_narrative(*db, a.request));
}

Answer prepare_adaptive_block_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<PrepareAdaptiveBlockRequest>>());
  return answer(prepare_adaptive_block(*db, a.request));
}

// The one adaptive command here that gets the worker state and a sink; the other three work from
// the database and their request alone.
Answer generate_adaptive_block_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<GenerateAdaptiveBlockRequest>>());
  return answer(generate_adaptive_block(*db, *workers, *job_event_sink(app), a.request));
}

Answer complete_remote_adaptive_block_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<CompleteRemoteAdaptiveBlockRequest>>());
  return answer(complete_remote_adaptive_block(*db, a.request));
}

// Takes the same request type as prepare_adaptive_block_command, so a field made required there
// becomes required in both commands.
Answer confirm_remote_adaptive_block_billing_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<RequestArgs<PrepareAdaptiveBlockRequest>>());
  return answer(confirm_remote_adaptive_block_billing(*db, a.request));
}

}  // namespace nolvex::commands
