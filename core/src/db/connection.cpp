/*
 * Carries SQL from a Connection to SQLite and typed values back. Text given to Connection::execute
 * or a query is looked up in the statement cache, its parameters are bound, and the statement is
 * stepped; row mappers then read columns through ColumnReader, which checks the storage class
 * first. Failures travel as SqlError values, with the engine's message copied out before later
 * calls can replace it. Cached statements and the trace function are tied to the SQLite handle, so
 * closing and moving follow a fixed order.
 */
#include "db/connection.hpp"

#include "db/row_memo.hpp"

#include <cctype>

namespace nolvex::db {

std::string sql_error_text(const SqlError& error) { return error.message; }

// Answers SQLite's raw result code; Statement::bind turns a failure into an SqlError. Indexes
// start at 1.
int Param::bind(sqlite3_stmt* stmt, int index) const {
  switch (kind_) {
    case Kind::null:
      return sqlite3_bind_null(stmt, index);
    case Kind::integer:
      return sqlite3_bind_int64(stmt, index, integer_);
    case Kind::real:
      return sqlite3_bind_double(stmt, index, real_);
    case Kind::text:
      // A null data pointer would bind NULL, not the empty text.
      return sqlite3_bind_text64(stmt, index, text_.data() ? text_.data() : "", text_.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
  }
  return SQLITE_MISUSE;
}

std::string_view storage_class_name(StorageClass c) {
  switch (c) {
    case StorageClass::integer:
      return "Integer";
    case StorageClass::real:
      return "Real";
    case StorageClass::text:
      return "Text";
    case StorageClass::blob:
      return "Blob";
    case StorageClass::null:
      return "Null";
  }
  return "Null";
}

// ---- Row ----

int Row::size() const { return sqlite3_column_count(stmt_); }

StorageClass Row::storage_class(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return StorageClass::integer;
    case SQLITE_FLOAT:
      return StorageClass::real;
    case SQLITE_TEXT:
      return StorageClass::text;
    case SQLITE_BLOB:
      return StorageClass::blob;
    default:
      return StorageClass::null;
  }
}

std::string_view Row::name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n ? std::string_view(n) : std::string_view();
}

// Reading a text value in column 0, named id, as an integer gives "column 0 (`id`) holds Text, not
// Integer".
SqlError Row::mismatch(int index, StorageClass wanted) const {
  return SqlError{0, "column " + std::to_string(index) + " (`" + std::string(name(index)) + "`) holds " +
                         std::string(storage_class_name(storage_class(index))) + ", not " +
                         std::string(storage_class_name(wanted))};
}

SqlError Row::out_of_range(int index) const {
  return SqlError{0, "no column " + std::to_string(index) + ": the row has " + std::to_string(size()) + " columns"};
}

SqlResult<std::int64_t> ColumnReader<std::int64_t>::read(const Row& r, int i) {
  if (r.storage_class(i) != StorageClass::integer) return std::unexpected(r.mismatch(i, StorageClass::integer));
  return static_cast<std::int64_t>(sqlite3_column_int64(r.handle(), i));
}

// An integer value is refused too, although SQLite would convert it.
SqlResult<double> ColumnReader<double>::read(const Row& r, int i) {
  if (r.storage_class(i) != StorageClass::real) return std::unexpected(r.mismatch(i, StorageClass::real));
  return sqlite3_column_double(r.handle(), i);
}

SqlResult<std::string> ColumnReader<std::string>::read(const Row& r, int i) {
  if (r.storage_class(i) != StorageClass::text) return std::unexpected(r.mismatch(i, StorageClass::text));
  // The text is fetched before its byte count, so the count belongs to the UTF-8 form. Building
  // from the count keeps embedded zero bytes.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(r.handle(), i));
  const int n = sqlite3_column_bytes(r.handle(), i);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

SqlResult<bool> ColumnReader<bool>::read(const Row& r, int i) {
  if (r.storage_class(i) != StorageClass::integer) return std::unexpected(r.mismatch(i, StorageClass::integer));
  return sqlite3_column_int64(r.handle(), i) != 0;
}

SqlResult<std::vector<unsigned char>> ColumnReader<std::vector<unsigned char>>::read(const Row& r, int i) {
  if (r.storage_class(i) != StorageClass::blob) return std::unexpected(r.mismatch(i, StorageClass::blob));
  // SQLite answers a null pointer for a zero-length blob; with n at 0 the range is empty and so is
  // the vector.
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(r.handle(), i));
  const int n = sqlite3_column_bytes(r.handle(), i);
  return std::vector<unsigned char>(p, p + n);
}

// ---- Statement ----

