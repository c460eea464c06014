// The application object without a window: routing of command calls, the path resolver, and the setup hook
// against real database files in a temporary folder.
#include "app/app_context.hpp"
#include "app/setup.hpp"
#include "call_capture.hpp"
#include "db/database.hpp"
#include "db/state.hpp"
#include "db_test_support.hpp"
#include "shell/app.hpp"
#include "shell/paths.hpp"
#include "worker/state.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace fs = std::filesystem;
using nolvex::db::testing::TempDir;
using nolvex::shell::App;
using nolvex::shell::PathResolver;
using nolvex::testing::CapturedReply;

// Builds the real context and moves it into a shared constant object, the form in which App takes
// it. Each test gets its own.
std::shared_ptr<const nolvex::shell::Context> setup_context() {
  auto ctx = nolvex::app::build_app_context(nullptr);
  EXPECT_TRUE(ctx.has_value());
  return std::make_shared<const nolvex::shell::Context>(std::move(*ctx));
}

struct SetupAnswer {
  bool ok;
  std::string text;
};

// Sends one command as the main window's local page. The answer is read straight after invoke
// without waiting, so the calls used with it must be answered before invoke returns, and exactly
// once: both a forgotten reply and a double one fail here.
SetupAnswer setup_call(App& app, const std::string& name) {
  auto reply = std::make_shared<CapturedReply>();
  app.invoke({name, nolvex::json::Value::object(), reply},
             {.window = "main", .webview = "main", .local = true, .url = "nolvex://localhost/"});
  EXPECT_EQ(reply->answer_count(), 1) << name;
  return {reply->ok(), reply->text()};
}

// Checks the order of decisions for a call: the access rules come first, then the application's
// handler, and a call nobody takes is answered by App itself.
TEST(ShellApp, RoutesCallsToPluginRefusalHandlerOrNotFound) {
  std::vector<std::string> seen;
  // Returning false means the handler does not know the command and must leave the reply alone, so
  // that App can answer "not found". Returning true means the handler has taken over the reply.
  App app(setup_context(), [&](App&, nolvex::commands::Call c) {
    seen.push_back(c.name);
    if (c.name != "known") return false;
    c.reply->resolve("{\"a\":1}");
    return true;
  });
  struct Case {
    const char* name;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"known", true, "{\"a\":1}"},
      {"nope", false, "Command nope not found"},
      {"", false, "Command  not found"},
      {"plugin:dialog|save", false, "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:nosuch|thing", false, "Command plugin:nosuch|thing not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto a = setup_call(app, c.name);
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.text, c.text) << c.name;
  }
  // Plugin names never reach the application's handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"known", "nope", ""}));

  // An App made without a handler answers an application command the same way as one whose handler
  // declines it.
  App without(setup_context());
  EXPECT_EQ(setup_call(without, "known").text, "Command known not found");
}

