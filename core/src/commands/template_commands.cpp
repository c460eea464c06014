// The learner's own templates: thin handlers around one storage operation each; the operations hold every
// check.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/template_records.hpp"

namespace nolvex::commands {
namespace {

struct SaveTemplateArgs {
  std::string accountId;
  // The payload is an object of its own under "payload", and the account id stays outside it, so
  // the storage call receives the two separately.
  db::SaveTemplatePayload payload;
  static const json::Record<SaveTemplateArgs>& json_record();
};
NOLVEX_JSON_RECORD(SaveTemplateArgs, json::required("accountId", &SaveTemplateArgs::accountId),
            json::required("payload", &SaveTemplateArgs::payload))

struct DeleteTemplateArgs {
  std::string accountId;
  std::string templateId;
  static const json::Record<DeleteTemplateArgs>& json_record();
};
NOLVEX_JSON_RECORD(DeleteTemplateArgs, json::required("accountId", &DeleteTemplateArgs::accountId),
            json::required("templateId", &DeleteTemplateArgs::templateId))

}  // namespace

Answer save_template_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<SaveTemplateArgs>());
  // The payload is passed as it was read, with no check here, so a refusal by the storage
  // operation is what the caller sees.
  return answer(db::save_template(*db, a.accountId, a.payload));
}

Answer list_templates_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AccountArgs>());
  // AccountArgs is the same record the other account-wide handlers read, such as
  // get_account_prefs_command and list_word_keys_command.
  return answer(db::list_templates(*db, a.accountId));
}

Answer delete_template_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<DeleteTemplateArgs>());
  // The account id goes along with the template id, so the storage call is told whose template is
  // meant and not just which one.
  return answer(db::delete_template(*db, a.accountId, a.templateId));
}

}  // namespace nolvex::commands
