// The "updater" plugin: the page's commands over the Updater. Network and disk work runs on threads of the
// plugin's own, so the window never waits for a server; their answers and progress reach the page through the
// application's queue, in the order they happened.
#include "shell/updater.hpp"

#include "commands/args.hpp"
#include "json/record.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace nolvex::shell {
namespace {

// Without a limit from the page, a check gives up after this long.
constexpr std::int64_t kDefaultCheckTimeoutMs = 30000;
constexpr std::int64_t kMaxCheckTimeoutMs = 600000;
// Progress goes to the page in pieces at least this large (the last one aside).
constexpr std::size_t kProgressStep = 256 * 1024;

struct CheckArgs {
  std::optional<std::int64_t> timeout;  // milliseconds
  static const json::Record<CheckArgs>& json_record();
};
NOLVEX_JSON_RECORD(CheckArgs, json::optional("timeout", &CheckArgs::timeout))

struct PackageArgs {
  std::int64_t rid = 0;
  std::optional<std::string> onEvent;
  static const json::Record<PackageArgs>& json_record();
};
NOLVEX_JSON_RECORD(PackageArgs,
      json::required("rid", &PackageArgs::rid),
      json::optional("onEvent", &PackageArgs::onEvent))

struct UpdateMetadata {
  std::int64_t rid = 0;
  std::string currentVersion;
  std::string version;
  std::string date;
  std::string body;
  json::Value rawJson;
  static const json::Record<UpdateMetadata>& json_record();
};
NOLVEX_JSON_RECORD(UpdateMetadata,
      json::required("rid", &UpdateMetadata::rid),
      json::required("currentVersion", &UpdateMetadata::currentVersion),
      json::required("version", &UpdateMetadata::version),
      json::required("date", &UpdateMetadata::date),
      json::required("body", &UpdateMetadata::body),
      json::required("rawJson", &UpdateMetadata::rawJson))

// What an offer keeps of its feed: the package's address, its signature and version. The whole feed and the
// notes went to the page with the check's answer.
struct Offer {
  explicit Offer(UpdateFeedEntry u) : update(std::move(u)) {}
  UpdateFeedEntry update;
  std::optional<DownloadedPackage> package;  // downloaded and verified
  bool installed = false;
  std::atomic<bool> closed{false};  // the page let it go: its download stops, and it is never installed
};

std::string progress_payload(std::string_view event, std::optional<std::string> data_json) {
  json::Writer w;
  w.begin_object().key("event").string(event);
  if (data_json) w.key("data").value(*json::parse_json(*data_json));
  w.end_object();
  return w.take();
}

// Sends the download's progress to the page's event, Progress chunks gathered into steps.
class ProgressEvents {
 public:
  ProgressEvents(App& app, std::optional<std::string> event) : app_(app), event_(std::move(event)) {}

  UpdateProgress callbacks() {
    return {.started = [this](std::optional<std::uint64_t> length) {
              send("Started", length ? "{\"contentLength\":" + std::to_string(*length) + "}"
                                     : std::string("{\"contentLength\":null}"));
            },
            .chunk = [this](std::size_t n) {
              pending_ += n;
              if (pending_ >= kProgressStep) flush();
            }};
  }
  void finished() {
    flush();
    send("Finished", std::nullopt);
  }
  void flush() {
    if (pending_ == 0) return;
    send("Progress", "{\"chunkLength\":" + std::to_string(pending_) + "}");
    pending_ = 0;
  }

 private:
  void send(std::string_view kind, std::optional<std::string> data) {
    if (event_) app_.emit(*event_, progress_payload(kind, std::move(data)));
  }
  App& app_;
  std::optional<std::string> event_;
  std::size_t pending_ = 0;
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterPluginOptions options) : options_(std::move(options)) {}

  ~UpdaterPlugin() override {
    stop_ = true;
    std::vector<Running> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.thread.join();
  }

  std::string_view name() const override { return "updater"; }

  void initialize(App& app) override {
    UpdaterSettings settings;
    const json::Value& config = app.context().config.plugins;
    if (config.is_object() && config.contains("updater")) {
      const json::Value& updater = config["updater"];
      if (updater.contains("endpoints") && updater["endpoints"].is_array() && !updater["endpoints"].empty() &&
          updater["endpoints"][0].is_string())
        settings.endpoint = updater["endpoints"][0].get<std::string>();
      if (updater.contains("pubkey") && updater["pubkey"].is_string())
        settings.pubkey = updater["pubkey"].get<std::string>();
    }
    if (options_.endpoint) settings.endpoint = *options_.endpoint;
    if (options_.pubkey) settings.pubkey = *options_.pubkey;
    settings.allow_plain_http_loopback = options_.allow_plain_http_loopback;
    settings.max_package_bytes = options_.max_package_bytes;
    settings.download_timeout = options_.download_timeout;
    settings.current = app.context().package_info.version;
    updater_ = std::make_unique<Updater>(std::move(settings));
  }

  bool handle(App& app, PluginCall& call) override {
    if (!updater_) initialize(app);
    if (call.command == "check") {
      check(call);
    } else if (call.command == "download" || call.command == "install" || call.command == "download_and_install") {
      package(app, call);
    } else {
      return false;
    }
    return true;
  }

  bool close_resource(std::int64_t rid) override {
    std::lock_guard lock(mutex_);
    if (!offers_.contains(rid)) return false;
    close_offer_locked(rid);
    return true;
  }

