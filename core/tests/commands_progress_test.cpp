// The progress command as the page calls it: argument texts and answer bytes.
#include "call_capture.hpp"
#include "commands/dispatcher.hpp"
#include "db/database.hpp"
#include "db/state.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace nolvex;
using nolvex::testing::CapturedReply;

// Sends get_local_progress through dispatch_command over a fresh database file and compares the
// full answer text, once for a snapshot and twice for a refusal. The connection moves into a
// DbState held by the registry that the app handle is built on, so this setup has to come before
// the calls.
TEST(CommandProgress, AnswersTheSnapshotOrTheRefusal) {
  db::testing::TempDir dir;
  StateRegistry states;
  commands::BlockingPool pool;
  commands::AppHandle app{states, pool};
  auto conn = db::open_database(dir / "nolvex.sqlite3");
  ASSERT_TRUE(conn) << conn.error();
  states.manage(std::make_shared<db::DbState>(std::move(*conn)));

  auto call = [&](const std::string& args_json) {
    auto reply = std::make_shared<CapturedReply>();
    auto args = json::parse_document(args_json);
    // True for the refused calls as well, so it does not tell success; that is read from
    // reply->ok().
    EXPECT_TRUE(commands::dispatch_command(app, commands::Call{"get_local_progress", std::move(*args), reply}));
    EXPECT_TRUE(reply->answered());  // sync: answered inside the call
    return std::pair{reply->ok(), reply->text()};
  };
  const std::string nothing = R"({"completed_attempts":0,"total_questions":0,"answered_questions":0,)"
                              R"("unanswered_questions":0,"unanswered_rate":0.0,"active_seconds":0})";
  // With no stored work the parts without data are null or an empty array, but both activity
  // blocks are still present, filled with zeros.
  EXPECT_EQ(call(R"({"accountId":"u1","extra":1})"),
            std::pair(true, R"({"latest":null,"cohort":null,"question_types":[],"timing":null,"vocabulary":null,)"
                            R"("activity_30_days":)" + nothing + R"(,"activity_lifetime":)" + nothing + "}"));
  // A lone space counts as no account.
  EXPECT_EQ(call(R"({"accountId":" "})"), std::pair(false, std::string("account_id_required")));
  EXPECT_EQ(call("{}"), std::pair(false, std::string("invalid args `accountId` for command `get_local_progress`: "
                                                     "command get_local_progress missing required key accountId")));
}
