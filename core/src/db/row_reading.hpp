// Column reads shared by the exam and attempt records, and the note a listing leaves when it skips a row.
#pragma once

#include "db/connection.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nolvex::db {

// A text column that the answer carries as JSON text, which has no form for bytes that are not UTF-8:
// anything but well-formed UTF-8 text is refused like a column of the wrong type.
SqlResult<std::string> read_answer_text(const Row& r, int index);
SqlResult<std::optional<std::string>> read_optional_answer_text(const Row& r, int index);

// A number column that may hold an integer (read as the same number) or nothing.
SqlResult<std::optional<double>> read_optional_number(const Row& r, int index);

// A listing that leaves a damaged row out says so on standard error, naming the row, so the damage is
// seen without keeping the account from the rest of its list.
void report_skipped_row(std::string_view listing, std::string_view row_id, std::string_view reason);

}  // namespace nolvex::db
