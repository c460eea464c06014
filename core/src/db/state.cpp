/*
 * Keeps the per-thread count behind ReadsOnly, which with_db consults to run an operation as a
 * read, along with the account-id rule and small helpers for storage code.
 */
#include "db/state.hpp"

#include "text/text.hpp"

#include <sqlite3.h>

namespace nolvex::db {

namespace {
// A count and not a flag, so the end of an inner guard leaves the outer one in force.
thread_local int reads_only = 0;
}  // namespace

ReadsOnly::ReadsOnly() { ++reads_only; }
ReadsOnly::~ReadsOnly() { --reads_only; }
bool ReadsOnly::active() { return reads_only > 0; }

std::optional<Error> check_account_id(std::string_view account_id) {
  if (text::is_blank(account_id)) return Error(ErrorCode::account_id_required);
  return std::nullopt;
}

Result<std::string> database_file_path(DbState& db) {
  return with_db(db, [](Connection& c) -> Result<std::string> {
    const char* file = c.is_open() ? ::sqlite3_db_filename(c.handle(), "main") : nullptr;
    return std::string(file ? file : "");
  });
}

Result<json::Value> parse_json(std::string_view text) {
  auto r = json::parse_json(text);
  if (!r) return std::unexpected(json_error(std::move(r.error())));
  return std::move(*r);
}

}  // namespace nolvex::db
