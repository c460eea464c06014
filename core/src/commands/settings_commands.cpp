// Provider settings and study preferences.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/account_prefs.hpp"
#include "db/settings.hpp"

namespace nolvex::commands {
namespace {

// Both keys are required, so a request that lacks either one is not read into this record. The
// settings sit under their own key and are read with the record of db::ProviderSettings.
struct SetProviderSettingsArgs {
  std::string accountId;
  db::ProviderSettings settings;
  static const json::Record<SetProviderSettingsArgs>& json_record();
};
NOLVEX_JSON_RECORD(SetProviderSettingsArgs, json::required("accountId", &SetProviderSettingsArgs::accountId),
            json::required("settings", &SetProviderSettingsArgs::settings))

struct SetAccountPrefsArgs {
  std::string accountId;
  // The member has the same name as the request key. It does not hide the json namespace on the
  // next line, because a name before :: is looked up only among namespaces, types and templates.
  db::AccountPrefs json;
  static const json::Record<SetAccountPrefsArgs>& json_record();
};
NOLVEX_JSON_RECORD(SetAccountPrefsArgs, json::required("accountId", &SetAccountPrefsArgs::accountId),
            json::required("json", &SetAccountPrefsArgs::json))

}  // namespace

Answer get_provider_settings_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AccountArgs>());
  return answer(db::get_provider_settings(*db, a.accountId));
}

Answer set_provider_settings_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<SetProviderSettingsArgs>());
  // The settings can be moved out because the record is local and is not used again.
  return answer(db::set_provider_settings(*db, a.accountId, std::move(a.settings)));
}

Answer get_account_prefs_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AccountArgs>());
  return answer(db::get_account_prefs(*db, a.accountId));
}

Answer set_account_prefs_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<SetAccountPrefsArgs>());
  // A partial request is not merged with what is stored. Sending only "englishFocus" fills the
  // other members with defaults, so a custom grade scale goes back to 55, 70, 80, 90, 95.
  return answer(db::set_account_prefs(*db, a.accountId, std::move(a.json)));
}

}  // namespace nolvex::commands
