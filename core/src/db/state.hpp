// DbState, the one connection behind a poisonable mutex, and the pattern every storage operation follows.
//
// A storage operation is a public function of DbState that locks first and holds the lock for its whole
// run, every check included. A body that other operations (or job bodies already holding the lock) also
// need is written once as a function of the bare connection whose name ends in _row or _rows; its public
// twin locks and delegates:
//
//   std::expected<Thing, std::string> get_thing_row(Connection& c, std::string_view account_id) {
//     if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
//     return sql_result(c.query_row("SELECT ... WHERE account_id = ?1", {account_id}, read_thing));
//   }
//   std::expected<Thing, std::string> get_thing(DbState& db, std::string_view account_id) {
//     return with_db(db, [&](Connection& c) { return get_thing_row(c, account_id); });
//   }
//
// with_db answers "poisoned lock: another task failed inside" without running the body when an earlier
// operation left the lock by an exception; the lock then stays poisoned for the rest of the run. Engine
// failures go out as their message text (sql_error_text / sql_result), JSON failures as the reader's
// (json::json_error_text, parse_json). User input reaches SQL only as bound parameters.
#pragma once

#include "base/poison_lock.hpp"
#include "db/connection.hpp"
#include "json/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nolvex::db {

using DbState = PoisonLock<Connection>;

inline constexpr const char* kAccountIdRequiredText = "account_id_required";

// "account_id_required" when the id is empty after trimming Unicode white space at both ends. The id itself
// is used untrimmed everywhere: " a" and "a" are two accounts.
std::optional<std::string> check_account_id(std::string_view account_id);

// Runs body(Connection&) -> std::expected<T, std::string> under the lock.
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

using json::json_error_text;
using json::parse_json;

}  // namespace nolvex::db
