// The progress screen's snapshot: one storage operation, which holds every rule.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/progress_snapshot.hpp"

namespace nolvex::commands {

Answer get_local_progress_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AccountArgs>());
  return answer(db::get_local_progress(*db, a.accountId));
}

}  // namespace nolvex::commands
