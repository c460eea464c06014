// A thin wrapper over one SQLite connection: open, statement batches, prepared statements with positional
// parameters (?1, ?2, ...), single-row and many-row queries, typed column reads and transactions.
//
// Every call answers std::expected<_, SqlError>; sql_result() / sql_error() turn it into the storage layer's
// Error. Statements run through query_* and execute(sql, ...) are prepared once per connection and kept by
// their SQL text. Column reads are strict: a column is read only as the storage class its value has
// (an integer column is not read as text, a null is read only into std::optional), so a damaged or
// unexpected row fails loudly instead of being converted.
//
//   auto n = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM wb_words WHERE account_id = ?1", {account_id});
//   auto rows = conn.query_rows("SELECT id, cefr FROM wb_words WHERE english_key = ?1", {key},
//       [](const Row& r) { return r.get_all<std::string, std::optional<std::string>>(); });
//
// Parameters bind by position: the n-th value of the list is ?n. Text parameters are copied by SQLite when
// bound, so temporaries are fine.
#pragma once

#include "db/error.hpp"

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace nolvex::db {

// The failure of a statement: SQLite's extended result code (0 for failures of the wrapper itself, such as
// a missing row or a mismatched column) and the message text.
struct SqlError {
  int code = 0;
  std::string message;
};

inline constexpr const char* kNoRowsText = "Query returned no rows";

template <class T>
using SqlResult = std::expected<T, SqlError>;
using SqlStatus = std::expected<void, SqlError>;

// The message text of an engine or row-read failure, as storage operations pass it on.
std::string sql_error_text(const SqlError& error);

// A SqlResult with its error turned into the storage layer's, for returning from a storage operation.
template <class T>
Result<T> sql_result(SqlResult<T>&& r) {
  if (!r) return std::unexpected(sql_error(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// One bound value. Text is viewed, not owned: SQLite copies it when it binds.
class Param {
 public:
  Param(std::nullptr_t) : kind_(Kind::null) {}
  Param(std::nullopt_t) : kind_(Kind::null) {}
  Param(bool b) : kind_(Kind::integer), integer_(b ? 1 : 0) {}
  Param(int n) : kind_(Kind::integer), integer_(n) {}
  Param(long n) : kind_(Kind::integer), integer_(n) {}
  Param(long long n) : kind_(Kind::integer), integer_(n) {}
  Param(double x) : kind_(Kind::real), real_(x) {}
  Param(std::string_view s) : kind_(Kind::text), text_(s) {}
  Param(const std::string& s) : kind_(Kind::text), text_(s) {}
  Param(const char* s) : kind_(Kind::text), text_(s) {}
  template <class T>
  Param(const std::optional<T>& v) : Param(v ? Param(*v) : Param(nullptr)) {}

  int bind(sqlite3_stmt* stmt, int index) const;

 private:
  enum class Kind { null, integer, real, text };
  Kind kind_;
  std::int64_t integer_ = 0;
  double real_ = 0;
  std::string_view text_;
};

using Params = std::initializer_list<Param>;

enum class StorageClass { integer, real, text, blob, null };
std::string_view storage_class_name(StorageClass c);  // "Integer", "Real", "Text", "Blob", "Null"

class Row;

// How a C++ type is read from a column. Specialised below for the supported types.
template <class T>
struct ColumnReader;

// A view of the current row of a stepped statement; valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int size() const;
  StorageClass storage_class(int index) const;
  std::string_view name(int index) const;

  template <class T>
  SqlResult<T> get(int index) const {
    if (index < 0 || index >= size()) return std::unexpected(out_of_range(index));
    return ColumnReader<T>::read(*this, index);
  }

  // Columns 0, 1, ... read as the given types.
  template <class... T>
  SqlResult<std::tuple<T...>> get_all() const {
    return get_all_impl<T...>(std::index_sequence_for<T...>{});
  }

  // The error for a column whose storage class is not the one a read wants.
  SqlError mismatch(int index, StorageClass wanted) const;
  SqlError out_of_range(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  template <class... T, std::size_t... I>
  SqlResult<std::tuple<T...>> get_all_impl(std::index_sequence<I...>) const {
    std::tuple<SqlResult<T>...> parts{get<T>(static_cast<int>(I))...};
    std::optional<SqlError> first;
    (void)((std::get<I>(parts) ? true : (first = std::get<I>(parts).error(), false)) && ...);
    if (first) return std::unexpected(std::move(*first));
    return std::tuple<T...>{std::move(*std::get<I>(parts))...};
  }

  sqlite3_stmt* stmt_;
};

template <>
struct ColumnReader<std::int64_t> {
  static SqlResult<std::int64_t> read(const Row& r, int i);
};
template <>
struct ColumnReader<double> {
  static SqlResult<double> read(const Row& r, int i);
};
template <>
struct ColumnReader<std::string> {
  static SqlResult<std::string> read(const Row& r, int i);
};
// An integer column; any value but 0 is true.
template <>
struct ColumnReader<bool> {
  static SqlResult<bool> read(const Row& r, int i);
};
template <>
struct ColumnReader<std::vector<unsigned char>> {
  static SqlResult<std::vector<unsigned char>> read(const Row& r, int i);
};
template <class T>
struct ColumnReader<std::optional<T>> {
  static SqlResult<std::optional<T>> read(const Row& r, int i) {
    if (r.storage_class(i) == StorageClass::null) return std::optional<T>{};
    auto v = ColumnReader<T>::read(r, i);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>{std::move(*v)};
  }
};

class Connection;
class RowMemo;

// The value type a row mapper answers: F is called as map(const Row&) -> SqlResult<T>.
template <class F>
using MappedType = typename std::invoke_result_t<F&, const Row&>::value_type;

// A prepared statement. Finalised when dropped.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Resets the statement and binds the list to ?1, ?2, ...
  SqlStatus bind(Params params);
  // One step: true when a row is ready (read it with row()), false when done.
  SqlResult<bool> step();
  Row row() const { return Row(stmt_.get()); }
  SqlStatus reset();

  // Binds, runs to the end and answers the number of rows changed.
  SqlResult<std::int64_t> execute(Params params = {});

  // Binds, steps through every row and maps each with map(const Row&) -> SqlResult<T>.
  template <class F>
  auto query_rows(Params params, F&& map) -> SqlResult<std::vector<MappedType<F>>> {
    using T = MappedType<F>;
    if (auto b = bind(params); !b) return std::unexpected(std::move(b.error()));
    std::vector<T> out;
    for (;;) {
      auto more = step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto item = map(row());
      if (!item) {
        (void)reset();
        return std::unexpected(std::move(item.error()));
      }
      out.push_back(std::move(*item));
    }
    (void)reset();
    return out;
  }

  // The first row mapped, or none when the query finds no row.
  template <class F>
  auto query_optional(Params params, F&& map) -> SqlResult<std::optional<MappedType<F>>> {
    using T = MappedType<F>;
    if (auto b = bind(params); !b) return std::unexpected(std::move(b.error()));
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      (void)reset();
      return std::optional<T>{};
    }
    auto item = map(row());
    (void)reset();
    if (!item) return std::unexpected(std::move(item.error()));
    return std::optional<T>{std::move(*item)};
  }

  // The first row mapped; no row fails with "Query returned no rows".
  template <class F>
  auto query_row(Params params, F&& map) -> SqlResult<MappedType<F>> {
    auto r = query_optional(params, std::forward<F>(map));
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return std::unexpected(SqlError{0, kNoRowsText});
    return std::move(**r);
  }

  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  friend class Connection;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqlError last_error() const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Connection {
 public:
  // Read-write, created when missing, URI names allowed, no SQLite connection mutex (the owner serialises
  // every use), extended result codes on, busy time-out of 5,000 ms.
  static SqlResult<Connection> open(const std::string& path);

  Connection() = default;
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        trace_(std::move(other.trace_)),
        cache_(std::move(other.cache_)),
        memo_(std::move(other.memo_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Closes the connection; an open transaction is discarded.
  void close();
  bool is_open() const { return db_ != nullptr; }

  // Runs a text of statements separated by semicolons, in order; the first failure ends it, and the
  // statements before it stay done.
  SqlStatus execute_batch(std::string_view sql);

  // Prepares exactly one statement, owned by the caller.
  SqlResult<Statement> prepare(std::string_view sql);

  // Runs use(Statement&) with the connection's cached statement for the text, prepared at first use. A
  // statement still stepping (its text used again from inside a row mapper) is left alone and a fresh one
  // used instead.
  template <class Use>
  auto with_statement(std::string_view sql, Use&& use) -> std::invoke_result_t<Use&, Statement&> {
    using R = std::invoke_result_t<Use&, Statement&>;
    auto cached = cached_statement(sql);
    if (!cached) return R(std::unexpect, std::move(cached.error()));
    if (*cached) return use(**cached);
    auto fresh = prepare(sql);
    if (!fresh) return R(std::unexpect, std::move(fresh.error()));
    return use(*fresh);
  }

  // One statement, run to the end; answers the number of rows changed.
  SqlResult<std::int64_t> execute(std::string_view sql, Params params = {});

  template <class F>
  auto query_rows(std::string_view sql, Params params, F&& map) {
    return with_statement(sql, [&](Statement& s) { return s.query_rows(params, std::forward<F>(map)); });
  }

  template <class F>
  auto query_optional(std::string_view sql, Params params, F&& map) {
    return with_statement(sql, [&](Statement& s) { return s.query_optional(params, std::forward<F>(map)); });
  }

  template <class F>
  auto query_row(std::string_view sql, Params params, F&& map) {
    return with_statement(sql, [&](Statement& s) { return s.query_row(params, std::forward<F>(map)); });
  }

  // The first column of the one row a query answers.
  template <class T>
  SqlResult<T> query_value(std::string_view sql, Params params = {}) {
    return query_row(sql, params, [](const Row& r) { return r.get<T>(0); });
  }

  bool in_transaction() const;
  std::int64_t changes() const;
  std::int64_t total_changes() const;

  // Called with the text of every statement as it starts (statements inside triggers included); an empty
  // function switches tracing off.
  void set_trace(std::function<void(std::string_view)> trace);

  SqlError last_error() const;
  sqlite3* handle() const { return db_; }

  // What the connection keeps of its rows' documents between calls (row_memo.hpp); watches row changes from
  // its first use on.
  RowMemo& memo();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static int on_trace(unsigned type, void* ctx, void* stmt, void* sql);
  // The cached statement for the text, or null when it is in use.
  SqlResult<Statement*> cached_statement(std::string_view sql);

  sqlite3* db_ = nullptr;
  std::unique_ptr<std::function<void(std::string_view)>> trace_;
  std::map<std::string, Statement, std::less<>> cache_;
  std::shared_ptr<RowMemo> memo_;
};

// Runs body(Connection&) -> Result<T> in one transaction: BEGIN, the body, COMMIT. An error of the body, a
// failed COMMIT or an exception rolls back, so nothing of a failed body stays. Inside a transaction already
// open the body runs under a savepoint instead: its failure undoes only its own work and the outer owner goes
// on; its success joins the outer transaction, which still decides whether anything is kept.
template <class F>
auto transact(Connection& conn, F&& body) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  const bool nested = conn.in_transaction();
  const char* begin = nested ? "SAVEPOINT nested_body" : "BEGIN";
  const char* end = nested ? "RELEASE nested_body" : "COMMIT";
  if (auto begun = conn.execute_batch(begin); !begun) return R(std::unexpect, sql_error(begun.error()));
  // A statement that ends the whole transaction (a trigger's ROLLBACK, a full disk) takes the savepoint with
  // it; there is then nothing left to undo.
  auto roll_back = [&conn, nested] {
    if (conn.in_transaction())
      (void)conn.execute_batch(nested ? "ROLLBACK TO nested_body; RELEASE nested_body" : "ROLLBACK");
  };
  std::optional<R> result;
  try {
    result.emplace(body(conn));
  } catch (...) {
    roll_back();
    throw;
  }
  if (!*result) {
    roll_back();
    return std::move(*result);
  }
  if (auto ended = conn.execute_batch(end); !ended) {
    roll_back();
    return R(std::unexpect, sql_error(ended.error()));
  }
  return std::move(*result);
}

}  // namespace nolvex::db
