// The GTK and WebKitGTK side of the builder: web context, custom scheme, windows, setup hook, event loop.
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/paint_report.hpp"
#include "shell/gtk/web_view_care.hpp"
#include "shell/main_queue.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/web_page.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace nolvex::shell {
namespace {

struct Runtime;

struct Window {
  Runtime* rt = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The address of the document the view shows, from the moment it is committed. Calls are judged by it:
  // a page that is still leaving, or one whose load has not committed yet, is not taken for its successor.
  std::string committed_uri;
  // Counts the documents the view has committed: an answer is for the page that asked, not its successor.
  std::uint64_t page = 0;
  // Large answers the page is still taking in, part by part; main thread only.
  HeldAnswers held;
  // Looks now and then for held answers left too long; 0 while nothing is held.
  guint held_sweep = 0;
  // Asked to save before the program ends, and not heard back from yet.
  bool saving = false;
};

class GtkHost final : public Host {
 public:
  explicit GtkHost(Runtime& rt) : rt_(rt) {}
  void post(std::function<void()> task) override;
  void evaluate_script(std::string_view webview, const std::string& script) override;
  void restart() override;

 private:
  Runtime& rt_;
};

// Lives for the whole run and is never freed: nothing of the application is torn down at exit.
struct Runtime {
  std::shared_ptr<const Context> context;
  std::unique_ptr<App> app;
  std::unique_ptr<MainQueue> queue;
  std::unique_ptr<GtkHost> host;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  int open_windows = 0;
  bool automation = false;
  bool restart = false;
  // The program is ending: its pages were asked to save what they hold; the windows go once they have, or
  // once kPageSaveLimitMs has passed.
  bool ending = false;
  guint ending_limit = 0;
#if NOLVEX_TEST_HOOKS
  std::string test_remote_origin;  // a loopback origin the window may show, to test how remote pages fare
  bool test_report_paint = false;
  // A CSS selector: report when the first element it matches becomes usable (start-up measurements).
  std::string test_report_ready;
#endif
};

gboolean drain_queue(gpointer data) {
  static_cast<Runtime*>(data)->queue->drain();
  return G_SOURCE_REMOVE;
}

void GtkHost::post(std::function<void()> task) { rt_.queue->post(std::move(task)); }

void GtkHost::evaluate_script(std::string_view webview, const std::string& script) {
  for (auto& w : rt_.windows)
    if (w->label == webview && w->view)
      webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
}

void begin_ending(Runtime& rt, const char* why);

void GtkHost::restart() {
  rt_.restart = true;
  begin_ending(rt_, "a restart was asked for");
}

// Long enough for a page to send what it holds behind a long write of the lane's; short enough that a page
// that never answers does not keep the program from ending (a session that logs out waits some seconds).
constexpr guint kPageSaveLimitMs = 10000;

void finish_ending(Runtime& rt) {
  if (rt.ending_limit != 0) {
    g_source_remove(rt.ending_limit);
    rt.ending_limit = 0;
  }
  bool open = false;
  for (auto& w : rt.windows) {
    w->saving = false;
    if (w->window) {
      open = true;
      gtk_widget_destroy(w->window);
    }
  }
  // The last window's end quits the loop; with none left, nothing else would.
  if (!open) gtk_main_quit();
}

void page_saved(Window& w) {
  if (!w.saving) return;
  w.saving = false;
  for (auto& other : w.rt->windows)
    if (other->saving) return;
  finish_ending(*w.rt);
}

gboolean on_ending_limit(gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  rt->ending_limit = 0;
  std::fprintf(stderr, "[shell] a page did not report its work saved in %u ms; ending without it\n", kPageSaveLimitMs);
  std::fflush(stderr);
  finish_ending(*rt);
  return G_SOURCE_REMOVE;
}

// The page answers whether it took the request (a page without the bridge, or a web process that is gone,
// does not: there is nothing to wait for).
void on_ending_asked(GObject* view, GAsyncResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (!taken) page_saved(*w);
}

void on_page_saved(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (is_own_page_uri(w->committed_uri)) page_saved(*w);
}

// A page whose web process ends while it saves will not answer: there is nothing more to wait for.
void on_saving_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  page_saved(*static_cast<Window*>(data));
}

