// Claimed sittings: the device's copies of hosted attempt records, kept per account and attempt id so that
// an exam can be continued and shown offline. A copy is opaque: only its top-level "id" is looked at, and
// its text is stored and answered exactly as it arrived, never written again. Every operation takes the
// lock for its whole run and checks the account id first ("account_id_required"); the account id is the
// one given with the call, not the record's own.
#pragma once

#include "db/state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {

// The reader's message for a text that is not JSON, "attempt_id_required" unless its top-level "id" is a
// text (the empty one included); then one upsert that replaces an earlier copy of the same account and id.
Status put_claimed_sitting(DbState& db, std::string_view account_id, std::string_view payload_json);

// The stored text, or none.
Result<std::optional<std::string>> get_claimed_sitting(DbState& db, std::string_view account_id,
                                                       std::string_view attempt_id);

// The account's texts, most recently written first (to the second; within one second the latest insert).
Result<std::vector<std::string>> list_claimed_sittings(DbState& db, std::string_view account_id);

// Succeeds whether or not there was a copy.
Status delete_claimed_sitting(DbState& db, std::string_view account_id, std::string_view attempt_id);

}  // namespace nolvex::db
