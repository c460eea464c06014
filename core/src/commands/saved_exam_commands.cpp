// Exams kept for later: thin handlers around one storage operation each; the operations hold every check.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/saved_exams.hpp"

namespace nolvex::commands {
namespace {

// The exam arrives under one "payload" key and is read by the storage layer's own record, so its
// shape is defined there and not here.
struct SaveExamArgs {
  db::SaveExamPayload payload;
  static const json::Record<SaveExamArgs>& json_record();
};
NOLVEX_JSON_RECORD(SaveExamArgs, json::required("payload", &SaveExamArgs::payload))

struct DeleteUnstartedExamArgs {
  // Both ids are top-level arguments here, with no wrapping "request" or "payload" object.
  std::string accountId;
  std::string examId;
  static const json::Record<DeleteUnstartedExamArgs>& json_record();
};
NOLVEX_JSON_RECORD(DeleteUnstartedExamArgs, json::required("accountId", &DeleteUnstartedExamArgs::accountId),
            json::required("examId", &DeleteUnstartedExamArgs::examId))

}  // namespace

Answer save_exam_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  // Must come before db is dereferenced: when the arguments are only being described, db may be
  // null and this read ends the handler.
  NOLVEX_TRY(a, args.read<SaveExamArgs>());
  return answer(db::save_exam(*db, a.payload));
}

Answer list_unstarted_exams_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AccountArgs>());
  return answer(db::list_unstarted_exams(*db, a.accountId));
}

Answer delete_unstarted_exam_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<DeleteUnstartedExamArgs>());
  // Account first, then exam: both are strings, so swapping them would still compile.
  return answer(db::delete_unstarted_exam(*db, a.accountId, a.examId));
}

}  // namespace nolvex::commands