// Every way the program ends on its own (the last window closed, a signal, a restart) comes here: the pages
// are asked to save what they hold (queued saves, the screen's state), the windows go once they have, and
// the loop then ends; the lane runs what they sent before the process goes.
void begin_ending(Runtime& rt, const char* why) {
  if (rt.ending) return;
  rt.ending = true;
  std::fprintf(stderr, "[shell] ending (%s): the pages save what they hold first\n", why);
  std::fflush(stderr);
  static constexpr std::string_view ask = "window.nolvex?.__ending?.() === true";
  bool waiting = false;
  for (auto& w : rt.windows) {
    if (!w->window) continue;
    // Gone from the screen at once; the page runs on until it has saved.
    gtk_widget_hide(w->window);
    if (!w->view || !is_own_page_uri(w->committed_uri)) continue;
    w->saving = true;
    waiting = true;
    webkit_web_view_evaluate_javascript(w->view, ask.data(), static_cast<gssize>(ask.size()), nullptr, nullptr,
                                        nullptr, on_ending_asked, w.get());
  }
  if (!waiting) {
    finish_ending(rt);
    return;
  }
  rt.ending_limit = g_timeout_add(kPageSaveLimitMs, on_ending_limit, &rt);
}

// The window's close button: the last window ends the program, after its page has saved.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  int open = 0;
  for (auto& other : w->rt->windows) open += other->window != nullptr;
  if (open > 1 && !w->rt->ending) return FALSE;
  begin_ending(*w->rt, "the window was closed");
  return TRUE;
}

struct SignalWatch {
  Runtime* rt;
  const char* name;
};

// Runs in the loop, not in the signal handler: GLib's handler only wakes the loop.
gboolean on_end_signal(gpointer data) {
  auto* watch = static_cast<SignalWatch*>(data);
  begin_ending(*watch->rt, watch->name);
  return G_SOURCE_CONTINUE;
}

gboolean on_held_sweep(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->held.expire()) return G_SOURCE_CONTINUE;
  w->held_sweep = 0;
  return G_SOURCE_REMOVE;
}

void watch_held(Window& w) {
  if (w.held_sweep == 0 && w.held.held() > 0) w.held_sweep = g_timeout_add_seconds(30, on_held_sweep, &w);
}

// The page's promise for one call. Answered exactly once, from any thread; the answer itself is handed to
// WebKit on the main thread, behind everything posted before it.
//
// The answer travels as the reply's message text, which needs no script context. A value would have to be
// made in the context WebKit made for the message (one of another context corrupts its heap), and WebKit lets
// that context go some ten seconds after the last message, while a command may answer minutes later. An
// answer whose page has been reloaded or closed is dropped.
class ScriptReply final : public commands::Reply {
 public:
  ScriptReply(Runtime& rt, Window& w, WebKitScriptMessageReply* reply)
      : rt_(rt), pending_(new Pending{webkit_script_message_reply_ref(reply), &w, w.page}) {}
  ~ScriptReply() override {
    if (pending_.load()) answer(rejected_envelope("the command ended without an answer"));
  }
  void resolve(std::string json_text) override { answer(resolved_envelope(json_text)); }
  void reject(std::string error_text) override { answer(rejected_envelope(error_text)); }

 private:
  struct Pending {
    WebKitScriptMessageReply* reply;
    Window* window;  // windows live as long as the runtime
    std::uint64_t page;
  };

  // The envelope goes over as its text, which the page's bridge parses (a value built here would reach the
  // page with its object keys reordered); WebKit also carries a message text at a fraction of what a value
  // costs. A large envelope is held and goes over in parts the page asks for.
  static void send(Pending* p, HeldAnswers::Cut answer) {
    if (p->window->view && p->window->page == p->page) {
      webkit_script_message_reply_return_error_message(p->reply, p->window->held.hold(std::move(answer)).c_str());
      watch_held(*p->window);
    }
    // Unanswered, the reply settles itself for a page that is no longer there.
    webkit_script_message_reply_unref(p->reply);
    delete p;
  }

  void answer(std::string envelope) {
    Pending* p = pending_.exchange(nullptr);
    if (!p) return;
    // Cut here, on the command's thread: a list of megabytes is read through once to find its entries.
    auto cut = HeldAnswers::cut(std::move(envelope));
    if (rt_.queue->on_main_thread()) {
      send(p, std::move(cut));
    } else {
      rt_.queue->post([p, cut = std::move(cut)]() mutable { send(p, std::move(cut)); });
    }
  }

  Runtime& rt_;
  std::atomic<Pending*> pending_;
};

