// A command layer over a fresh database file, called as the page calls it, for the command tests.
#pragma once

#include "base/state_registry.hpp"
#include "call_capture.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/call.hpp"
#include "commands/dispatcher.hpp"
#include "db/database.hpp"
#include "db/state.hpp"
#include "db_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace nolvex::testing {

struct CommandHarness {
  db::testing::TempDir dir;
  StateRegistry states;
  commands::BlockingPool pool;
  commands::AppHandle app{states, pool};

  CommandHarness() {
    auto conn = db::open_database(dir / "nolvex.sqlite3");
    if (!conn) throw std::runtime_error(conn.error().text);
    states.manage(std::make_shared<db::DbState>(std::move(*conn)));
  }

  // A synchronous command: answered inside the call.
  std::shared_ptr<CapturedReply> call(const std::string& name, const std::string& args_json) {
    auto reply = std::make_shared<CapturedReply>();
    auto args = json::parse_document(args_json);
    EXPECT_TRUE(args) << args_json;
    EXPECT_TRUE(commands::dispatch_command(app, commands::Call{name, std::move(*args), reply})) << name;
    EXPECT_TRUE(reply->answered()) << name;
    return reply;
  }

  std::string ok(const std::string& name, const std::string& args_json) {
    auto r = call(name, args_json);
    EXPECT_TRUE(r->ok()) << name << ": " << r->text();
    return r->text();
  }
};

}  // namespace nolvex::testing
