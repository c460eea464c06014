// The connection wrapper: parameters, strict typed reads, single-row reads, batches and transactions.
#include "db/connection.hpp"
#include "db_test_support.hpp"

#include <gtest/gtest.h>

namespace nolvex::db {
namespace {

using namespace testing;

// Each test starts from a new database file with one row that holds every SQLite storage class
// once. The value 7 in column i is part of many expected results below.
class DbConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Column n has no declared type, so it has no affinity and keeps whatever kind of value is put
    // in it.
    conn_ = raw(dir_ / "t.sqlite3");
    run_sql(conn_, "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n);"
                   "INSERT INTO t VALUES (7, 2.5, 'text', x'0102', NULL);");
  }
  // The order of these two matters: members are destroyed in reverse, so the connection goes while
  // its folder object still exists.
  TempDir dir_;
  Connection conn_;
};

TEST_F(DbConnection, ColumnsAreReadOnlyAsTheStorageClassTheyHold) {
  // One call reads six columns as six types. Column i is selected twice so that the same integer
  // can be read both as a number and as a bool.
  auto ok = conn_.query_row("SELECT i, r, s, b, n, i FROM t", {}, [](const Row& r) {
    return r.get_all<std::int64_t, double, std::string, std::vector<unsigned char>, std::optional<std::string>,
                     bool>();
  });
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(std::get<0>(*ok), 7);
  EXPECT_EQ(std::get<1>(*ok), 2.5);
  EXPECT_EQ(std::get<2>(*ok), "text");
  EXPECT_EQ(std::get<3>(*ok), (std::vector<unsigned char>{1, 2}));
  EXPECT_EQ(std::get<4>(*ok), std::nullopt);
  // The stored integer is 7, not 1: a bool is true for a nonzero value.
  EXPECT_TRUE(std::get<5>(*ok));

  struct Case {
    const char* column;
    std::function<SqlResult<int>(const Row&)> read;
    const char* error;
  };
  // The tag is passed only for its type. The reader built from it tries column 0 as that type and
  // gives a plain 0 on success, so that readers of different types fit the one signature in Case.
  auto as = [](auto tag) {
    using T = decltype(tag);
    return [](const Row& r) -> SqlResult<int> {
      auto v = r.get<T>(0);
      if (!v) return std::unexpected(v.error());
      return 0;
    };
  };
  // SQLite itself would convert most of these silently, for example 7 to 7.0. The wrapper refuses
  // instead and names the column, what it holds and what was asked for. Asking for a bool asks for
  // an Integer, and an optional lets in Null but no other class.
  const Case cases[] = {
      {"i", as(std::string{}), "column 0 (`i`) holds Integer, not Text"},
      {"s", as(std::int64_t{}), "column 0 (`s`) holds Text, not Integer"},
      {"i", as(double{}), "column 0 (`i`) holds Integer, not Real"},
      {"r", as(std::int64_t{}), "column 0 (`r`) holds Real, not Integer"},
      {"s", as(bool{}), "column 0 (`s`) holds Text, not Integer"},
      {"n", as(std::string{}), "column 0 (`n`) holds Null, not Text"},
      {"b", as(std::optional<std::string>{}), "column 0 (`b`) holds Blob, not Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // The error comes from the row reader, so this also checks that query_row hands a reader's
    // failure back unchanged.
    auto r = conn_.query_row(std::string("SELECT ") + c.column + " FROM t", {}, c.read);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(sql_error_text(r.error()), c.error);
  }
  // Columns count from 0, so index 1 is past the end of a one-column row. SQLite leaves such a
  // read undefined, which is why the wrapper has to check the index itself.
  auto beyond = conn_.query_row("SELECT i FROM t", {}, [](const Row& r) { return r.get<std::int64_t>(1); });
  EXPECT_EQ(beyond.error().message, "no column 1: the row has 1 columns");
}

TEST_F(DbConnection, SingleRowReadsFailWithTheNoRowsText) {
  // No row has i = 8. query_value treats that as a failure, while query_optional below succeeds
  // with an empty optional; only the second can tell "no such row" from a real error.
  auto none = conn_.query_value<std::int64_t>("SELECT i FROM t WHERE i = ?1", {8});
  ASSERT_FALSE(none);
  EXPECT_EQ(sql_error_text(none.error()), "Query returned no rows");
  auto maybe = conn_.query_optional("SELECT i FROM t WHERE i = ?1", {8},
                                    [](const Row& r) { return r.get<std::int64_t>(0); });
  ASSERT_TRUE(maybe);
  EXPECT_FALSE(maybe->has_value());
  EXPECT_EQ(conn_.query_value<std::int64_t>("SELECT i FROM t WHERE i = ?1", {7}), 7);
}

TEST_F(DbConnection, ParametersBindByPositionAndKeepTheirKind) {
  const std::string empty;
  const std::optional<std::string> none;
  const std::optional<std::int64_t> rank = 5;
  // The placeholders are out of order on purpose: the list gives ?1 first, which is column s, then
  // ?2 for i and ?3 for r. The first value is a default string_view, whose data pointer is null;
  // bound carelessly, it would be stored as NULL instead of an empty text.
  ASSERT_TRUE(conn_.execute("INSERT INTO t (i, r, s, b, n) VALUES (?2, ?3, ?1, ?4, ?5)",
                            {std::string_view(), std::int64_t{9}, 1.0, none, rank}));
  // A bool is stored as an integer. The columns not named here stay NULL, which gives the second
  // row its three nulls.
  ASSERT_TRUE(conn_.execute("INSERT INTO t (i, s) VALUES (?1, ?2)", {true, empty}));
  // The types are joined in the order i, r, s, b, n, and rowid > 1 leaves out the fixture's row.
  // In the first row the empty optional in b reads as null and the 5 in n as integer.
  auto rows = conn_.query_rows("SELECT typeof(i) || typeof(r) || typeof(s) || typeof(b) || typeof(n) FROM t "
                               "WHERE rowid > 1 ORDER BY rowid",
                               {}, [](const Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(rows);
  // An empty text stays text, not null.
  EXPECT_EQ(*rows, (std::vector<std::string>{"integerrealtextnullinteger", "integernulltextnullnull"}));
  // Text that looks like SQL stays a value.
  const char* hostile = "x'); DROP TABLE t; --";
  // The insert and the lookup both bind the text, and finding it again proves that the table is
  // still there.
  ASSERT_TRUE(conn_.execute("INSERT INTO t (s) VALUES (?1)", {hostile}));
  EXPECT_EQ(conn_.query_value<std::string>("SELECT s FROM t WHERE s = ?1", {hostile}), hostile);

  // A count that does not match is refused. SQLite alone reads an unbound parameter as NULL, so a
  // forgotten value would otherwise pass unnoticed.
  auto wrong = conn_.execute("INSERT INTO t (i) VALUES (?1)", {1, 2});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "the statement takes 1 parameters, 2 given");
  // SQLite's prepare compiles the first statement and merely reports where the rest begins, so
  // without this refusal the second SELECT would be dropped in silence.
  auto two = conn_.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "the statement text holds more than one statement");
}

TEST_F(DbConnection, PreparedStatementRunsAgainWithNewParameters) {
  auto insert = conn_.prepare("INSERT INTO t (i) VALUES (?1)");
  ASSERT_TRUE(insert);
  // execute returns the number of rows changed. Each pass has to reset the statement and replace
  // the last value, or the sum below would not come out.
  for (int i = 100; i < 105; ++i) ASSERT_EQ(insert->execute({i}), 1);
  // 100 + 101 + 102 + 103 + 104 = 510; the condition keeps out the fixture's 7.
  EXPECT_EQ(conn_.query_value<std::int64_t>("SELECT SUM(i) FROM t WHERE i >= 100"), 510);
}

TEST_F(DbConnection, BatchStopsAtTheFirstFailureKeepingWhatRanBefore) {
  // A batch opens no transaction of its own. The first insert stays, the second statement fails,
  // and the third is never reached.
  auto r = conn_.execute_batch(
      "INSERT INTO t (i) VALUES (1); INSERT INTO missing VALUES (2); INSERT INTO t (i) VALUES (3);");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no such table: missing");
  EXPECT_EQ(r.error().code, SQLITE_ERROR);
  // The fixture's row and the batch's first insert.
  EXPECT_EQ(conn_.query_value<std::int64_t>("SELECT COUNT(*) FROM t"), 2);
}

TEST_F(DbConnection, TransactKeepsABodyWholeOrNotAtAll) {
  // value() throws if the query itself fails, so a broken read cannot pass for a count.
  auto count = [&] { return conn_.query_value<std::int64_t>("SELECT COUNT(*) FROM t").value(); };
  auto remove_all = [](Connection& c) { return sql_result(c.execute("DELETE FROM t")); };

  // A failing body, a body that throws and a commit the engine refuses all leave the rows as they were.
  auto failed = transact(conn_, [&](Connection& c) -> Result<int> {
    if (auto r = remove_all(c); !r) return std::unexpected(r.error());
    return std::unexpected(Error(ErrorCode::word_not_found));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::word_not_found);
  EXPECT_THROW((void)transact(conn_, [&](Connection& c) -> Status {
                 (void)remove_all(c);
                 // An exception must roll back as an error does and then travel on to the caller.
                 throw std::runtime_error("inside");
               }),
               std::runtime_error);
  run_sql(conn_, "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                 "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
                 "PRAGMA foreign_keys = ON;");
  // Every statement in this body succeeds; parent 1 does not exist, so it is the commit that
  // fails.
  auto refused = transact(conn_, [&](Connection& c) -> Result<std::int64_t> {
    if (auto r = remove_all(c); !r) return r;
    return sql_result(c.execute("INSERT INTO child VALUES (1)"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "FOREIGN KEY constraint failed");
  // SQLite keeps a transaction open when a deferred key makes its COMMIT fail, so transact has to
  // roll back explicitly. Otherwise the connection would be stuck inside it.
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(count(), 1);

  // Inside an open transaction the body joins it; the owner's rollback takes its work back too.
  run_sql(conn_, "BEGIN");
  ASSERT_TRUE(transact(conn_, remove_all));
  // The joined body succeeded but must not commit, since the transaction belongs to the BEGIN
  // above.
  EXPECT_TRUE(conn_.in_transaction());
  run_sql(conn_, "ROLLBACK");
  EXPECT_EQ(count(), 1);

  // The same body with no transaction open: now transact owns it and commits, so the rows are gone
  // for good.
  ASSERT_TRUE(transact(conn_, remove_all));
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(count(), 0);
}

TEST_F(DbConnection, ANestedBodyThatFailsUndoesOnlyItsOwnWork) {
  auto values = [&] {
    return conn_.query_rows("SELECT i FROM t ORDER BY i", {}, [](const Row& r) { return r.get<std::int64_t>(0); })
        .value();
  };
  auto insert = [](Connection& c, int i) { return sql_result(c.execute("INSERT INTO t (i) VALUES (?1)", {i})); };

  // Five inserts at three depths. 1 and 4 belong to bodies that succeed; 2, 3 and 5 to bodies that
  // fail or throw. With the fixture's 7 the table ends as 1, 4, 7.
  auto outer = transact(conn_, [&](Connection& c) -> Status {
    if (auto r = insert(c, 1); !r) return std::unexpected(r.error());
    // Fails after writing: its row goes, the outer row stays and the outer body goes on.
    auto failed = transact(c, [&](Connection& inner) -> Status {
      if (auto r = insert(inner, 2); !r) return std::unexpected(r.error());
      return std::unexpected(Error(ErrorCode::word_not_found));
    });
    EXPECT_FALSE(failed);
    // The inner failure may undo only back to where the inner body began; the outer transaction
    // has to be still open.
    EXPECT_TRUE(c.in_transaction());
    // Throws after writing: the same, and the exception passes through.
    EXPECT_THROW((void)transact(c, [&](Connection& inner) -> Status {
                   (void)insert(inner, 3);
                   throw std::runtime_error("inside");
                 }),
                 std::runtime_error);
    // Succeeds, with a failing body nested inside it in turn.
    auto kept = transact(c, [&](Connection& inner) -> Status {
      if (auto r = insert(inner, 4); !r) return std::unexpected(r.error());
      // The failure two levels down is absorbed here, so the body in between still succeeds and
      // keeps its 4.
      EXPECT_FALSE(transact(inner, [&](Connection& deepest) -> Status {
        (void)insert(deepest, 5);
        return std::unexpected(Error(ErrorCode::word_not_found));
      }));
      return {};
    });
    EXPECT_TRUE(kept);
    return {};
  });
  ASSERT_TRUE(outer) << outer.error();
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(values(), (std::vector<std::int64_t>{1, 4, 7}));

  // A nested body that succeeded is still taken back when its owner fails.
  auto owner_fails = transact(conn_, [&](Connection& c) -> Status {
    // The insert of 8 succeeds at its own level, but nothing is final until the outermost body
    // commits.
    EXPECT_TRUE(transact(c, [&](Connection& inner) { return insert(inner, 8); }));
    return std::unexpected(Error(ErrorCode::word_not_found));
  });
  ASSERT_FALSE(owner_fails);
  EXPECT_EQ(values(), (std::vector<std::int64_t>{1, 4, 7}));

  // A statement that ends the whole transaction leaves nothing to roll back to; the connection stays usable.
  run_sql(conn_, "CREATE TRIGGER stop BEFORE INSERT ON t WHEN new.i = 9 BEGIN SELECT RAISE(ROLLBACK, 'stop'); END;");
  // The insert of 9 fires the trigger, whose RAISE(ROLLBACK) ends the whole transaction at once:
  // the 6 goes with it, and so does the point the nested body would return to.
  auto ended = transact(conn_, [&](Connection& c) -> Status {
    if (auto r = insert(c, 6); !r) return std::unexpected(r.error());
    auto inner = transact(c, [&](Connection& in) { return insert(in, 9); });
    EXPECT_FALSE(inner);
    // The transaction is already over while the outer body is still running.
    EXPECT_FALSE(c.in_transaction());
    return std::unexpected(inner.error());
  });
  ASSERT_FALSE(ended);
  // The trigger's message must survive both levels. A rollback tried with no transaction open
  // would fail with an error of its own, and that must not replace "stop".
  EXPECT_EQ(ended.error(), "stop");
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(values(), (std::vector<std::int64_t>{1, 4, 7}));
}

TEST_F(DbConnection, StatementsAreKeptPerTextAndAStatementInUseIsNotReset) {
  run_sql(conn_, "INSERT INTO t (i) VALUES (8), (9)");
  // Counts the statements SQLite still holds for this connection, by walking its own list, so a
  // cached one counts even when idle.
  auto live_statements = [&] {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn_.handle(), nullptr); s; s = sqlite3_next_stmt(conn_.handle(), s)) ++n;
    return n;
  };
  const char* sql = "SELECT i FROM t WHERE i IS NOT NULL ORDER BY i";
  // The same text used again from inside its own row mapper: the outer walk still sees every row.
  auto nested = conn_.query_rows(sql, {}, [&](const Row& r) -> SqlResult<std::int64_t> {
    // Were the statement in use handed out again, this inner run would reset the outer walk.
    auto inner = conn_.query_rows(sql, {}, [](const Row& x) { return x.get<std::int64_t>(0); });
    if (!inner) return std::unexpected(inner.error());
    auto v = r.get<std::int64_t>(0);
    if (!v) return v;
    // Each result carries both walks: the outer value times ten plus the inner row count, so 7
    // with three rows gives 73.
    return *v * 10 + static_cast<std::int64_t>(inner->size());
  });
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(*nested, (std::vector<std::int64_t>{73, 83, 93}));
  const int kept = live_statements();
  EXPECT_EQ(conn_.query_value<std::int64_t>("SELECT COUNT(*) FROM t"), 3);
  EXPECT_EQ(conn_.query_value<std::int64_t>("SELECT COUNT(*) FROM t"), 3);
  // Two runs of one new text add a single statement: the second run reused the first one's.
  EXPECT_EQ(live_statements(), kept + 1);
  // A cached statement holds no read lock between uses: another connection can write at once.
  Connection other = raw(dir_ / "t.sqlite3");
  EXPECT_TRUE(other.execute("DELETE FROM t WHERE i = 9"));
  // The cached count runs afresh and sees the other connection's delete, 3 - 1 = 2.
  EXPECT_EQ(conn_.query_value<std::int64_t>("SELECT COUNT(*) FROM t"), 2);
}

TEST_F(DbConnection, ConstraintFailuresCarryTheEngineMessageAndExtendedCode) {
  run_sql(conn_, "CREATE TABLE u (k TEXT PRIMARY KEY)");
  ASSERT_TRUE(conn_.execute("INSERT INTO u VALUES (?1)", {"a"}));
  auto dup = conn_.execute("INSERT INTO u VALUES (?1)", {"a"});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: u.k");
  // The message speaks of UNIQUE, and only the extended code says that the primary key was hit.
  // The plain result code would be SQLITE_CONSTRAINT for every kind of constraint.
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
}

}  // namespace
}  // namespace nolvex::db
