// The one-time copy of the earlier product's database file.
#include "db/database.hpp"
#include "db/legacy.hpp"
#include "db_test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nolvex::db {
namespace {

using namespace testing;

// Runs migrate_legacy_database on files in a temporary folder and checks when it copies, what
// modes the copy gets and what is on disk after a failed or killed copy. The copy is compared byte
// for byte with the legacy file before open_database touches it, because migrating changes the
// bytes. folder_entries sorts the names, since directory order is unspecified, and gives an empty
// list for a missing folder, so a single comparison also exposes a stray file.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DbLegacy, CopiesOnlyWhenTheNewFileIsMissingAndTheLegacyOneIsThere) {
  struct Case {
    const char* name;
    bool new_present;
    bool legacy_present;
  };
  const Case cases[] = {
      {"both present", true, true},
      {"only legacy", false, true},
      {"only new", true, false},
      {"neither", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path new_path = dir / "com.nolvex.desktop" / "nolvex.sqlite3";
    const fs::path legacy_path = dir / "com.varnesk.desktop" / "varnesk.sqlite3";
    if (c.legacy_present) {
      fs::create_directories(legacy_path.parent_path());
      write_fixture(legacy_path, 11);
      // Wider than the 0600 expected of the copy below, so a copy that merely took over the
      // source's mode would fail.
      fs::permissions(legacy_path, fs::perms(0644));
    }
    if (c.new_present) {
      fs::create_directories(new_path.parent_path());
      // Zero bytes, yet it counts as present: the expected outcome rests on the file existing, not
      // on it holding a database.
      std::ofstream(new_path) << "";
    }
    const std::string legacy_before = c.legacy_present ? file_bytes(legacy_path) : "";

    ASSERT_TRUE(migrate_legacy_database(new_path, legacy_path));

    if (c.legacy_present) {
      EXPECT_EQ(file_bytes(legacy_path), legacy_before) << "the legacy file stays";
    }
    if (c.new_present) {
      EXPECT_EQ(file_bytes(new_path), "");
    } else if (c.legacy_present) {
      EXPECT_EQ(file_bytes(new_path), legacy_before);
      EXPECT_EQ(mode_of(new_path), 0600u);
      EXPECT_EQ(mode_of(new_path.parent_path()), 0700u);
      EXPECT_EQ(folder_entries(new_path.parent_path()), std::vector<std::string>{"nolvex.sqlite3"});
      // The copy then goes its own version's way.
      auto conn = open_database(new_path);
      ASSERT_TRUE(conn) << conn.error();
      // The fixture was written as version 11, so 15 shows that the migration steps ran on the
      // copy, and the row at1 shows that they kept its data.
      EXPECT_EQ(count(*conn, "PRAGMA user_version"), 15);
      EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM attempts WHERE id = 'at1'"), 1);
      // Copied once: a second call leaves the migrated file alone.
      conn->close();
      const std::string migrated = file_bytes(new_path);
      ASSERT_TRUE(migrate_legacy_database(new_path, legacy_path));
      EXPECT_EQ(file_bytes(new_path), migrated);
    } else {
      // With nothing to copy, not even the folder may be made.
      EXPECT_FALSE(fs::exists(new_path.parent_path()));
    }
  }
}

TEST(DbLegacy, FailedCopyLeavesNoFileAtTheNewPath) {
  TempDir dir;
  const fs::path new_path = dir / "new" / "nolvex.sqlite3";
  const fs::path legacy_path = dir / "varnesk.sqlite3";
  fs::create_directories(legacy_path);  // opens, but reading it fails half-way into the copy
  auto r = migrate_legacy_database(new_path, legacy_path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  // Holds whether or not the folder was made, as folder_entries answers both cases with an empty
  // list.
  EXPECT_TRUE(folder_entries(new_path.parent_path()).empty());
}

TEST(DbLegacy, CopyKilledHalfWayLeavesNoFileAndTheNextStartCopiesAgain) {
  TempDir dir;
  const fs::path new_path = dir / "new" / "nolvex.sqlite3";
  const fs::path legacy_path = dir / "varnesk.sqlite3";
  write_fixture(legacy_path, 13);
  {
    auto c = raw(legacy_path);  // make the file comfortably larger than the write limit below
    // 2000 rows of 100 random bytes come to at least 200,000 bytes, about three times the 65,536
    // the child may write.
    run_sql(c, "CREATE TABLE filler (x);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "INSERT INTO filler SELECT randomblob(100) FROM n;");
  }
  const std::string legacy_bytes = file_bytes(legacy_path);
  ASSERT_GT(legacy_bytes.size(), 100000u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The size limit and the signal need a process of their own, or they would end the test run.
  if (child == 0) {
    // Writing past this size ends the process with SIGXFSZ in the middle of the copy.
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct rlimit small {65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)migrate_legacy_database(new_path, legacy_path);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Had the copy fitted within the limit, the child would have reached _exit(0) and this would
  // fail.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  // Only the final name is checked, since a killed process cannot clean up after itself.
  EXPECT_FALSE(fs::exists(new_path));

  ASSERT_TRUE(migrate_legacy_database(new_path, legacy_path));
  EXPECT_EQ(file_bytes(new_path), legacy_bytes);
  EXPECT_EQ(user_version(new_path), 13);
}

}  // namespace
}  // namespace nolvex::db
