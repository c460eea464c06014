// DbState, the one connection behind a poisonable mutex, and the pattern every storage operation follows.
//
// A storage operation is a public function of DbState that locks first and holds the lock for its whole
// run, every check included. A body that other operations (or job bodies already holding the lock) also
// need is written once as a function of the bare connection whose name ends in _row or _rows; its public
// twin locks and delegates:
//
//   Result<Thing> get_thing_row(Connection& c, std::string_view account_id) {
//     if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
//     return sql_result(c.query_row("SELECT ... WHERE account_id = ?1", {account_id}, read_thing));
//   }
//   Result<Thing> get_thing(DbState& db, std::string_view account_id) {
//     return with_db(db, [&](Connection& c) { return get_thing_row(c, account_id); });
//   }
//
// with_db answers "poisoned lock: another task failed inside" without running the body when an earlier
// operation left the lock by an exception; the lock then stays poisoned for the rest of the run. Engine
// failures go out as sql_error (sql_result), JSON failures as json_error with the reader's text; writes
// of more than one statement go through transact. User input reaches SQL only as bound parameters.
#pragma once

#include "base/poison_lock.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nolvex::db {

using DbState = PoisonLock<Connection>;


// "account_id_required" when the id is empty after trimming Unicode white space at both ends. The id itself
// is used untrimmed everywhere: " a" and "a" are two accounts.
std::optional<Error> check_account_id(std::string_view account_id);

// The file behind the connection; "" for a database that has none (in memory, temporary).
Result<std::string> database_file_path(DbState& db);

// Runs body(Connection&) -> Result<T> under the lock.
template <class F>
auto with_db(DbState& db, F&& body) -> std::invoke_result_t<F&, Connection&> {
  return db.with(body);
}

// As with_db, applying the account-id rule after taking the lock and before the body runs.
template <class F>
auto with_account(DbState& db, std::string_view account_id, F&& body) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  return db.with([&](Connection& c) -> R {
    if (auto bad = check_account_id(account_id)) return R(std::unexpect, std::move(*bad));
    return body(c);
  });
}

// A stored text read as one JSON value, failing with the reader's message.
Result<json::Value> parse_json(std::string_view text);
// A stored text read as the record T, failing with the reader's message.
template <class T>
Result<T> read_stored(std::string_view text) {
  auto r = json::read_text<T>(text);
  if (!r) return std::unexpected(json_error(std::move(r.error())));
  return std::move(*r);
}

}  // namespace nolvex::db
