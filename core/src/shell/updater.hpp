// The self-updater: reads the update feed, offers a newer version, downloads its package, checks the
// package's minisign signature with the built-in public key and only then puts the new programs in place.
//
// The feed (JSON): {"version": "1.0.4", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//   "platforms": {"linux-x86_64": {"url": "https://.../nolvex-1.0.4.tar.gz", "signature": "<Base64>"}}}
// where "signature" is the Base64 of the package's whole .minisig file, whose trusted comment names the
// version and the platform: "version:1.0.4 platform:linux-x86_64".
#pragma once

#include "json/json.hpp"
#include "shell/app.hpp"
#include "shell/semver.hpp"
#include "shell/updater_install.hpp"
#include "shell/updater_signature.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::shell {

// This machine's entry in the feed's "platforms".
std::string_view update_platform();

// Semantic-version precedence: negative, zero or positive as a comes before, equals or follows b (build
// metadata ignored).
int compare_versions(const SemVer& a, const SemVer& b);

struct UpdateFeedEntry {
  SemVer version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // the text of the .minisig file
  json::Value raw;        // the whole feed
};

// The feed's entry for the platform; why the feed is unusable otherwise (a missing platform included).
std::expected<UpdateFeedEntry, std::string> read_update_feed(std::string_view text, std::string_view platform);

// The fields of a trusted comment: "key:value" words separated by spaces or tabs.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view key);

struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;  // Base64 of the minisign public-key text; empty: this build has no updater
  SemVer current;
  std::string platform{update_platform()};
  bool allow_plain_http_loopback = false;  // test builds only
};

struct UpdateProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk)> chunk;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  const UpdaterSettings& settings() const { return settings_; }

  // The feed's offer when it is newer than the running version; nothing when it is not.
  std::expected<std::optional<UpdateFeedEntry>, std::string> check(std::chrono::milliseconds timeout,
                                                                   const std::atomic<bool>* cancel = nullptr) const;

  // The package of the offer, once its signature and its signed version have passed: signed by the built-in
  // key, the trusted comment naming the offered version (newer than the running one) and this platform.
  std::expected<std::string, std::string> download(const UpdateFeedEntry& update, const UpdateProgress& progress,
                                                   const std::atomic<bool>* cancel = nullptr) const;

  // Checks a package against the offer as download does.
  std::expected<void, std::string> verify(const UpdateFeedEntry& update, std::string_view package) const;

 private:
  std::string user_agent() const;
  UpdaterSettings settings_;
};

struct UpdaterPluginOptions {
  // Replace the build's endpoint and key (test builds only).
  std::optional<std::string> endpoint{};
  std::optional<std::string> pubkey{};
  bool allow_plain_http_loopback = false;
  // Where an update goes; the running program's own files unless given.
  std::function<std::expected<InstallTarget, std::string>()> target{};
};

// The "updater" plugin, configured from the context's "updater" settings when the application initialises it:
//   "plugin:updater|check" {timeout?: ms}: null, or {rid, currentVersion, version, date, body, rawJson};
//   "plugin:updater|download" {rid, onEvent?}: fetches and verifies the package; null;
//   "plugin:updater|install" {rid}: puts a downloaded package in place; null;
//   "plugin:updater|download_and_install" {rid, onEvent?}: both; null.
// onEvent names the page event that receives the progress: {"event": "Started", "data": {"contentLength":
// n or null}}, then {"event": "Progress", "data": {"chunkLength": n}} (the chunks add up to the package's
// size), then {"event": "Finished"}.
std::unique_ptr<Plugin> updater_plugin(UpdaterPluginOptions options = {});

}  // namespace nolvex::shell