acl::Caller caller_of(const Window& w) {
  return acl::Caller{.window = w.label, .webview = w.label, .local = is_own_page_uri(w.committed_uri),
                     .url = w.committed_uri};
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Runtime& rt = *w->rt;
  if (!jsc_value_is_string(value)) {
    std::make_shared<ScriptReply>(rt, *w, reply)->reject("invalid command message: expected [command, arguments object]");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string_view posted = text ? text : "";
  if (auto request = parse_part_request(posted)) {
    g_free(text);
    // A part the page no longer has a handle to (it was reloaded meanwhile) comes back empty.
    webkit_script_message_reply_return_error_message(reply, w->held.part(*request).value_or("").c_str());
    return TRUE;
  }
  auto answer = std::make_shared<ScriptReply>(rt, *w, reply);
  auto message = parse_invoke_message(posted);
  g_free(text);
  if (!message) {
    answer->reject(message.error());
    return TRUE;
  }
  rt.app->invoke(commands::Call{std::move(message->command), std::move(message->args), answer}, caller_of(*w));
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<Window*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  w->committed_uri = uri ? uri : "";
  ++w->page;
  w->held.clear();
  w->rt->app->page_loaded(w->label);
}

#if NOLVEX_TEST_HOOKS
void on_paint_report(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { report_first_paint(); }

void on_ready_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  report_ready(text ? text : "");
  g_free(text);
}
#endif

void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type,
             const std::optional<std::string>& csp, std::string body) {
  auto* holder = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // The loader takes the MIME type from here; the header carries it too, for the nosniff checks of scripts
  // and stylesheets. Both are needed.
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page_uri(uri ? uri : "")) {
    respond(request, 404, "text/plain", std::nullopt, "not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*rt->context->assets, rt->context->config.csp, path ? path : "");
  if (!served) {
    respond(request, 404, "text/plain", std::nullopt, "not found");
    return;
  }
  respond(request, 200, served->content_type, served->csp, std::move(served->body));
}

// Only our own pages are shown: navigation elsewhere and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_own_page_uri(uri ? uri : "")) return FALSE;
#if NOLVEX_TEST_HOOKS
  const std::string& remote = static_cast<Runtime*>(data)->test_remote_origin;
  if (!remote.empty() && uri && (std::string_view(uri) == remote || std::string_view(uri).starts_with(remote + "/")))
    return FALSE;
#else
  (void)data;
#endif
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  if (--rt->open_windows == 0) gtk_main_quit();
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// The view goes with its window: answers and events for it are dropped from here on.
void on_window_gone(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->view = nullptr;
  w->window = nullptr;
}

WebKitWebContext* make_web_context(Runtime& rt) {
  // Local storage and IndexedDB persist inside the application's data folder. When that folder cannot be
  // named the setup hook fails the start anyway, so nothing is written in the meantime.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto resolver = rt.app->state().try_get<PathResolver>()) {
    if (auto dir = resolver->app_data_dir()) {
      g_mkdir_with_parents(dir->c_str(), 0700);
      auto web = *dir / "webview";
      data = webkit_website_data_manager_new("base-data-directory", web.c_str(), "base-cache-directory",
                                             (web / "cache").c_str(), nullptr);
    }
  }
  if (!data) data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(ctx, kScheme, on_scheme_request, &rt, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return ctx;
}

// The bridge for one window's pages: the invoke handler with its reply, and the document-start scripts.
WebKitUserContentManager* make_content_manager(Runtime& rt, Window& w) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kInvokeHandlerName).c_str(),
                   G_CALLBACK(on_invoke), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kInvokeHandlerName, nullptr);
  install_page_log(ucm, w.committed_uri);
  g_signal_connect(ucm, (std::string("script-message-received::") + kSavedHandlerName).c_str(),
                   G_CALLBACK(on_page_saved), &w);
  webkit_user_content_manager_register_script_message_handler(ucm, kSavedHandlerName);
  std::string scripts = rt.app->page_scripts();
  WebKitUserScript* script = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
#if NOLVEX_TEST_HOOKS
  if (rt.test_report_paint) {
    g_signal_connect(ucm, (std::string("script-message-received::") + kPaintReportHandler).c_str(),
                     G_CALLBACK(on_paint_report), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, kPaintReportHandler);
    WebKitUserScript* paint = webkit_user_script_new(kPaintReportScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, paint);
    webkit_user_script_unref(paint);
  }
  if (!rt.test_report_ready.empty()) {
    g_signal_connect(ucm, (std::string("script-message-received::") + kReadyReportHandler).c_str(),
                     G_CALLBACK(on_ready_report), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, kReadyReportHandler);
    const std::string source = ready_report_script(rt.test_report_ready);
    WebKitUserScript* ready = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, ready);
    webkit_user_script_unref(ready);
  }
