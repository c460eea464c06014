// The bridge without a window: the messages the page posts, the answer envelopes, and the application
// object's routing of calls to plugins and of events to the pages that listen, through a host that records
// what it would do to the web views.
#include "app/app_context.hpp"
#include "call_capture.hpp"
#include "nolvex_build_config.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/main_queue.hpp"
#include "shell/opener.hpp"
#include "shell/process.hpp"
#include "worker/event_sink.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using nolvex::shell::App;
using nolvex::testing::CapturedReply;
namespace acl = nolvex::shell::acl;

std::shared_ptr<const nolvex::shell::Context> context() {
  auto ctx = nolvex::app::build_app_context(nullptr);
  EXPECT_TRUE(ctx.has_value());
  return std::make_shared<const nolvex::shell::Context>(std::move(*ctx));
}

// Runs posted work when the test drains it, and records the scripts it would run in each web view.
class RecordingHost : public nolvex::shell::Host {
 public:
  RecordingHost() : queue_([] {}) {}
  void post(std::function<void()> task) override { queue_.post(std::move(task)); }
  void evaluate_script(std::string_view webview, const std::string& script) override {
    scripts.emplace_back(std::string(webview), script);
  }
  void restart() override { ++restarts; }
  void drain() { queue_.drain(); }

  std::vector<std::pair<std::string, std::string>> scripts;
  int restarts = 0;

 private:
  nolvex::shell::MainQueue queue_;
};

const acl::Caller kMain{.window = "main", .webview = "main", .local = true, .url = "nolvex://localhost/"};

struct Answer {
  bool ok;
  std::string text;
  bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.ok ? "ok " : "err ") << a.text; }

Answer call(App& app, const std::string& name, nolvex::json::Value args = nolvex::json::Value::object(),
            const acl::Caller& caller = kMain) {
  auto reply = std::make_shared<CapturedReply>();
  app.invoke({name, std::move(args), reply}, caller);
  EXPECT_EQ(reply->answer_count(), 1) << name;
  return {reply->ok(), reply->text()};
}

