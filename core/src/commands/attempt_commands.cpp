// Starting, reading and listing attempts: thin handlers around one storage operation each; the operations
// hold every check.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/attempt_records.hpp"
#include "db/attempt_start.hpp"

namespace nolvex::commands {
namespace {

struct StartAttemptArgs {
  db::StartAttemptPayload payload;
  static const json::Record<StartAttemptArgs>& json_record();
};
NOLVEX_JSON_RECORD(StartAttemptArgs, json::required("payload", &StartAttemptArgs::payload))

struct StartSavedExamArgs {
  db::StartSavedExamPayload payload;
  static const json::Record<StartSavedExamArgs>& json_record();
};
NOLVEX_JSON_RECORD(StartSavedExamArgs, json::required("payload", &StartSavedExamArgs::payload))

// The attempt is named before the account, so a call missing both is refused for the attempt.
struct AttemptArgs {
  std::string attemptId;
  std::string accountId;
  static const json::Record<AttemptArgs>& json_record();
};
NOLVEX_JSON_RECORD(AttemptArgs, json::required("attemptId", &AttemptArgs::attemptId),
            json::required("accountId", &AttemptArgs::accountId))

}  // namespace

Answer start_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<StartAttemptArgs>());
  return answer(db::start_attempt(*db, a.payload));
}

Answer start_saved_exam_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<StartSavedExamArgs>());
  return answer(db::start_saved_exam(*db, a.payload));
}

Answer get_attempt_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AttemptArgs>());
  return answer(db::get_attempt(*db, a.attemptId, a.accountId));
}

Answer list_attempts_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AccountArgs>());
  return answer(db::list_attempts(*db, a.accountId));
}

}  // namespace nolvex::commands
