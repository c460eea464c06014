// The word bank: thin handlers around one storage operation each; the operations hold every check.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "db/word_bank.hpp"

namespace nolvex::commands {
namespace {

using Texts = std::vector<std::string>;

// All four keys are required. The pool and the week key travel as plain strings, and this layer
// gives no meaning to their text.
struct DrawWordPoolArgs {
  std::string accountId;
  std::string pool;
  // Zero is only the value before reading; a request without "count" is refused and does not
  // become a draw of zero. The type is signed, so a negative number can be read here and is passed
  // on to the storage operation.
  std::int64_t count = 0;
  std::string weekKey;
  static const json::Record<DrawWordPoolArgs>& json_record();
};
NOLVEX_JSON_RECORD(DrawWordPoolArgs, json::required("accountId", &DrawWordPoolArgs::accountId),
            json::required("pool", &DrawWordPoolArgs::pool), json::required("count", &DrawWordPoolArgs::count),
            json::required("weekKey", &DrawWordPoolArgs::weekKey))

struct WeeklySetArgs {
  // The week is named by the caller and not worked out here from a clock, so the same request asks
  // for the same week whenever it is sent.
  std::string accountId;
  std::string weekKey;
  static const json::Record<WeeklySetArgs>& json_record();
};
NOLVEX_JSON_RECORD(WeeklySetArgs, json::required("accountId", &WeeklySetArgs::accountId),
            json::required("weekKey", &WeeklySetArgs::weekKey))

struct WordArgs {
  // Used where naming the word is enough. Commands that also carry a new value have records of
  // their own.
  std::string accountId;
  std::string wordId;
  static const json::Record<WordArgs>& json_record();
};
NOLVEX_JSON_RECORD(WordArgs, json::required("accountId", &WordArgs::accountId), json::required("wordId", &WordArgs::wordId))

struct WordLearnedArgs {
  std::string accountId;
  std::string wordId;
  // The key is required, so leaving it out is an error and does not quietly mean "not learned".
  bool learned = false;
  static const json::Record<WordLearnedArgs>& json_record();
};
NOLVEX_JSON_RECORD(WordLearnedArgs, json::required("accountId", &WordLearnedArgs::accountId),
            json::required("wordId", &WordLearnedArgs::wordId), json::required("learned", &WordLearnedArgs::learned))

struct WordPracticeArgs {
  std::string accountId;
  std::string wordId;
  // Required like "learned" above: the false here is never taken as the answer of a request that
  // left the key out.
  bool needsPractice = false;
  static const json::Record<WordPracticeArgs>& json_record();
};
NOLVEX_JSON_RECORD(WordPracticeArgs, json::required("accountId", &WordPracticeArgs::accountId),
            json::required("wordId", &WordPracticeArgs::wordId),
            json::required("needsPractice", &WordPracticeArgs::needsPractice))

struct WordOverrideArgs {
  std::string accountId;
  std::string wordId;
  // The one optional key among these records. A request without it leaves the optional empty,
  // which differs from an empty list: that arrives as a present value with no texts in it.
  std::optional<Texts> translations;
  static const json::Record<WordOverrideArgs>& json_record();
};
NOLVEX_JSON_RECORD(WordOverrideArgs, json::required("accountId", &WordOverrideArgs::accountId),
            json::required("wordId", &WordOverrideArgs::wordId),
            json::optional("translations", &WordOverrideArgs::translations))

struct ImportWordsArgs {
  std::string accountId;
  // One request carries the whole list, so an import is a single storage call however many entries
  // it has.
  std::vector<db::ImportWordEntry> entries;
  static const json::Record<ImportWordsArgs>& json_record();
};
NOLVEX_JSON_RECORD(ImportWordsArgs, json::required("accountId", &ImportWordsArgs::accountId),
            json::required("entries", &ImportWordsArgs::entries))

struct AddWordArgs {
  std::string accountId;
  std::string english;
  // Required here, unlike in WordOverrideArgs. An empty list still satisfies the reader, since
  // only the key has to be present.
  Texts translations;
  static const json::Record<AddWordArgs>& json_record();
};
NOLVEX_JSON_RECORD(AddWordArgs, json::required("accountId", &AddWordArgs::accountId),
            json::required("english", &AddWordArgs::english),
            json::required("translations", &AddWordArgs::translations))

}  // namespace

Answer list_word_bank_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  // The storage layer's own query record is read directly, with no argument struct in between.
  // Nothing else is passed on, so a new filter belongs in db::WordBankQuery and needs no change in
  // this handler.
  NOLVEX_TRY(query, args.read<db::WordBankQuery>());
  return answer(db::list_word_bank(*db, query));
}

Answer draw_word_pool_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<DrawWordPoolArgs>());
  // Pool and week key are both strings, so swapping them would still compile; keep the order of
  // the storage function.
  return answer(db::draw_word_pool(*db, a.accountId, a.pool, a.count, a.weekKey));
}

Answer get_weekly_set_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<WeeklySetArgs>());
  return answer(db::get_weekly_set(*db, a.accountId, a.weekKey));
}

Answer list_word_keys_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AccountArgs>());
  return answer(db::list_word_keys(*db, a.accountId));
}

Answer set_word_learned_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<WordLearnedArgs>());
  // The flag is the wanted state and not a toggle, so sending the same request twice asks for the
  // same result.
  return answer(db::set_word_learned(*db, a.accountId, a.wordId, a.learned));
}

Answer set_word_needs_practice_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<WordPracticeArgs>());
  // This flag has a command apart from "learned", and each request names only the one it sets.
  return answer(db::set_word_needs_practice(*db, a.accountId, a.wordId, a.needsPractice));
}

Answer set_word_override_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<WordOverrideArgs>());
  // The optional is handed on as read, so the storage operation can still tell missing
  // translations from an empty list.
  return answer(db::set_word_override(*db, a.accountId, a.wordId, a.translations));
}

Answer delete_word_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<WordArgs>());
  return answer(db::delete_word(*db, a.accountId, a.wordId));
}

Answer import_words_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<ImportWordsArgs>());
  return answer(db::import_words(*db, a.accountId, a.entries));
}

Answer add_word_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(db, state_of<db::DbState>(app, args));
  NOLVEX_TRY(a, args.read<AddWordArgs>());
  // The texts go on exactly as they were sent; no trimming or comparing with existing words
  // happens at this level.
  return answer(db::add_word(*db, a.accountId, a.english, a.translations));
}

}  // namespace nolvex::commands