#endif
  return ucm;
}

std::unique_ptr<Window> make_window(Runtime& rt, const WindowConfig& cfg) {
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.rt = &rt;
  w.label = cfg.label;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);

  const Icon& icon = rt.context->default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitUserContentManager* ucm = make_content_manager(rt, w);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", rt.web_context,
                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                        rt.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &rt);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), w.window);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_saving_page_gone), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_gone), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_destroy), &rt);
  care_for_web_view(w.view, w.label);
  ++rt.open_windows;

  webkit_web_view_load_uri(w.view, page_uri(cfg.page).c_str());
  gtk_widget_show_all(w.window);
  return owned;
}

#if NOLVEX_TEST_HOOKS
// WebKitWebDriver asks for a browsing context: it gets the main window's view, which was made controllable.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  for (auto& w : rt->windows)
    if (w->view) return w->view;
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, rt->context->config.product_name.c_str());
  const SemVer& v = rt->context->package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), rt);
}
#endif

}  // namespace

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

Builder& Builder::at_loop_end(std::function<void()> hook) {
  loop_end_ = std::move(hook);
  return *this;
}

Builder& Builder::allow_automation(bool allow) {
  automation_ = allow;
  return *this;
}

std::expected<int, std::string> Builder::run(Context context) {
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("error while running the application: cannot open the display"));

  auto* rt = new Runtime;
  rt->context = std::make_shared<const Context>(std::move(context));
  rt->app = std::make_unique<App>(rt->context, std::move(invoke_));
  rt->queue = std::make_unique<MainQueue>([rt] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, rt, nullptr); });
  rt->host = std::make_unique<GtkHost>(*rt);
  rt->app->set_host(rt->host.get());
#if NOLVEX_TEST_HOOKS
  rt->automation = automation_;
  if (const char* origin = std::getenv("NOLVEX_TEST_REMOTE_ORIGIN")) rt->test_remote_origin = origin;
  rt->test_report_paint = std::getenv("NOLVEX_TEST_REPORT_PAINT") != nullptr;
  if (const char* ready = std::getenv("NOLVEX_TEST_REPORT_READY")) rt->test_report_ready = ready;
#endif
  g_set_application_name(rt->context->config.product_name.c_str());
  rt->app->state().manage(std::make_shared<PathResolver>(rt->context->config.identifier));
  for (auto& p : plugins_) rt->app->add_plugin(std::move(p));
  plugins_.clear();
  rt->app->initialize_plugins();

  rt->web_context = make_web_context(*rt);
#if NOLVEX_TEST_HOOKS
  if (rt->automation) {
    webkit_web_context_set_automation_allowed(rt->web_context, TRUE);
    g_signal_connect(rt->web_context, "automation-started", G_CALLBACK(on_automation_started), rt);
  }
#endif
  for (const auto& cfg : rt->context->config.windows) rt->windows.push_back(make_window(*rt, cfg));

  // The page has begun to load, but no call from it is handled before the hook returns: the loop is not
  // running yet.
  if (setup_) {
    auto done = setup_(*rt->app);
    if (!done) {
      // The caller may still tell the learner why in a message box: over an empty window, it would look as
      // though the program had started.
      for (auto& w : rt->windows)
        if (w->window) gtk_widget_hide(w->window);
      return std::unexpected("error while running the application: setup failed: " + done.error());
    }
  }
  // SIGTERM (a session logging out or shutting down), SIGINT (Ctrl-C) and SIGHUP (the terminal gone) end
  // the program as closing its window does.
  for (auto [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}})
    g_unix_signal_add(signal, on_end_signal, new SignalWatch{rt, name});
  gtk_main();
  // Before a restart starts the new program: two programs must never write one file in an unknown order.
  if (loop_end_) loop_end_();
  if (rt->restart) {
    auto command = current_launch_command();
    auto started = command ? spawn_detached(*command) : std::unexpected(command.error());
    if (!started) std::fprintf(stderr, "restart failed: %s\n", started.error().c_str());
  }
  return 0;
}

}  // namespace nolvex::shell
