// The word bank: thin handlers around one storage operation each; the operations hold every check.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/word_bank.hpp"

namespace nolvex::commands {

using Texts = std::vector<std::string>;

Answer list_word_bank_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(filter, args.required<std::string>("filter"));
  NOLVEX_TRY(search, args.required<std::string>("search"));
  NOLVEX_TRY(offset, args.required<std::int64_t>("offset"));
  NOLVEX_TRY(limit, args.required<std::int64_t>("limit"));
  NOLVEX_TRY(week_key, args.optional<std::string>("weekKey"));
  NOLVEX_TRY(levels, args.optional<Texts>("levels"));
  NOLVEX_TRY(sort, args.optional<std::string>("sort"));
  return answer(db::list_word_bank(*db, account_id, filter, search, offset, limit, week_key, levels, sort));
}

Answer draw_word_pool_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(pool, args.required<std::string>("pool"));
  NOLVEX_TRY(count, args.required<std::int64_t>("count"));
  NOLVEX_TRY(week_key, args.required<std::string>("weekKey"));
  return answer(db::draw_word_pool(*db, account_id, pool, count, week_key));
}

Answer get_weekly_set_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(week_key, args.required<std::string>("weekKey"));
  return answer(db::get_weekly_set(*db, account_id, week_key));
}

Answer list_word_keys_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  return answer(db::list_word_keys(*db, account_id));
}

Answer set_word_learned_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(word_id, args.required<std::string>("wordId"));
  NOLVEX_TRY(learned, args.required<bool>("learned"));
  return answer(db::set_word_learned(*db, account_id, word_id, learned));
}

Answer set_word_needs_practice_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(word_id, args.required<std::string>("wordId"));
  NOLVEX_TRY(needs_practice, args.required<bool>("needsPractice"));
  return answer(db::set_word_needs_practice(*db, account_id, word_id, needs_practice));
}

Answer set_word_override_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(word_id, args.required<std::string>("wordId"));
  NOLVEX_TRY(translations, args.optional<Texts>("translations"));
  return answer(db::set_word_override(*db, account_id, word_id, translations));
}

Answer delete_word_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(word_id, args.required<std::string>("wordId"));
  return answer(db::delete_word(*db, account_id, word_id));
}

Answer import_words_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(entries, args.required<std::vector<db::ImportWordEntry>>("entries"));
  return answer(db::import_words(*db, account_id, entries));
}

Answer add_word_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(account_id, args.required<std::string>("accountId"));
  NOLVEX_TRY(english, args.required<std::string>("english"));
  NOLVEX_TRY(translations, args.required<Texts>("translations"));
  return answer(db::add_word(*db, account_id, english, translations));
}

}  // namespace nolvex::commands