TEST(ShellBridge, InvokeMessages) {
  struct Case {
    const char* text;
    bool ok;
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {R"(["get_account_prefs",{"accountId":"u1"}])", true, "get_account_prefs", R"({"accountId":"u1"})"},
      {R"(["x"])", true, "x", "{}"},
      {R"(["x",null])", true, "x", "{}"},
      {R"(["",{}])", true, "", "{}"},
      {R"(["x",[1]])", false, "", ""},
      {R"(["x","args"])", false, "", ""},
      {R"([5,{}])", false, "", ""},
      {R"([])", false, "", ""},
      {R"(["x",{},1])", false, "", ""},
      {R"({"cmd":"x"})", false, "", ""},
      {R"(["x",{})", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto m = nolvex::shell::parse_invoke_message(c.text);
    ASSERT_EQ(m.has_value(), c.ok) << c.text;
    if (!m) {
      EXPECT_EQ(m.error(), "invalid command message: expected [command, arguments object]");
      continue;
    }
    EXPECT_EQ(m->command, c.command);
    EXPECT_EQ(nolvex::json::write(m->args.value), c.args);
  }
  // Keys given twice inside the arguments stay known to the command's reader, wherever they are.
  auto twice = nolvex::shell::parse_invoke_message(
      R"(["cancel_job",{"request":{"jobId":"a","jobId":"b"},"x":1,"x":2}])");
  ASSERT_TRUE(twice);
  ASSERT_TRUE(twice->args.duplicates);
  EXPECT_EQ(twice->args.duplicates->by_pointer,
            (std::map<std::string, std::set<std::string>>{{"", {"x"}}, {"/request", {"jobId"}}}));

  EXPECT_EQ(nolvex::shell::resolved_envelope(R"({"a":1})"), R"([true,{"a":1}])");
  EXPECT_EQ(nolvex::shell::resolved_envelope("null"), "[true,null]");
  EXPECT_EQ(nolvex::shell::rejected_envelope("Command \"x\"\n not found"), R"([false,"Command \"x\"\n not found"])");
  EXPECT_EQ(nolvex::shell::event_script("oauth://url", R"("http://127.0.0.1:1/?a=\"")"),
            R"(window.nolvex?.__emit?.("oauth://url",JSON.parse("\"http://127.0.0.1:1/?a=\\\"\""));undefined)");
}

// A large answer that is nearly all ASCII crosses into the page with its few other characters escaped, so the
// web view holds it as one byte a character; an answer with many of them, or bytes that are no character,
// goes as it is. Either way the page parses the same answer.
TEST(ShellBridge, AnswerEnvelopeEscapesAFewOtherCharactersAndKeepsTheAnswer) {
  const std::string a(200, 'a');
  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  struct Case {
    std::string answer;
    std::string envelope;
  };
  const std::vector<Case> cases{
      {"{\"t\":\"Practice \xC2\xB7 " + a + "\"}", "[true,{\"t\":\"Practice \\u00b7 " + a + "\"}]"},
      {"[\"\xE2\x82\xAC" + a + "\"]", "[true,[\"\\u20ac" + a + "\"]]"},
      // Beyond the first plane: a surrogate pair, as JavaScript strings hold it.
      {"[\"\xF0\x9F\x93\x9A " + a + "\"]", "[true,[\"\\ud83d\\udcda " + a + "\"]]"},
      // Mostly Hebrew: as two-byte text it is smaller than escaped.
      {"[\"a" + shalom + shalom + "\"]", "[true,[\"a" + shalom + shalom + "\"]]"},
      // Bytes that are no character are left where they stand, as before.
      {"[\"\xFF\xC2\xED\xA0\x80" + a + "\"]", "[true,[\"\xFF\xC2\xED\xA0\x80" + a + "\"]]"},
      {"", "[true,null]"},
  };
  for (const auto& c : cases) {
    const std::string envelope = nolvex::shell::resolved_envelope(c.answer);
    EXPECT_EQ(envelope, c.envelope);
    if (c.answer.empty() || c.answer.find('\xFF') != std::string::npos) continue;
    EXPECT_EQ(nlohmann::json::parse(envelope), nlohmann::json::array({true, nlohmann::json::parse(c.answer)}))
        << c.answer;
  }
}

TEST(ShellBridge, BridgeScriptIsForOurOwnTopFrameOnly) {
  const std::string& script = nolvex::shell::bridge_script();
  EXPECT_NE(script.find(R"(location.origin !== "nolvex://localhost")"), std::string::npos);
  EXPECT_NE(script.find("window !== window.top"), std::string::npos);
  EXPECT_NE(script.find(R"(handlers["nolvexInvoke"])"), std::string::npos);
  App app(context());
  app.add_plugin(nolvex::shell::opener_plugin({}));
  // The link-click script follows the bridge it uses.
  const std::string all = app.page_scripts();
  EXPECT_EQ(all.find(script), 0u);
  EXPECT_NE(all.find(nolvex::shell::link_click_script()), std::string::npos);
}

TEST(ShellBridge, EventsReachOnlyListeningPagesInOrder) {
  RecordingHost host;
  App app(context());
  app.set_host(&host);

  auto listen = [&](const char* event, const acl::Caller& caller = kMain) {
    return call(app, "plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
                caller);
  };
  Answer first = listen("ai-generation-job");
  ASSERT_TRUE(first.ok) << first;
  Answer second = listen("ai-generation-job");
  ASSERT_TRUE(second.ok);
  EXPECT_GT(std::stoull(second.text), std::stoull(first.text));
  ASSERT_TRUE(listen("oauth://url").ok);

  // The worker runtime's sink is registered by the application object and writes worker messages.
  auto sink = app.state().try_get<nolvex::worker::EventSink>();
  ASSERT_TRUE(sink);
  std::thread job([&] {
    for (int i = 1; i <= 50; ++i)
      sink->emit("ai-generation-job", {"j", "progress", "step " + std::to_string(i), std::nullopt});
    sink->emit("ai-grading-job", {"g", "progress", std::nullopt, std::nullopt});
    sink->emit("ai-generation-job", {"j", "result", std::nullopt, nolvex::json::Value{{"b", 1}, {"a", 2}}});
  });
  job.join();
  EXPECT_TRUE(host.scripts.empty()) << "nothing reaches a page off the main thread";
  host.drain();

  // One evaluation per event (not per subscription), none for the event nobody listens to.
  ASSERT_EQ(host.scripts.size(), 51u);
  for (int i = 1; i <= 50; ++i) {
    EXPECT_EQ(host.scripts[i - 1].first, "main");
    EXPECT_EQ(host.scripts[i - 1].second,
              nolvex::shell::event_script("ai-generation-job",
                                          R"({"jobId":"j","type":"progress","message":"step )" + std::to_string(i) + "\"}"));
  }
  EXPECT_EQ(host.scripts.back().second,
            nolvex::shell::event_script("ai-generation-job", R"({"jobId":"j","type":"result","payload":{"a":2,"b":1}})"));

  // Unlisten ends one subscription; the other still receives.
  host.scripts.clear();
  EXPECT_EQ(call(app, "plugin:event|unlisten", {{"event", "ai-generation-job"}, {"eventId", std::stoull(first.text)}}),
            (Answer{true, "null"}));
  app.emit("ai-generation-job", "1");
  host.drain();
  EXPECT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(call(app, "plugin:event|unlisten", {{"event", "ai-generation-job"}, {"eventId", std::stoull(second.text)}}),
            (Answer{true, "null"}));
  host.scripts.clear();
  app.emit("ai-generation-job", "2");
  host.drain();
  EXPECT_TRUE(host.scripts.empty());

  // A new document ends the old page's subscriptions; an emit already queued finds none.
  app.emit("oauth://url", "\"u\"");
  app.page_loaded("main");
  host.drain();
  EXPECT_TRUE(host.scripts.empty());

  // Bad subscriptions are refused with the argument texts.
  EXPECT_EQ(listen("bad event"),
            (Answer{false, "invalid args `event` for command `listen`: event names are made of letters, digits, "
                           "`-`, `/`, `:` and `_`"}));
  EXPECT_EQ(call(app, "plugin:event|listen", {{"target", {{"kind", "Any"}}}}),
            (Answer{false, "invalid args `event` for command `listen`: command listen missing required key event"}));
  EXPECT_FALSE(call(app, "plugin:event|unlisten", {{"event", "x"}, {"eventId", -1}}).ok);
  // Granted, but not answered by this framework.
  EXPECT_EQ(call(app, "plugin:event|emit", {{"event", "x"}}), (Answer{false, "Command plugin:event|emit not found"}));
}

class ScriptedPlugin : public nolvex::shell::Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool handle(App&, nolvex::shell::PluginCall& c) override {
    seen.push_back(c.command);
    if (c.command == "throws") throw std::runtime_error("plugin failed");
    if (c.command != "open_url") return false;
    c.reply->resolve(std::to_string(c.scope.allow.size()));
    return true;
  }
  std::vector<std::string> seen;
};

TEST(ShellBridge, RoutingToPluginsAndTheHandler) {
  std::vector<std::string> handled;
  App app(context(), [&](App&, nolvex::commands::Call c) {
    handled.push_back(c.name);
    if (c.name != "known") return false;
    c.reply->resolve("1");
    return true;
  });
  auto plugin = std::make_unique<ScriptedPlugin>();
  auto* p = plugin.get();
  app.add_plugin(std::move(plugin));

  const acl::Caller remote{.window = "main", .webview = "main", .local = false, .url = "http://127.0.0.1:1/"};
  struct Case {
    const char* name;
    const acl::Caller& caller;
    Answer answer;
  };
  const Case cases[] = {
      {"known", kMain, {true, "1"}},
      {"unknown", kMain, {false, "Command unknown not found"}},
      {"plugin:opener|open_url", kMain, {true, "1"}},  // the plugin sees the scope of its grant
      {"plugin:opener|open_path", kMain, {false, "Command plugin:opener|open_path not allowed by ACL"}},
      {"known", remote, {false, "Command known not allowed by ACL"}},
      {"plugin:opener|open_url", remote, {false, "Command plugin:opener|open_url not allowed by ACL"}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(app, c.name, {}, c.caller), c.answer) << c.name;
  EXPECT_EQ(handled, (std::vector<std::string>{"known", "unknown"})) << "refused calls never reach the handler";
  EXPECT_EQ(p->seen, (std::vector<std::string>{"open_url"}));
}

TEST(ShellBridge, OpenerOpensOnlyWhatItsScopeAdmits) {
  std::vector<std::string> opened;
  bool fail = false;
  App app(context());
  app.add_plugin(nolvex::shell::opener_plugin([&](const std::string& url) -> std::expected<void, std::string> {
    if (fail) return std::unexpected(std::string("no handler for the scheme"));
    opened.push_back(url);
    return {};
  }));
  const std::string auth = std::string(nolvex::build::kOAuthAuthorizationEndpoint) + "?client_id=c&state=s";
  struct Case {
    nolvex::json::Value args;
    Answer answer;
  };
  const Case cases[] = {
      {{{"url", auth}}, {true, "null"}},
      {{{"url", auth}, {"with", nullptr}}, {true, "null"}},
      {{{"url", "https://example.com"}}, {false, "Not allowed to open url https://example.com"}},
      {{{"url", "https://example.com"}, {"with", "firefox"}},
       {false, "Not allowed to open url https://example.com with firefox"}},
      // The page cannot pick the program, even for an admitted address.
      {{{"url", auth}, {"with", "/bin/sh"}}, {false, "Not allowed to open url " + auth + " with /bin/sh"}},
      {nolvex::json::Value::object(),
       {false, "invalid args `url` for command `open_url`: command open_url missing required key url"}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(app, "plugin:opener|open_url", c.args), c.answer) << c.args.dump();
  EXPECT_EQ(opened, (std::vector<std::string>{auth, auth}));

  fail = true;
  EXPECT_EQ(call(app, "plugin:opener|open_url", {{"url", auth}}), (Answer{false, "no handler for the scheme"}));
}

TEST(ShellBridge, RestartAnswersFirstThenEndsTheLoop) {
  RecordingHost host;
  App app(context());
  app.set_host(&host);
  app.add_plugin(nolvex::shell::process_plugin());
  EXPECT_EQ(call(app, "plugin:process|restart"), (Answer{true, "null"}));
  EXPECT_EQ(host.restarts, 0);
  host.drain();
  EXPECT_EQ(host.restarts, 1);
  EXPECT_EQ(call(app, "plugin:process|exit"), (Answer{false, "Command plugin:process|exit not allowed by ACL"}));
}

TEST(ShellBridge, MainQueueKeepsOrderAcrossThreads) {
  std::atomic<int> wakes{0};
  nolvex::shell::MainQueue queue([&] { ++wakes; });
  EXPECT_TRUE(queue.on_main_thread());
  std::vector<int> ran;
  std::thread other([&] {
    EXPECT_FALSE(queue.on_main_thread());
    for (int i = 0; i < 100; ++i) queue.post([&ran, i] { ran.push_back(i); });
  });
  other.join();
  EXPECT_EQ(wakes.load(), 1) << "one wake per batch";
  // Work posted while draining runs in the same drain, after what was already there; a throwing task loses
  // only itself.
  queue.post([&] {
    queue.post([&] { ran.push_back(101); });
    throw std::runtime_error("x");
  });
  queue.drain();
  ASSERT_EQ(ran.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_EQ(ran.back(), 101);
  queue.post([] {});
  EXPECT_EQ(wakes.load(), 2) << "a new batch wakes the loop again";
}

TEST(ShellProcess, RelaunchKeepsProgramAndArgumentsAndNothingElse) {
  auto self = nolvex::shell::current_launch_command();
  ASSERT_TRUE(self.has_value()) << self.error();
  EXPECT_TRUE(self->program.ends_with("/core_tests")) << self->program;
  ASSERT_FALSE(self->args.empty());
  EXPECT_TRUE(self->args[0].ends_with("core_tests"));

  // A descriptor of ours, left inheritable on purpose, must not reach the new program.
  const auto dir = std::filesystem::temp_directory_path() / ("nolvex-spawn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int held = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  int leaked = ::fcntl(held, F_DUPFD, 60);  // no close-on-exec
  ::close(held);
  ASSERT_GE(leaked, 60);
  const auto out = dir / "out";
  const std::string script = "if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                             " ]; then r=inherited; else r=closed; fi; echo $r $(ps -o sid= -p $$) > \"$1.tmp\"; "
                             "mv \"$1.tmp\" \"$1\"";
  auto pid = nolvex::shell::spawn_detached({"/bin/sh", {"sh", "-c", script, "sh", out.string()}});
  ::close(leaked);
  ASSERT_TRUE(pid.has_value()) << pid.error();
  for (int i = 0; i < 2400 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::string line;
  std::getline(std::ifstream(out) >> std::ws, line);
  EXPECT_EQ(line, "closed " + std::to_string(*pid)) << "no descriptor of ours; a session of its own";
  std::filesystem::remove_all(dir);

  EXPECT_FALSE(nolvex::shell::spawn_detached({"/nonexistent/program", {"x"}}).has_value());
}

}  // namespace
