/*
 * Reads single columns strictly and reports rows a listing skips. A value that cannot be answered
 * comes back as an SqlError, leaving the caller to fail or to drop just that row. The optional
 * reads look at the storage class first, so null becomes an empty optional instead of an error.
 */
#include "db/row_reading.hpp"

#include "json/json.hpp"
#include "text/text.hpp"

#include <cstdio>

namespace nolvex::db {

SqlResult<std::string> read_answer_text(const Row& r, int index) {
  auto t = r.get<std::string>(index);
  if (t && !text::is_valid_utf8(*t))
    return std::unexpected(SqlError{0, "column " + std::to_string(index) + " (`" + std::string(r.name(index)) +
                                           "`) holds text that is not UTF-8"});
  return t;
}

SqlResult<std::optional<std::string>> read_optional_answer_text(const Row& r, int index) {
  if (r.storage_class(index) == StorageClass::null) return std::optional<std::string>{};
  auto t = read_answer_text(r, index);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::optional<std::string>(std::move(*t));
}

SqlResult<std::optional<double>> read_optional_number(const Row& r, int index) {
  switch (r.storage_class(index)) {
    case StorageClass::null: return std::optional<double>{};
    case StorageClass::integer: return std::optional<double>(static_cast<double>(*r.get<std::int64_t>(index)));
    case StorageClass::real: return std::optional<double>(*r.get<double>(index));
    default: return std::unexpected(r.mismatch(index, StorageClass::real));
  }
}

void report_skipped_row(std::string_view listing, std::string_view row_id, std::string_view reason) {
  // A string_view need not end in a zero byte, so its length goes along with the pointer.
  std::fprintf(stderr, "nolvex: %.*s left out row %s: %.*s\n", static_cast<int>(listing.size()), listing.data(),
               json::debug_quote(row_id).c_str(), static_cast<int>(reason.size()), reason.data());
  std::fflush(stderr);
}

}  // namespace nolvex::db
