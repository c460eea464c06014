// nolvex-dev, the developer tool that opens a database as start-up does and runs storage operations.
#include "db/database.hpp"
#include "db_test_support.hpp"
#include "commands/args.hpp"

#include "nolvex_dev_run.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

namespace nolvex::db {
namespace {

using namespace testing;

using Outcome = nolvex::testing::DevOutcome;

Outcome dev(const std::vector<std::string>& args) { return nolvex::testing::run_nolvex_dev(args); }

TEST(DbDevTool, OpenAndCallAnswerOrReportTheError) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the first case also checks that opening creates it.
  // The later cases reuse the same file.
  const std::string file = (dir / "sub" / "nolvex.sqlite3").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::string newer = (dir / "newer.sqlite3").string();
  {
    // The block closes this connection before the tool opens the file. Version 16 is one above the
    // schema the tool knows.
    auto c = raw(newer);
    run_sql(c, "PRAGMA user_version = 16");
  }
  // Both commands exit with 1 on failure, but call puts "error: " before the text and open does
  // not. Members an operation does not read are ignored, whereas arguments that are not an object,
  // or do not parse, are refused.
  const Case cases[] = {
      {{"--db", file, "open"}, 0, "15\n"},
      {{"--db", file, "call", "schema_version", "{}"}, 0, "15\n"},
      {{"--db", file, "call", "schema_version", "{\"unread\": [1]}"}, 0, "15\n"},
      {{"--db", newer, "open"}, 1, "database schema version 16 is newer than app schema 15\n"},
      {{"--db", newer, "call", "schema_version", "{}"}, 1,
       "error: database schema version 16 is newer than app schema 15\n"},
      {{"--db", file, "call", "no_such_operation", "{}"}, 1, "error: unknown operation `no_such_operation`\n"},
      {{"--db", file, "call", "schema_version", "[1]"}, 1, "error: the arguments must be one JSON object\n"},
      {{"--db", file, "call", "schema_version", "{"}, 1, "error: EOF while parsing an object at line 1 column 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = dev(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_NE(dev({"--list"}).out.find("list_word_bank\n"), std::string::npos);
  // Without --db the command line itself is wrong, which gives status 2, apart from the 1 of an
  // operation that failed.
  EXPECT_EQ(dev({"open"}).status, 2);
}

TEST(DbDevTool, InvokeCallsAnyCommandAsThePageWould) {
  TempDir dir;
  const std::string file = (dir / "nolvex.sqlite3").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // The database is new, so the preferences shown are the defaults for an account with nothing
  // stored. Cancelling a job that does not exist is no error and answers null. run_job fails on
  // its missing argument before any job is looked at.
  const Case cases[] = {
      {{"--db", file, "invoke", "get_account_prefs", R"({"accountId":"a"})"}, 0,
       "{\"englishFocus\":false,\"gradeScale\":[55.0,70.0,80.0,90.0,95.0],\"showGradeDescriptions\":false}\n"},
      {{"--db", file, "invoke", "nope", "{}"}, 1, "error: Command nope not found\n"},
      {{"--db", file, "invoke", "cancel_job", R"({"request":{"jobId":"x"}})"}, 0, "null\n"},
      {{"--db", file, "invoke", "run_job", "{}"}, 1,
       "error: invalid args `request` for command `run_job`: command run_job missing required key request\n"},
      // call runs storage operations only.
      {{"--db", file, "call", "run_job", "{}"}, 1, "error: unknown operation `run_job`\n"},
  };
  for (const Case& c : cases) {
    // Index 3 is the command's name, after --db, the file and the verb.
    SCOPED_TRACE(c.args[3]);
    const Outcome r = dev(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

// The tool leaves without the C++ runtime's exit handlers; the private temporary folder a command made for
// its sample file still goes with it once it is empty.
TEST(DbDevTool, NoEmptyPrivateTemporaryFolderIsLeftBehind) {
  TempDir dir;
  const auto tmp = dir / "tmp";
  // The folder must exist before the run, as it becomes the tool's TMPDIR below. Being used by
  // this run alone, anything found in it afterwards was left by the tool.
  fs::create_directories(tmp);
  const Outcome r = nolvex::testing::run_nolvex_dev(
      {"--db", (dir / "nolvex.sqlite3").string(), "invoke", "extract_material_file",
       R"({"request":{"jobId":"j1","accountId":"a","fileName":"notes.pdf","mimeType":"","bytes":"bm90IGEgUERG"}})"},
      true, {"TMPDIR=" + tmp.string()});
  // The worker cannot read it: the sample file was made, handed over and removed.
  EXPECT_EQ(r.status, 1) << r.out;
  std::vector<std::string> left;
  // Names are collected instead of counted, so a failure prints what was left behind.
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(DbDevTool, ArgumentsReadAsTheCommandLayerReadsThem) {
  const auto object = *json::parse_document(R"({"accountId": "a1", "count": 12.5, "weekKey": null,
                                                "translations": ["x", 2], "payload": null})");
  // The command name given here is used only in the messages as far as these checks show; the
  // values come from the object.
  const commands::Args a("add_word", object);
  EXPECT_EQ(a.required<std::string>("accountId"), "a1");
  EXPECT_EQ(a.required<std::string>("english").error(),
            "invalid args `english` for command `add_word`: command add_word missing required key english");
  // A fraction is refused, not cut down to 12.
  EXPECT_EQ(a.required<std::int64_t>("count").error(),
            "invalid args `count` for command `add_word`: invalid type: floating point `12.5`, expected i64");
  // One wrong element fails the whole list, and the message names the argument but describes the
  // element.
  EXPECT_EQ(a.required<std::vector<std::string>>("translations").error(),
            "invalid args `translations` for command `add_word`: invalid type: integer `2`, expected a string");
  // For an optional argument, null and a missing key mean the same: no value.
  EXPECT_EQ(a.optional<std::string>("weekKey").value(), std::nullopt);
  EXPECT_EQ(a.optional<std::string>("sort").value(), std::nullopt);
  // When any JSON is accepted, null is a value like others, so the key being present is enough.
  EXPECT_TRUE(a.required<json::Value>("payload").value().is_null());
  // The same null that optional reads as absent is a type error here, and is reported differently
  // from a missing key.
  EXPECT_EQ(a.required<std::string>("weekKey").error(),
            "invalid args `weekKey` for command `add_word`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace nolvex::db