 private:
  void check(PluginCall& call) {
    commands::Args args("check", call.args);
    auto a = args.read<CheckArgs>();
    if (!a) return call.reply->reject(a.error());
    if (a->timeout && *a->timeout <= 0)
      return call.reply->reject(args.invalid("timeout", "expected a positive number of milliseconds"));
    const auto timeout =
        std::chrono::milliseconds(std::min(a->timeout.value_or(kDefaultCheckTimeoutMs), kMaxCheckTimeoutMs));
    run([this, reply = call.reply, timeout, page = call.caller.webview] {
      auto found = updater_->check(timeout, [this] { return stop_.load(); });
      if (!found) return reply->reject(found.error());
      if (!*found) {
        std::lock_guard lock(mutex_);
        if (auto it = page_offers_.find(page); it != page_offers_.end()) close_offer_locked(it->second);
        return reply->resolve("null");
      }
      UpdateFeedEntry& update = **found;
      UpdateMetadata meta;
      meta.currentVersion = updater_->settings().current.text();
      meta.version = update.version.text();
      meta.date = update.pub_date;
      meta.body = std::move(update.notes);
      meta.rawJson = std::move(update.raw);
      meta.rid = offer_for_page(page, std::move(update));
      reply->resolve(json::to_text(meta));
    });
  }

  // A page holds one offer at a time, however often it checks. A check that finds the update the page was
  // already offered answers the same handle, so a download of it under way goes on and the banner and the
  // settings screen of one page share it; any other replaces it, and the one it replaces stops.
  std::int64_t offer_for_page(const std::string& page, UpdateFeedEntry update) {
    std::lock_guard lock(mutex_);
    if (auto it = page_offers_.find(page); it != page_offers_.end()) {
      const Offer& held = *offers_.at(it->second);
      if (held.update.version.text() == update.version.text() && held.update.url == update.url &&
          held.update.signature == update.signature)
        return it->second;
      close_offer_locked(it->second);
    }
    const std::int64_t rid = next_rid_++;
    offers_[rid] = std::make_shared<Offer>(std::move(update));
    page_offers_[page] = rid;
    return rid;
  }

  // A download of it still running stops; the offer itself goes when nothing uses it any more.
  void close_offer_locked(std::int64_t rid) {
    auto it = offers_.find(rid);
    if (it == offers_.end()) return;
    it->second->closed = true;
    offers_.erase(it);
    std::erase_if(page_offers_, [rid](const auto& entry) { return entry.second == rid; });
  }

  void package(App& app, PluginCall& call) {
    const std::string command = call.command;
    commands::Args args(command, call.args);
    auto a = args.read<PackageArgs>();
    if (!a) return call.reply->reject(a.error());
    if (a->onEvent && !is_valid_event_name(*a->onEvent))
      return call.reply->reject(
          args.invalid("onEvent", "event names are made of letters, digits, `-`, `/`, `:` and `_`"));
    std::shared_ptr<Offer> offer;
    {
      std::lock_guard lock(mutex_);
      if (auto it = offers_.find(a->rid); it != offers_.end()) offer = it->second;
    }
    if (!offer) return call.reply->reject("no update with rid " + std::to_string(a->rid));
    if (busy_.exchange(true))
      return call.reply->reject(std::string("an update is already being downloaded or installed"));

    run([this, &app, command, offer, event = std::move(a->onEvent), reply = call.reply] {
      auto outcome = work(app, command, *offer, event);
      busy_ = false;
      if (!outcome) return reply->reject(outcome.error());
      reply->resolve("null");
    });
  }

  std::expected<void, std::string> work(App& app, const std::string& command, Offer& offer,
                                        const std::optional<std::string>& event) {
    if (offer.installed) return std::unexpected(std::string("this update is already installed"));
    if (command != "install") {
      ProgressEvents progress(app, event);
      auto package = updater_->download(offer.update, progress.callbacks(),
                                        [this, &offer] { return stop_.load() || offer.closed.load(); });
      if (!package) return std::unexpected(package.error());
      progress.finished();
      offer.package.emplace(std::move(*package));
    }
    if (command == "download") return {};
    if (!offer.package) return std::unexpected(std::string("this update has not been downloaded"));
    auto target = options_.target ? options_.target() : running_install_target();
    if (!target) return std::unexpected(target.error());
    if (offer.closed) return std::unexpected(std::string("cancelled"));
    // Checked again right before anything is replaced.
    if (auto verified = updater_->verify(offer.update, offer.package->bytes()); !verified)
      return std::unexpected(verified.error());
    if (auto installed = install_update_package(offer.package->bytes(), *target); !installed)
      return std::unexpected(installed.error());
    offer.installed = true;
    offer.package.reset();
    return {};
  }

  // Each piece of work on a thread of its own; threads whose work has ended are joined as the next one
  // starts, so they do not pile up however often the page asks.
  void run(std::function<void()> body) {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mutex_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(it->thread));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      threads_.push_back({std::thread([body = std::move(body), done] {
                            body();
                            done->store(true);
                          }),
                          done});
    }
    for (auto& t : finished) t.join();
  }

  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  UpdaterPluginOptions options_;
  std::unique_ptr<Updater> updater_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::vector<Running> threads_;
  std::map<std::int64_t, std::shared_ptr<Offer>> offers_;
  std::map<std::string, std::int64_t> page_offers_;  // web view -> its one offer
  std::int64_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin(UpdaterPluginOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace nolvex::shell
