// The application object of our window framework: its fixed context, the registry of shared state, the
// plugins, the routing of command calls from pages (permission check, then a plugin or the invoke handler)
// and the events sent to pages. No window-system type appears here: the window layer plugs in as a Host, so
// routing, permissions and events are tested without a display.
#pragma once

#include "base/state_registry.hpp"
#include "commands/call.hpp"
#include "shell/acl.hpp"
#include "shell/context.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::shell {

class App;

// Runs once on the main thread after the window exists and before the first command is dispatched.
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

// Answers true when the name is one of the application's commands (and then answers the call itself).
using InvokeHandler = std::function<bool(App&, commands::Call)>;

// What the window layer does for the application object.
class Host {
 public:
  virtual ~Host() = default;
  // Any thread: runs the task on the main thread after everything posted before it.
  virtual void post(std::function<void()> task) = 0;
  // Main thread: runs a script in the current page of the web view with this label (nothing if none).
  virtual void evaluate_script(std::string_view webview, const std::string& script) = 0;
  // Main thread: ends the event loop; the program then starts anew.
  virtual void restart() = 0;
};

// A built-in command call on its way to its plugin, after the permission check.
struct PluginCall {
  std::string command;  // the part after "|"
  json::Document args;
  std::shared_ptr<commands::Reply> reply;
  acl::Caller caller;
  acl::CommandScope scope;  // the scope values of the entries that let the call through
};

// A framework plugin. Plugins are initialised in registration order when the application is built, before
// its window exists.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual void initialize(App&) {}
  // A script for the application's own pages, run at document start after the bridge is installed.
  virtual std::string page_script() const { return {}; }
  // Answers true when the command is one of the plugin's, and then answers the call (now or later).
  virtual bool handle(App&, PluginCall&) { return false; }
  // "plugin:resources|close": answers true when the resource was the plugin's, and lets it go.
  virtual bool close_resource(std::int64_t /*rid*/) { return false; }
};

class App {
 public:
  explicit App(std::shared_ptr<const Context> context, InvokeHandler handler = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const Context& context() const { return *context_; }
  StateRegistry& state() { return state_; }

  void set_host(Host* host) { host_ = host; }
  Host* host() const { return host_; }

  void add_plugin(std::unique_ptr<Plugin> plugin);
  // Calls initialize on every plugin, in registration order.
  void initialize_plugins();
  // The bridge and every plugin's page script, in registration order.
  std::string page_scripts() const;

  // One command call from a page. The permission check decides first; a built-in command then goes to its
  // plugin, any other name to the invoke handler. Unknown names are rejected with "Command {name} not
  // found". Called on the main thread.
  void invoke(commands::Call call, const acl::Caller& caller);

  // Any thread: sends the event to every page that listens to it, after everything posted before it.
  void emit(std::string_view event, std::string payload_json);
  // Main thread: the web view with this label shows a new document; the old page's subscriptions end.
  void page_loaded(std::string_view webview);

  // Subscriptions of the pages ("plugin:event|listen"); ids are unique for the whole run.
  std::uint64_t listen(std::string_view webview, std::string_view event);
  void unlisten(std::string_view webview, std::uint64_t id);
  std::vector<std::string> listening_webviews(std::string_view event) const;

 private:
  bool route_builtin(PluginCall& call, std::string_view plugin);

  std::shared_ptr<const Context> context_;
  InvokeHandler handler_;
  acl::Authority authority_;
  StateRegistry state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  Host* host_ = nullptr;

  mutable std::mutex listeners_mutex_;
  std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> listeners_;  // web view -> id -> event
  std::uint64_t next_listener_id_ = 1;
};

// Event names are non-empty and made of letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace nolvex::shell
