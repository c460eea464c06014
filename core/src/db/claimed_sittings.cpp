/*
 * Stores, reads, lists and deletes JSON texts in claimed_sittings, with both account and attempt
 * id deciding which row is meant. The write parses its text only to find the id that becomes the
 * key, while the reads hand the text back without parsing. Engine failures leave as the storage
 * layer's error.
 */
#include "db/claimed_sittings.hpp"

#include <utility>

namespace nolvex::db {

Status put_claimed_sitting(DbState& db, std::string_view account_id, std::string_view payload_json) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    auto record = parse_json(payload_json);
    if (!record) return std::unexpected(std::move(record.error()));
    // Points into record, and the bound parameter only views that string, so record must outlive
    // the execute below.
    const json::Value* id = nullptr;
    if (record->is_object()) {
      const auto it = record->find("id");
      if (it != record->end() && it->is_string()) id = &*it;
    }
    if (!id) return std::unexpected(Error(ErrorCode::attempt_id_required));
    // The conflict target needs a unique key on (account_id, attempt_id). An update keeps the
    // row's rowid.
    auto stored = c.execute(
        "INSERT INTO claimed_sittings (attempt_id, account_id, payload_json, updated_at) "
        "VALUES (?1, ?2, ?3, datetime('now')) ON CONFLICT (account_id, attempt_id) "
        "DO UPDATE SET payload_json = excluded.payload_json, updated_at = excluded.updated_at",
        {id->get_ref<const std::string&>(), account_id, payload_json});
    if (!stored) return std::unexpected(sql_error(stored.error()));
    return {};
  });
}

Result<std::optional<std::string>> get_claimed_sitting(DbState& db, std::string_view account_id,
                                                       std::string_view attempt_id) {
  return read_account(db, account_id, [&](Connection& c) {
    return sql_result(c.query_optional("SELECT payload_json FROM claimed_sittings WHERE account_id = ?1 AND attempt_id = ?2",
                                       {account_id, attempt_id}, [](const Row& r) { return r.get<std::string>(0); }));
  });
}

Result<std::vector<std::string>> list_claimed_sittings(DbState& db, std::string_view account_id) {
  // rowid breaks ties within one second: insert A, insert B, then replace A, and B is still listed
  // first.
  return read_account(db, account_id, [&](Connection& c) {
    return sql_result(c.query_rows("SELECT payload_json FROM claimed_sittings WHERE account_id = ?1 "
                                   "ORDER BY updated_at DESC, rowid DESC",
                                   {account_id}, [](const Row& r) { return r.get<std::string>(0); }));
  });
}

Status delete_claimed_sitting(DbState& db, std::string_view account_id, std::string_view attempt_id) {
  return with_account(db, account_id, [&](Connection& c) -> Status {
    // The count of deleted rows is dropped, so zero is no error.
    auto deleted = c.execute("DELETE FROM claimed_sittings WHERE account_id = ?1 AND attempt_id = ?2",
                             {account_id, attempt_id});
    if (!deleted) return std::unexpected(sql_error(deleted.error()));
    return {};
  });
}

}  // namespace nolvex::db
