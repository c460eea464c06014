// Claimed sittings, the device's copies of hosted attempts: reached in hosted mode too. Thin handlers around
// one storage operation each; the operations hold every check.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/claimed_sittings.hpp"

namespace nolvex::commands {
namespace {

// The sitting arrives as its JSON text, a string, and is kept as that text.
struct PutClaimedSittingArgs {
  std::string accountId;
  std::string payloadJson;
  static const json::Record<PutClaimedSittingArgs>& json_record();
};
NOLVEX_JSON_RECORD(PutClaimedSittingArgs, json::required("accountId", &PutClaimedSittingArgs::accountId),
            json::required("payloadJson", &PutClaimedSittingArgs::payloadJson))

struct ClaimedSittingArgs {
  std::string accountId;
  std::string attemptId;
  static const json::Record<ClaimedSittingArgs>& json_record();
};
NOLVEX_JSON_RECORD(ClaimedSittingArgs, json::required("accountId", &ClaimedSittingArgs::accountId),
            json::required("attemptId", &ClaimedSittingArgs::attemptId))

}  // namespace

Answer put_claimed_sitting_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<PutClaimedSittingArgs>());
  return answer(db::put_claimed_sitting(*db, a.accountId, a.payloadJson));
}

Answer get_claimed_sitting_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<ClaimedSittingArgs>());
  return answer(db::get_claimed_sitting(*db, a.accountId, a.attemptId));
}

Answer list_claimed_sittings_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AccountArgs>());
  return answer(db::list_claimed_sittings(*db, a.accountId));
}

Answer delete_claimed_sitting_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<ClaimedSittingArgs>());
  return answer(db::delete_claimed_sitting(*db, a.accountId, a.attemptId));
}

}  // namespace nolvex::commands
