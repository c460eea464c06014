// The learning and export commands: each reads its `request` and runs its body on the blocking pool.
#include "commands/command_list.hpp"
#include "commands/export_files.hpp"
#include "commands/export_jobs.hpp"
#include "commands/handler_support.hpp"
#include "commands/job_events.hpp"
#include "commands/learning_jobs.hpp"
#include "commands/save_dialog.hpp"

namespace nolvex::commands {
namespace {

// The page nests its values under one "request" key, so this wrapper peels off that level and
// LearningRequest's own record reads the rest.
struct LearningRequestArgs {
  LearningRequest request;
  static const json::Record<LearningRequestArgs>& json_record();
};
NOLVEX_JSON_RECORD(LearningRequestArgs, json::required("request", &LearningRequestArgs::request))

struct RenderExportArgs {
  RenderExportRequest request;
  static const json::Record<RenderExportArgs>& json_record();
};
NOLVEX_JSON_RECORD(RenderExportArgs, json::required("request", &RenderExportArgs::request))

struct SaveExportFileArgs {
  SaveExportFileRequest request;
  static const json::Record<SaveExportFileArgs>& json_record();
};
NOLVEX_JSON_RECORD(SaveExportFileArgs, json::required("request", &SaveExportFileArgs::request))

}  // namespace

Answer learning_request_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  // While the arguments are only being described, state_of may hand back null pointers. The read
  // stops the handler in that case, so it must stay ahead of the first dereference of db or
  // workers.
  NOLVEX_TRY(a, args.read<LearningRequestArgs>());
  // The sink's shared_ptr is a temporary that lives to the end of this full expression, which
  // keeps the sink alive for the whole job.
  return answer(learning_request(*db, *workers, *job_event_sink(app), a.request));
}

Answer render_export_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<RenderExportArgs>());
  // The job takes no database, so the render works from the request and the worker alone.
  return answer(render_export_job(*workers, a.request, *job_event_sink(app)));
}

// Needs neither the worker nor an account: hosted mode saves through it too.
Answer save_export_file_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(dialog, state_of<SaveDialog>(app, args));
  NOLVEX_TRY(a, args.read<SaveExportFileArgs>());
  return answer(save_export_file(*dialog, a.request));
}

}  // namespace nolvex::commands
