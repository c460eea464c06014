// The documents that the exam home's lists read out of every attempt and exam (the attempts' listed fields,
// the saved exams' answers, the progress facts), worked out in the background once the database is open, so
// that the first visit after a start answers from what the connection keeps instead of reading thousands of
// documents on its way to the page.
#pragma once

#include "db/row_memo.hpp"
#include "db/state.hpp"

#include <utility>
#include <vector>

namespace nolvex::db {

// Works every attempt and exam out on connections of their own to the file, a slice of rows at a time on a
// few threads, each slice handed to the state's connection under its lock only to be kept. A slice that
// fails is left out; the lists work its rows out themselves.
void warm_document_memo(DbState& db);

// One slice: `find` fills the rows on `reader` within one read transaction, so that they all show the file
// at one moment, and they are kept unless the state's connection wrote or saw another write since that
// moment began (they may then be out of date, and are dropped).
template <class V, class Find>
Status warm_rows(DbState& db, Connection& reader, Find&& find) {
  auto mark = with_db(db, [](Connection& c) -> Result<std::pair<std::uint64_t, std::uint64_t>> {
    c.memo().sync(c);
    return c.memo().mark();
  });
  if (!mark) return std::unexpected(std::move(mark.error()));
  std::vector<FoundRow<V>> rows;
  if (auto found = transact(reader, [&](Connection& r) { return find(r, rows); }); !found) return found;
  if (rows.empty()) return {};
  return with_db(db, [&](Connection& c) -> Status {
    keep_found_rows(c, *mark, rows);
    return {};
  });
}

}  // namespace nolvex::db
