// The four authoring job commands: each reads its `request` and runs its body on the blocking pool.
#include "commands/authoring_jobs.hpp"
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "commands/job_events.hpp"

namespace nolvex::commands {
namespace {

struct GenerateExamArgs {
  // The request is nested under one key, so its fields, such as jobId and accountId, are described
  // by the authoring type and not here.
  authoring::GenerateExamRequest request;
  static const json::Record<GenerateExamArgs>& json_record();
};
NOLVEX_JSON_RECORD(GenerateExamArgs, json::required("request", &GenerateExamArgs::request))

struct InferStructureArgs {
  authoring::InferStructureRequest request;
  static const json::Record<InferStructureArgs>& json_record();
};
NOLVEX_JSON_RECORD(InferStructureArgs, json::required("request", &InferStructureArgs::request))

// `infer_structure_file` and `extract_material_file`.
struct SampleFileArgs {
  authoring::InferStructureFileRequest request;
  static const json::Record<SampleFileArgs>& json_record();
};
// One record serves both file commands, so a change to the request type affects structure
// inference and material extraction alike.
NOLVEX_JSON_RECORD(SampleFileArgs, json::required("request", &SampleFileArgs::request))

}  // namespace

Answer generate_exam_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  // The job needs two shared states: the database to find the account's provider and the workers
  // to run the model job.
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<GenerateExamArgs>());
  // generate_exam looks up the provider itself from the request's accountId; progress goes to the
  // app's job event sink.
  return answer(generate_exam(*db, *workers, *job_event_sink(app), a.request));
}

Answer infer_structure_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<InferStructureArgs>());
  return answer(infer_structure(*db, *workers, *job_event_sink(app), a.request));
}

Answer infer_structure_file_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<SampleFileArgs>());
  return answer(infer_structure_file(*db, *workers, *job_event_sink(app), a.request));
}

// Reads no provider: extraction needs no model, and the page sends no account.
Answer extract_material_file_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<SampleFileArgs>());
  // Calls the job body directly, with no database step in front of it as the other three have. The
  // sink comes last here, after the request.
  return answer(extract_material_file_job(*workers, a.request, *job_event_sink(app)));
}

}  // namespace nolvex::commands
