// DbState, the storage-operation pattern and the account-id rule.
#include "db/database.hpp"
#include "db/state.hpp"
#include "db_test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nolvex::db {
namespace {

using namespace testing;

// A small operation in the shape every storage operation takes.
Result<std::int64_t> put_setting_row(Connection& c, std::string_view account_id,
                                                         std::string_view value) {
  // The check comes before any SQL, so a refused id never reaches the table. The error is moved
  // out of the holder into the result, which ends the operation.
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  return sql_result(c.execute("INSERT INTO settings (account_id, key, value) VALUES (?1, 'k', ?2) "
                              "ON CONFLICT (account_id, key) DO UPDATE SET value = excluded.value",
                              {account_id, value}));
}

// The account check sits inside the row function here, so it runs under with_db's lock rather than
// before it.
Result<std::int64_t> put_setting(DbState& db, std::string_view account_id, std::string_view value) {
  return with_db(db, [&](Connection& c) { return put_setting_row(c, account_id, value); });
}

// The lambda has no id check of its own: with_account makes it and hands the connection over only
// for an accepted id.
Result<std::int64_t> count_settings(DbState& db, std::string_view account_id) {
  return with_account(db, account_id, [&](Connection& c) {
    return sql_result(c.query_value<std::int64_t>("SELECT COUNT(*) FROM settings WHERE account_id = ?1", {account_id}));
  });
}

TEST(DbState, AccountIdRuleRefusesBlankIdsAndKeepsOthersUntrimmed) {
  TempDir dir;
  DbState db(*open_database(dir / "nolvex.sqlite3"));
  // The last entry holds two non-ASCII spaces, so blank means more than ASCII whitespace.
  for (const char* blank : {"", " ", "\t\n", "\u3000\u00a0"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(put_setting(db, blank, "{}").error(), "account_id_required");
    EXPECT_EQ(count_settings(db, blank).error(), "account_id_required");
  }
  ASSERT_TRUE(put_setting(db, "a1", "1"));
  ASSERT_TRUE(put_setting(db, " a1", "2"));
  EXPECT_EQ(count_settings(db, "a1"), 1);
  EXPECT_EQ(count_settings(db, " a1"), 1);
  // This count has no account filter. Two rows show that "a1" and " a1" are stored apart and that
  // none of the blank-id writes landed.
  auto stored = db.with([](Connection& c) {
    return sql_result(c.query_value<std::int64_t>("SELECT COUNT(*) FROM settings"));
  });
  EXPECT_EQ(stored, 2);
}

TEST(DbState, OperationEndingAbnormallyPoisonsEveryLaterOperation) {
  TempDir dir;
  DbState db(*open_database(dir / "nolvex.sqlite3"));
  ASSERT_TRUE(put_setting(db, "a1", "1"));
  EXPECT_THROW((void)with_db(db,
                             [](Connection& c) -> Result<int> {
                               (void)c.execute("UPDATE settings SET value = 'half'");
                               // The update has already run when this is thrown, so the operation
                               // stops halfway. The exception still reaches the caller through
                               // with_db.
                               throw std::runtime_error("fault inside");
                             }),
               std::runtime_error);
  // An error text is an ordinary answer; only the exception poisons.
  bool ran = false;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(put_setting(db, "a1", "2").error(), "poisoned lock: another task failed inside");
    // A blank id would normally give account_id_required, so this answer shows that the lock is
    // examined before the id.
    EXPECT_EQ(count_settings(db, "").error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(with_db(db, [&](Connection&) -> Result<int> {
                ran = true;
                return 1;
              }).error(),
              "poisoned lock: another task failed inside");
  }
  // A poisoned state answers without calling the operation at all.
  EXPECT_FALSE(ran);
}

TEST(DbState, ErrorTextsDoNotPoison) {
  TempDir dir;
  DbState db(*open_database(dir / "nolvex.sqlite3"));
  // The failed statement comes back as an error value, not an exception, so the write that follows
  // still succeeds.
  auto missing = with_db(db, [](Connection& c) {
    return sql_result(c.query_value<std::int64_t>("SELECT COUNT(*) FROM no_such_table"));
  });
  EXPECT_EQ(missing.error(), "no such table: no_such_table");
  EXPECT_TRUE(put_setting(db, "a1", "1"));
  EXPECT_FALSE(db.poisoned());
}

}  // namespace
}  // namespace nolvex::db
