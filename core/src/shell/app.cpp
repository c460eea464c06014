/*
 * Routes page calls to built-in commands, plugins or the application's handler, and sends events
 * back to the pages. invoke() asks the Authority first; an accepted plugin command goes to
 * route_builtin(), then to plugins of that name until one handles it, and other commands go to
 * handler_. Pages subscribe through the event commands, which fill listeners_ under its mutex, and
 * emit() posts a task to the host that runs a script in each listening web view.
 */
#include "shell/app.hpp"

#include "commands/args.hpp"
#include "shell/bridge.hpp"
#include "worker/event_sink.hpp"

namespace nolvex::shell {
namespace {

std::string not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The job runner's messages go out as page events.
class PageEventSink final : public worker::EventSink {
 public:
  // Keeps a plain reference, so the sink must not be used once the App is gone.
  explicit PageEventSink(App& app) : app_(app) {}
  void emit(std::string_view event, const worker::WorkerMessage& message) override {
    app_.emit(event, json::to_text(message));
  }

 private:
  App& app_;
};

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ASCII ranges keep the result independent of the locale; any byte of a non-ASCII UTF-8
    // character fails.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The context must not be null, and context_ must be initialised before authority_, which reads
// from it.
App::App(std::shared_ptr<const Context> context, InvokeHandler handler)
    : context_(std::move(context)), handler_(std::move(handler)), authority_(context_->capability) {
  state_.manage<worker::EventSink>(std::make_shared<PageEventSink>(*this));
}

// Plugins go first: their threads (the OAuth listeners) may still be emitting through this object.
App::~App() { plugins_.clear(); }

void App::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

void App::initialize_plugins() {
  for (auto& p : plugins_) p->initialize(*this);
}

std::string App::page_scripts() const {
  std::string out = bridge_script();
  for (const auto& p : plugins_) {
    std::string script = p->page_script();
    // The newline keeps a script that ends in a line comment from swallowing the start of the
    // next.
    if (!script.empty()) out += "\n" + script;
  }
  return out;
}

void App::invoke(commands::Call call, const acl::Caller& caller) {
  // Taken before call is moved into handler_, so a command nobody takes can still be rejected.
  auto reply = call.reply;
  auto access = authority_.check(call.name, caller);
  if (!access) {
    reply->reject(std::move(access.error()));
    return;
  }

  if (auto parts = acl::split_plugin_command(call.name)) {
    // Only args is moved out of call: parts holds views into call.name, which must stay intact
    // until routing is done.
    PluginCall plugin_call{std::string(parts->command), std::move(call.args), reply, caller,
                           std::move(access->scope)};
    bool handled = false;
    try {
      // Built-in commands come first, so a plugin named "event" or "resources" sees only the
      // commands not handled here.
      handled = route_builtin(plugin_call, parts->plugin);
      for (auto& p : plugins_) {
        if (handled) break;
        if (p->name() == parts->plugin) handled = p->handle(*this, plugin_call);
      }
    } catch (const std::exception& e) {
      reply->reject(e.what());
      return;
    }
    if (!handled) reply->reject(not_found(call.name));
    return;
  }

  std::string name = call.name;
  if (!handler_ || !handler_(*this, std::move(call))) reply->reject(not_found(name));
}

// Returns true once a reply has been given, refusals included; false leaves the call to the
// plugins.
bool App::route_builtin(PluginCall& call, std::string_view plugin) {
  if (plugin == "resources" && call.command == "close") {
    commands::Args args(call.command, call.args);
    auto rid = args.required<std::int64_t>("rid");
    if (!rid) {
      call.reply->reject(rid.error());
      return true;
    }
    // The rid does not tell which plugin holds the resource, so each is asked in turn until one
    // reports it closed.
    bool closed = false;
    for (auto& p : plugins_)
      if (!closed) closed = p->close_resource(*rid);
    if (closed)
      call.reply->resolve("null");
    else
      call.reply->reject("no resource with rid " + std::to_string(*rid));
    return true;
  }
  if (plugin != "event") return false;
  commands::Args args(call.command, call.args);
  if (call.command == "listen") {
    auto event = args.required<std::string>("event");
    if (!event) {
      call.reply->reject(event.error());
    } else if (!is_valid_event_name(*event)) {
      call.reply->reject(args.invalid("event", "event names are made of letters, digits, `-`, `/`, `:` and `_`"));
    } else {
      call.reply->resolve(std::to_string(listen(call.caller.webview, *event)));
    }
    return true;
  }
  if (call.command == "unlisten") {
    auto id = args.required<std::uint64_t>("eventId");
    if (!id) {
      call.reply->reject(id.error());
    } else {
      // An id that is not registered is ignored, and the page still gets null.
      unlisten(call.caller.webview, *id);
      call.reply->resolve("null");
    }
    return true;
  }
  return false;
}

std::uint64_t App::listen(std::string_view webview, std::string_view event) {
  std::lock_guard lock(listeners_mutex_);
  // One counter serves all web views and is advanced under the lock, so concurrent calls get
  // different ids.
  const std::uint64_t id = next_listener_id_++;
  auto it = listeners_.find(webview);
  if (it == listeners_.end()) it = listeners_.emplace(std::string(webview), std::map<std::uint64_t, std::string>{}).first;
  it->second.emplace(id, std::string(event));
  return id;
}

void App::unlisten(std::string_view webview, std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  // Looks only in the calling web view's own map, so a page cannot end another view's
  // subscription.
  if (auto it = listeners_.find(webview); it != listeners_.end()) it->second.erase(id);
}

std::vector<std::string> App::listening_webviews(std::string_view event) const {
  std::lock_guard lock(listeners_mutex_);
  std::vector<std::string> out;
  for (const auto& [webview, ids] : listeners_)
    for (const auto& [id, name] : ids)
      if (name == event) {
        // One listener is enough, since emit() runs its script once per web view.
        out.push_back(webview);
        break;
      }
  return out;
}

void App::page_loaded(std::string_view webview) {
  std::lock_guard lock(listeners_mutex_);
  // The ids belonged to the page that was replaced. The emptied map stays, and listen() fills it
  // again.
  if (auto it = listeners_.find(webview); it != listeners_.end()) it->second.clear();
}

void App::emit(std::string_view event, std::string payload_json) {
  // Without a host the event is dropped, not queued. The posted task holds this and host as plain
  // pointers, so both must still exist when it runs.
  Host* host = host_;
  if (!host) return;
  // Who listens is looked up when the event's turn comes, so a subscription made before then still counts.
  host->post([this, host, event = std::string(event), payload = std::move(payload_json)] {
    // Works on a copy of the labels, so the mutex is no longer held while scripts are run.
    const auto webviews = listening_webviews(event);
    if (webviews.empty()) return;
    const std::string script = event_script(event, payload);
    for (const auto& w : webviews) host->evaluate_script(w, script);
  });
}

}  // namespace nolvex::shell
