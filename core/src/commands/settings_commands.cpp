// Provider settings and study preferences.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/account_prefs.hpp"
#include "db/settings.hpp"

namespace nolvex::commands {

Answer get_provider_settings_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  return answer(db::get_provider_settings(*db, account_id));
}

Answer set_provider_settings_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(settings, args.required<db::ProviderSettings>("settings"));
  return answer(db::set_provider_settings(*db, account_id, std::move(settings)));
}

Answer get_account_prefs_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  return answer(db::get_account_prefs(*db, account_id));
}

Answer set_account_prefs_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(prefs, args.required<db::AccountPrefs>("json"));
  return answer(db::set_account_prefs(*db, account_id, std::move(prefs)));
}

}  // namespace nolvex::commands
