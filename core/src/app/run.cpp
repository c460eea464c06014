#include "app/run.hpp"

#include "app/app_context.hpp"
#include "app/embedded_assets.hpp"
#include "app/setup.hpp"
#include "base/allocator.hpp"
#include "base/os_error.hpp"
#include "base/self_command_line.hpp"
#include "commands/command_lane.hpp"
#include "commands/dispatcher.hpp"
#include "commands/export_files.hpp"
#include "commands/save_dialog.hpp"
#include "nolvex_build_config.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"
#include "shell/dialog.hpp"
#include "shell/message_dialog.hpp"
#include "shell/oauth.hpp"
#include "shell/opener.hpp"
#include "shell/process.hpp"
#include "shell/updater.hpp"
#include "worker/temp_folder.hpp"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace nolvex::app {
namespace {

// The program leaves through here, without running what the C++ runtime would run at exit: nothing of the
// application is torn down. Only its empty private temporary folder goes, which would outlive it.
[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  worker::remove_private_temp_folder_if_empty();
  std::_Exit(status);
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  leave(kFatalExitStatus);
}

struct StartupJob {
  const EmbeddedAssetTable* assets;
  std::optional<AppContext> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  // The table lives in the program's read-only data for the whole run; the context only refers to it.
  std::shared_ptr<const shell::AssetSource> assets(job->assets, [](const shell::AssetSource*) {});
  auto ctx = build_app_context(std::move(assets));
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().c_str());
    fatal("the generated application context failed during its creation");
  }
  job->context = std::move(*ctx);
  return nullptr;
}

AppContext build_context_on_startup_thread(const EmbeddedAssetTable& table) {
  StartupJob job{&table, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(err));
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

#if NOLVEX_TEST_HOOKS
// Test builds only: "--automation" among the arguments lets WebKitWebDriver drive the window.
bool automation_requested() {
  const auto args = self_command_line();
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), "--automation") != args.end();
}

// Test builds only: NOLVEX_TEST_OPENED_URLS names a file that receives each URL the opener would open, one a
// line, instead of a browser starting.
shell::UrlLauncher url_launcher() {
  if (const char* log = std::getenv("NOLVEX_TEST_OPENED_URLS"); log && *log) {
    return [path = std::string(log)](const std::string& url) -> std::expected<void, std::string> {
      std::ofstream out(path, std::ios::app);
      out << url << '\n';
      if (!out) return std::unexpected("cannot record " + url);
      return {};
    };
  }
  return shell::system_url_launcher();
}

// Test builds only: NOLVEX_TEST_UPDATER_ENDPOINT and NOLVEX_TEST_UPDATER_PUBKEY replace the build's feed and
// key, and the feed may then be plain http on loopback.
shell::UpdaterPluginOptions updater_options() {
  shell::UpdaterPluginOptions options;
  if (const char* endpoint = std::getenv("NOLVEX_TEST_UPDATER_ENDPOINT"); endpoint && *endpoint)
    options.endpoint = endpoint;
  if (const char* key = std::getenv("NOLVEX_TEST_UPDATER_PUBKEY"); key && *key) options.pubkey = key;
  options.allow_plain_http_loopback = true;
  return options;
}

// Test builds only: NOLVEX_TEST_ACCOUNT_SERVICE_URL names an account service on loopback (the fake of
// testkit/account-service). The policy lets the page reach it, and the page takes it as its account service
// and starts in hosted mode, as a release build does with the deployment's. Anything but an http origin on
// 127.0.0.1 or localhost with a port ends the start: a test must not quietly run in local mode instead.
std::optional<std::string> test_account_service() {
  const char* value = std::getenv("NOLVEX_TEST_ACCOUNT_SERVICE_URL");
  if (!value || !*value) return std::nullopt;
  auto url = shell::parse_url(value);
  if (!url || url->scheme != "http" || (url->host != "127.0.0.1" && url->host != "localhost") || url->port == 0 ||
      url->path != "/")
    fatal("NOLVEX_TEST_ACCOUNT_SERVICE_URL must be an http origin on loopback (http://127.0.0.1:PORT), not \"" +
          std::string(value) + "\"");
  return "http://" + url->host + ":" + std::to_string(url->port);
}

void add_connect_source(shell::ContentSecurityPolicy& policy, const std::string& origin) {
  for (auto& [directive, sources] : policy)
    if (directive == "connect-src") sources = sources == "'none'" ? origin : sources + " " + origin;
}

