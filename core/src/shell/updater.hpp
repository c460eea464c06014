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

// The feed's entry for the platform, nothing when the feed has none for it (a release can reach platforms
// one after another); why the feed is unusable otherwise.
std::expected<std::optional<UpdateFeedEntry>, std::string> read_update_feed(std::string_view text,
                                                                            std::string_view platform);

// The fields of a trusted comment: "key:value" words separated by spaces or tabs.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view key);

// A package larger than this is refused while it arrives; builds set their own, near their programs' size.
inline constexpr std::size_t kDefaultMaxPackageBytes = 64u << 20;
// The whole download of a package, however slowly it comes.
inline constexpr std::chrono::milliseconds kDefaultDownloadTimeout = std::chrono::minutes(30);

struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;  // Base64 of the minisign public-key text; empty: this build has no updater
  SemVer current;
  std::string platform{update_platform()};
  bool allow_plain_http_loopback = false;  // test builds only
  std::size_t max_package_bytes = kDefaultMaxPackageBytes;
  std::chrono::milliseconds download_timeout = kDefaultDownloadTimeout;
};

// A downloaded package: a file of its own in the core's private temporary folder, removed from the folder
// as soon as it is made (so nothing is left behind, whatever happens), read through a read-only mapping.
class DownloadedPackage {
 public:
  static std::expected<DownloadedPackage, std::string> create();
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&&) = delete;
  DownloadedPackage(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  std::expected<void, std::string> append(std::string_view piece);
  // Maps what was written; bytes() is empty before.
  std::expected<void, std::string> finish();
  std::string_view bytes() const { return {static_cast<const char*>(map_), size_}; }

 private:
  explicit DownloadedPackage(int fd) : fd_(fd) {}
  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t size_ = 0;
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
                                                                   std::function<bool()> cancelled = {}) const;

  // The package of the offer, once its signature and its signed version have passed: signed by the built-in
  // key, the trusted comment naming the offered version (newer than the running one) and this platform. It
  // goes straight to a private file, is refused once it grows past the settings' size and stopped when it
  // takes longer than their time limit or when `cancelled` answers true ("cancelled").
  std::expected<DownloadedPackage, std::string> download(const UpdateFeedEntry& update, const UpdateProgress& progress,
                                                         std::function<bool()> cancelled = {}) const;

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
  std::size_t max_package_bytes = kDefaultMaxPackageBytes;
  std::chrono::milliseconds download_timeout = kDefaultDownloadTimeout;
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
// "plugin:resources|close" {rid} forgets the update: a download of it still running stops, and it is not
// installed.
std::unique_ptr<Plugin> updater_plugin(UpdaterPluginOptions options = {});

}  // namespace nolvex::shell