// The environment is passed in as a lookup function, so the cases can be tried without changing
// the variables of the test process.
TEST(ShellPaths, ConfigFolderFromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;
  };
  // A relative XDG_CONFIG_HOME is treated like an unset one. Both fall back to ".config" under
  // HOME, so "relative/config" with HOME "/home/u" gives "/home/u/.config".
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}}, "/x/config"},
      {{{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config"},
      {{{"HOME", "/home/u"}}, "/home/u/.config"},
  };
  for (const auto& c : cases) {
    // Returns a null pointer for an unset variable, as getenv does, which keeps "unset" apart from
    // "set but empty". The pointers lead into the case's own map and stay valid during the call.
    auto dir = nolvex::shell::user_config_dir([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, fs::path(c.expected));
  }
  // Without a usable HOME the password database names the home folder; the answer is never relative.
  auto fallback = nolvex::shell::user_config_dir([](const char* n) -> const char* {
    return std::string(n) == "HOME" ? "relative-home" : nullptr;
  });
  // A machine may have no usable entry for the user, in which case the function gives no answer.
  // The rule checked is that an answer, if there is one, is absolute.
  if (fallback) {
    EXPECT_TRUE(fallback->is_absolute());
  }

  PathResolver resolver("com.nolvex.desktop", [] { return fs::path("/cfg"); });
  EXPECT_EQ(resolver.app_data_dir(), fs::path("/cfg/com.nolvex.desktop"));
}

TEST(ShellSetup, LegacyPathIsTheSiblingFolder) {
  using nolvex::app::legacy_database_path;
  // The last component is exchanged and the parent kept: "/home/u/.config" stays, and the earlier
  // product's folder and file name follow it.
  EXPECT_EQ(legacy_database_path("/home/u/.config/com.nolvex.desktop"),
            fs::path("/home/u/.config/com.varnesk.desktop/varnesk.sqlite3"));
  // The root has no folder beside it, so there is no earlier path to look for.
  EXPECT_EQ(legacy_database_path("/"), std::nullopt);
  EXPECT_EQ(legacy_database_path(""), std::nullopt);
}

// One start in a temporary folder; the configuration folder lies inside it, as under a temporary HOME.
struct Start {
  // Declared before the App on purpose: members are destroyed in reverse order, so the App lets go
  // of its database before the folder is removed.
  TempDir tmp;
  App app{setup_context()};
  fs::path config() const { return tmp.path() / "config"; }
  fs::path db_path() const { return config() / "com.nolvex.desktop" / "nolvex.sqlite3"; }
  fs::path legacy_path() const { return config() / "com.varnesk.desktop" / "varnesk.sqlite3"; }
  // The setup hook finds its PathResolver in the App's state, so this has to run before setup_app.
  // The case "resolver missing" leaves it out to show what happens.
  void resolver(PathResolver::BaseDir base) {
    app.state().manage(std::make_shared<PathResolver>(std::string(nolvex::app::kIdentifier), std::move(base)));
  }
  void resolver() {
    // Captures the path by value, so the stored function does not depend on this object.
    resolver([dir = config()] { return std::expected<fs::path, std::string>(dir); });
  }
  // Both states have to be absent. One left behind would mean the hook had failed halfway and
  // still left a part for commands to find.
  bool registered_nothing() {
    return !app.state().try_get<nolvex::db::DbState>() && !app.state().try_get<nolvex::worker::WorkerState>();
  }
};

// Reads one number. A failed query is reported with its SQL and gives -1, which none of the
// callers expects, so the comparison fails as well.
std::int64_t query(nolvex::db::DbState& db, const char* sql) {
  auto r = db.with([&](nolvex::db::Connection& c) { return nolvex::db::sql_result(c.query_value<std::int64_t>(sql)); });
  EXPECT_TRUE(r.has_value()) << sql;
  return r.value_or(-1);
}

TEST(ShellSetup, FreshStartRegistersDatabaseAndIdleWorker) {
  Start s;
  s.resolver();
  ASSERT_TRUE(nolvex::app::setup_app(s.app).has_value());
  auto db = s.app.state().try_get<nolvex::db::DbState>();
  auto worker = s.app.state().try_get<nolvex::worker::WorkerState>();
  ASSERT_TRUE(db && worker);
  EXPECT_TRUE(fs::exists(s.db_path()));
  // A new file is brought to the current schema during setup. The failure cases below use the next
  // number, 16, for a database from a newer program.
  EXPECT_EQ(query(*db, "PRAGMA user_version"), 15);
  EXPECT_FALSE(fs::exists(s.legacy_path().parent_path())) << "no earlier product: nothing is made for it";
  // The worker program is not started at start-up.
  auto slot = worker->process.lock();
  // The outer value is the held lock and the one inside it is the worker process, if there is one.
  // Locking succeeds here while the place for the process is still empty.
  ASSERT_TRUE(slot.has_value());
  EXPECT_FALSE((**slot).has_value());
  EXPECT_TRUE(worker->command.program.ends_with("/nolvex-worker"));
}

TEST(ShellSetup, CopiesTheEarlierProductsDatabaseBeforeOpening) {
  Start s;
  {
    // Opening creates the earlier file with its tables, which the insert needs. The enclosing
    // block closes the connection before setup copies the file.
    auto legacy = nolvex::db::open_database(s.legacy_path());
    ASSERT_TRUE(legacy.has_value()) << legacy.error();
    nolvex::db::testing::run_sql(*legacy,
                                 "INSERT INTO settings (account_id, key, value) VALUES ('u1', 'marker', '1')");
  }
  s.resolver();
  ASSERT_TRUE(nolvex::app::setup_app(s.app).has_value());
  auto db = s.app.state().try_get<nolvex::db::DbState>();
  ASSERT_TRUE(db);
  // The marker row can have come from nowhere but the earlier file, so finding it proves that the
  // copy was made before the new database was opened.
  EXPECT_EQ(query(*db, "SELECT COUNT(*) FROM settings WHERE account_id = 'u1' AND key = 'marker'"), 1);
  EXPECT_TRUE(fs::exists(s.legacy_path())) << "the earlier file stays where it is";
}

// Each case spoils one thing the hook needs, then checks the error, the App's state and the disk.
// A new step in the hook that can fail deserves a row here.
TEST(ShellSetup, FailuresEndTheHookWithTheCauseAndRegisterNothing) {
  struct Case {
    const char* what;
    std::function<void(Start&)> arrange;
    std::string cause;  // contained in the hook's error text
    bool database_made;
  };
  const Case cases[] = {
      {"database newer than the program",
       [](Start& s) {
         fs::create_directories(s.db_path().parent_path());
         auto c = nolvex::db::testing::raw(s.db_path());
         // One above the schema this program knows. The file exists before the hook runs, which is
         // why database_made is true for this row.
         nolvex::db::testing::run_sql(c, "PRAGMA user_version = 16");
         s.resolver();
       },
       "database schema version 16 is newer than app schema 15", true},
      {"configuration folder is a file",
       [](Start& s) {
         // A plain file stands where the folder should be, so no folder can be created beneath it.
         std::ofstream(s.config()) << "not a folder";
         s.resolver();
       },
       "", false},
      {"earlier database cannot be copied",
       [](Start& s) {
         fs::create_directories(s.legacy_path());  // a folder where the file should be
         s.resolver();
       },
       "", false},
      {"resolver fails",
       [](Start& s) { s.resolver([] { return std::expected<fs::path, std::string>(std::unexpect, "no home here"); }); },
       "no home here", false},
      {"resolver missing", [](Start&) {}, "PathResolver", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start s;
    c.arrange(s);
    // Taken before the hook runs. Comparing the bytes afterwards shows that a newer database is
    // refused without being migrated or written to.
    std::string before = fs::exists(s.db_path()) ? nolvex::db::testing::file_bytes(s.db_path()) : "";
    auto done = nolvex::app::setup_app(s.app);
    ASSERT_FALSE(done.has_value());
    EXPECT_FALSE(done.error().empty());
    EXPECT_NE(done.error().find(c.cause), std::string::npos) << done.error();
    EXPECT_TRUE(s.registered_nothing());
    EXPECT_EQ(fs::exists(s.db_path()), c.database_made);
    if (c.database_made) {
      EXPECT_EQ(nolvex::db::testing::file_bytes(s.db_path()), before) << "file left untouched";
    }
  }
}

}  // namespace