// Hands the origin to the page beside the bridge, where src/platform/ reads it.
class TestAccountServicePlugin final : public shell::Plugin {
 public:
  explicit TestAccountServicePlugin(std::string origin) : origin_(std::move(origin)) {}
  std::string_view name() const override { return "test-account-service"; }
  // The origin is one of two fixed hosts and a port number: nothing in it needs escaping.
  std::string page_script() const override {
    return R"JS((() => {
  "use strict";
  if (window !== window.top || !window.nolvex) return;
  window.nolvex.testAccountServiceUrl = ")JS" +
           origin_ + R"JS(";
})();)JS";
  }

 private:
  std::string origin_;
};
// Test builds only: NOLVEX_TEST_SAVE_DIALOG answers every save dialog in the learner's place. "cancel"
// cancels; an existing folder saves there under the proposed name; anything else is the file chosen, its
// name settled with the format's extension as the system dialog settles a typed one.
class ScriptedSaveDialog final : public commands::SaveDialog {
 public:
  explicit ScriptedSaveDialog(std::string answer) : answer_(std::move(answer)) {}

  std::optional<commands::SaveDialogChoice> save(const commands::SaveDialogOptions& options) override {
    if (answer_ == "cancel") return std::nullopt;
    std::filesystem::path target(answer_);
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec))
      target /= options.proposed_name;
    else if (!options.extensions.empty())
      target = target.parent_path() / commands::settled_save_name(target.filename().string(), options.extensions.front());
    return commands::SaveDialogChoice{commands::SaveDialogChoice::Kind::path, target.string()};
  }

 private:
  std::string answer_;
};

class ScriptedDialogPlugin final : public shell::Plugin {
 public:
  explicit ScriptedDialogPlugin(std::string answer) : answer_(std::move(answer)) {}
  std::string_view name() const override { return "dialog"; }
  void initialize(shell::App& app) override {
    app.state().manage<commands::SaveDialog>(std::make_shared<ScriptedSaveDialog>(answer_));
  }

 private:
  std::string answer_;
};

std::unique_ptr<shell::Plugin> save_dialog_plugin() {
  if (const char* answer = std::getenv("NOLVEX_TEST_SAVE_DIALOG"); answer && *answer)
    return std::make_unique<ScriptedDialogPlugin>(answer);
  return shell::dialog_plugin();
}
#else
shell::UrlLauncher url_launcher() { return shell::system_url_launcher(); }
shell::UpdaterPluginOptions updater_options() { return {}; }
std::unique_ptr<shell::Plugin> save_dialog_plugin() { return shell::dialog_plugin(); }
#endif

void show_start_failure(const SetupFailure& failure) {
  if (!failure.database) {
    shell::show_error_message("Nolvex cannot start", failure.text);
    return;
  }
  shell::show_error_message("Nolvex cannot open its database",
                            failure.text + "\n\nDatabase file: " + failure.database->string());
}

}  // namespace

void run() {
  tune_allocator();
  // A write to a worker that has closed its input must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Shared by every asynchronous command for the whole run; never torn down.
  auto* pool = new commands::BlockingPool();
  // Every command runs off the window's thread, in the order the page sent it; never torn down either.
  auto* lane = new commands::CommandLane();

  auto updater = updater_options();
  updater.max_package_bytes = static_cast<std::size_t>(build::kUpdaterMaxPackageBytes);

  shell::Builder builder;
  builder.plugin(save_dialog_plugin())
      .plugin(shell::opener_plugin(url_launcher()))
      .plugin(shell::oauth_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::updater_plugin(std::move(updater)));
  // Kept for the message box: the learner who started the program from the desktop sees no standard error.
  std::optional<SetupFailure> setup_failure;
  builder.setup([&setup_failure](shell::App& app) -> std::expected<void, std::string> {
    auto done = set_up_app(app);
    if (done) return {};
    setup_failure = done.error();
    return std::unexpected(std::move(done.error().text));
  });
  builder.invoke_handler([pool, lane](shell::App& app, commands::Call call) {
    const commands::CommandEntry* command = commands::find_command(call.name);
    if (!command) return false;
    lane->post(
        [&app, pool, command, call = std::make_shared<commands::Call>(std::move(call))] {
          commands::AppHandle handle{app.state(), *pool};
          commands::run_command(handle, *command, std::move(*call));
        },
        command->reads);
    return true;
  });
#if NOLVEX_TEST_HOOKS
  builder.allow_automation(automation_requested());
  const auto account_service = test_account_service();
  if (account_service) builder.plugin(std::make_unique<TestAccountServicePlugin>(*account_service));
#endif

  AppContext context = build_context_on_startup_thread(frontend_assets());
#if NOLVEX_TEST_HOOKS
  if (account_service) add_connect_source(context.config.csp, *account_service);
#endif

  // What the pages sent before their windows went is run before the program ends or starts anew.
  builder.at_loop_end([lane] { lane->drain(); });
  auto exit_code = builder.run(std::move(context));
  if (!exit_code) {
    std::fprintf(stderr, "%s\n", exit_code.error().c_str());
    std::fflush(stderr);
    if (setup_failure) show_start_failure(*setup_failure);
    leave(kFatalExitStatus);
  }
  leave(*exit_code);
}

}  // namespace nolvex::app