SqlError Statement::last_error() const {
  return SqlError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

SqlStatus Statement::bind(Params params) {
  sqlite3_stmt* s = stmt_.get();
  // The result is ignored because reset repeats the failure of the previous run, which has already
  // been reported. Binding to a statement that is still stepping would be refused.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  // This is the highest parameter number, so a text using ?1 twice and ?2 once takes two values.
  const int wanted = sqlite3_bind_parameter_count(s);
  if (static_cast<int>(params.size()) != wanted)
    return std::unexpected(SqlError{SQLITE_RANGE, "the statement takes " + std::to_string(wanted) +
                                                      " parameters, " + std::to_string(params.size()) + " given"});
  int index = 1;
  for (const Param& p : params) {
    if (p.bind(s, index) != SQLITE_OK) return std::unexpected(last_error());
    ++index;
  }
  return {};
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is copied before the reset. Without the reset a failed cached statement could still
  // count as busy, and could hold its locks.
  SqlError e = last_error();
  sqlite3_reset(stmt_.get());
  return std::unexpected(std::move(e));
}

SqlStatus Statement::reset() {
  if (sqlite3_reset(stmt_.get()) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

SqlResult<std::int64_t> Statement::execute(Params params) {
  if (auto b = bind(params); !b) return std::unexpected(std::move(b.error()));
  // Rows the statement produces, as with RETURNING, are stepped over and dropped.
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  const std::int64_t changed = sqlite3_changes64(db_);
  sqlite3_reset(stmt_.get());
  return changed;
}

// ---- Connection ----

SqlResult<Connection> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails; it supplies the message and must
  // still be closed. Closing a null one does nothing.
  if (rc != SQLITE_OK) {
    SqlError e{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    if (db) e.code = sqlite3_extended_errcode(db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Connection(db);
}

// The old connection is closed before the new handle comes in. The trace function sits on the
// heap, so the address SQLite holds for it survives the move, and the emptied source closes
// nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    trace_ = std::move(other.trace_);
    cache_ = std::move(other.cache_);
    memo_ = std::move(other.memo_);
  }
  return *this;
}

void Connection::close() {
  // Cached statements are finalised first so that they don't keep the handle alive; the trace
  // function goes after the handle that points to it. A second call finds nothing to do.
  cache_.clear();
  if (db_) {
    // close_v2 rolls back an open transaction; a statement still alive keeps the handle until finalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  trace_.reset();
  memo_.reset();
}

SqlError Connection::last_error() const {
  if (!db_) return SqlError{SQLITE_MISUSE, "the connection is closed"};
  return SqlError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

SqlStatus Connection::execute_batch(std::string_view sql) {
  if (!db_) return std::unexpected(last_error());
  // sqlite3_exec needs a terminated string, which a view doesn't promise.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqlError e{sqlite3_extended_errcode(db_), message ? message : sqlite3_errmsg(db_)};
    sqlite3_free(message);
    return std::unexpected(std::move(e));
  }
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return std::unexpected(last_error());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK)
    return std::unexpected(last_error());
  // Ownership is taken before the checks, so each early return below finalises the statement.
  // Empty or comment-only text prepares without error but yields null.
  Statement s(db_, stmt);
  if (!stmt) return std::unexpected(SqlError{SQLITE_MISUSE, "the statement text holds no statement"});
  // "SELECT 1; " passes, since only spaces and semicolons follow; "SELECT 1; SELECT 2" is refused
  // at the second S.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';')
      return std::unexpected(SqlError{SQLITE_MISUSE, "the statement text holds more than one statement"});
  }
  return s;
}

SqlResult<std::int64_t> Connection::execute(std::string_view sql, Params params) {
  return with_statement(sql, [&](Statement& s) { return s.execute(params); });
}

// The key is the exact text, so a difference in spacing makes a second entry. Map entries don't
// move when others are added, so the returned pointer stays good while a row mapper runs other
// SQL.
SqlResult<Statement*> Connection::cached_statement(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    auto prepared = prepare(sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    it = cache_.emplace(std::string(sql), std::move(*prepared)).first;
  }
  // Reusing a statement in mid-step would reset the outer query's loop; null tells with_statement
  // to prepare a separate one.
  if (sqlite3_stmt_busy(it->second.handle())) return nullptr;
  return &it->second;
}

// Created on first use and attached only if the connection is open; close drops it.
RowMemo& Connection::memo() {
  if (!memo_) {
    memo_ = std::make_shared<RowMemo>();
    if (db_) memo_->attach(db_);
  }
  return *memo_;
}

// Also turns false when SQLite itself ends the transaction, which is why transact asks again
// before rolling back.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

// Unlike changes, this runs from the opening of the connection and includes rows changed by
// triggers.
std::int64_t Connection::total_changes() const { return db_ ? sqlite3_total_changes64(db_) : 0; }

// The context is the function registered by set_trace. The text is the unexpanded SQL, with ?1 in
// place of the bound value.
int Connection::on_trace(unsigned type, void* ctx, void*, void* sql) {
  if (type == SQLITE_TRACE_STMT && ctx && sql) {
    const auto* text = static_cast<const char*>(sql);
    (*static_cast<std::function<void(std::string_view)>*>(ctx))(text);
  }
  return 0;
}

void Connection::set_trace(std::function<void(std::string_view)> trace) {
  if (!db_) return;
  if (!trace) {
    // Tracing is switched off before the function is freed, so SQLite never holds a dangling
    // context.
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    trace_.reset();
    return;
  }
  trace_ = std::make_unique<std::function<void(std::string_view)>>(std::move(trace));
  sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &Connection::on_trace, trace_.get());
}

}  // namespace nolvex::db
