/*
 * Finds, fetches and verifies an update package. check() fetches the feed, picks this platform's
 * entry and offers it only if its version is newer than the running one. download() takes that
 * entry, streams the package into a deleted temporary file, maps it into memory and hands it back
 * only after verify() has accepted it. The feed merely proposes: the version and platform that
 * count come from the package's signed comment and must agree with the offer and the settings.
 * Failures travel as error texts, while an empty optional from check() means there is nothing to
 * offer.
 */
#include "shell/updater.hpp"

#include "base/os_error.hpp"
#include "json/record.hpp"
#include "shell/updater_http.hpp"
#include "worker/temp_folder.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace nolvex::shell {
namespace {

// A feed is a small document.
constexpr std::size_t kMaxFeed = 1u << 20;

struct FeedPlatform {
  std::string url;
  std::string signature;
  static const json::Record<FeedPlatform>& json_record();
};
NOLVEX_JSON_RECORD(FeedPlatform,
      json::required("url", &FeedPlatform::url),
      json::required("signature", &FeedPlatform::signature))

struct UpdateFeed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Other platforms' entries are not read: a fault there must not hide this platform's update.
  std::map<std::string, json::Value> platforms;
  static const json::Record<UpdateFeed>& json_record();
};
NOLVEX_JSON_RECORD(UpdateFeed,
      json::required("version", &UpdateFeed::version),
      json::optional("notes", &UpdateFeed::notes),
      json::optional("pub_date", &UpdateFeed::pub_date),
      json::required("platforms", &UpdateFeed::platforms))

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

bool is_number(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Orders one dot-separated piece of a pre-release: numbers by value, a number below a word, words
// by byte order. "9" against "10" is decided by length, so numbers of any size compare without
// conversion.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_number(a), nb = is_number(b);
  if (na && nb) {
    // Without leading zeros (parse_semver refuses them), the longer number is the larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// Returns -1, 0 or 1 and ignores build metadata, so 1.2.0+a equals 1.2.0+b.
int compare_versions(const SemVer& a, const SemVer& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A release outranks its pre-releases: for 1.0.0 against 1.0.0-rc this compares true with false
  // and gives 1. With both empty it gives 0.
  if (a.pre.empty() || b.pre.empty()) return three_way(a.pre.empty(), b.pre.empty());
  const auto pa = split_dots(a.pre), pb = split_dots(b.pre);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i)
    if (int c = compare_identifier(pa[i], pb[i])) return c;
  // All shared pieces are equal here, so the longer list wins: rc.1 is above rc.
  return three_way(pa.size(), pb.size());
}

// Has three outcomes: an error when the feed or this platform's entry is malformed, an empty
// optional when the platform has no entry, or else the entry.
std::expected<std::optional<UpdateFeedEntry>, std::string> read_update_feed(std::string_view text,
                                                                            std::string_view platform) {
  const std::string bad = "the update feed is not valid: ";
  auto feed = json::read_text<UpdateFeed>(text);
  if (!feed) return std::unexpected(bad + feed.error());
  auto version = parse_semver(feed->version);
  if (!version) return std::unexpected(bad + version.error());
  auto entry = feed->platforms.find(std::string(platform));
  if (entry == feed->platforms.end()) return std::optional<UpdateFeedEntry>();
  auto package = json::read<FeedPlatform>(entry->second);
  if (!package) return std::unexpected(bad + package.error());
  // Decoded here so that a signature that is not Base64 fails at the check, before any package is
  // downloaded.
  auto signature = decode_base64(package->signature);
  if (!signature) return std::unexpected(bad + "the signature of " + std::string(platform) + " is not Base64");
  auto raw = json::parse_json(text);
  return UpdateFeedEntry{std::move(*version), feed->notes.value_or(""), feed->pub_date.value_or(""),
                         std::move(package->url), std::move(*signature), raw ? std::move(*raw) : json::Value()};
}

std::expected<DownloadedPackage, std::string> DownloadedPackage::create() {
  auto folder = worker::private_temp_folder();
  if (!folder) return std::unexpected("cannot keep the update package: " + folder.error().text);
  // mkostemp replaces the six X in place, so the name must be a writable string, and unlink needs
  // the result. Once unlinked, the file lives only through its descriptor and mapping and vanishes
  // with them, even after a crash.
  std::string name = (*folder / "update-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot keep the update package: " + os_error_text(errno));
  ::unlink(name.c_str());
  return DownloadedPackage(fd);
}

// The source is left with no descriptor or mapping, so its destructor releases nothing and each is
// released once.
DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : fd_(other.fd_), map_(other.map_), size_(other.size_) {
  other.fd_ = -1;
  other.map_ = nullptr;
  other.size_ = 0;
}

DownloadedPackage::~DownloadedPackage() {
  if (map_) ::munmap(map_, size_);
  if (fd_ >= 0) ::close(fd_);
}

// write may take only part of the piece, so the loop drops what was written and goes on. A return
// of 0 sets no errno, hence EIO.
std::expected<void, std::string> DownloadedPackage::append(std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(fd_, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected("cannot keep the update package: " + os_error_text(n < 0 ? errno : EIO));
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Call once, after the last append: the file offset then equals the package size. An empty file
// stays unmapped, because mmap refuses a length of 0.
std::expected<void, std::string> DownloadedPackage::finish() {
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end < 0) return std::unexpected("cannot read the update package: " + os_error_text(errno));
  if (end == 0) return {};
  void* map = ::mmap(nullptr, static_cast<std::size_t>(end), PROT_READ, MAP_PRIVATE, fd_, 0);
  if (map == MAP_FAILED) return std::unexpected("cannot read the update package: " + os_error_text(errno));
  map_ = map;
  size_ = static_cast<std::size_t>(end);
  return {};
}

// Reads blank-separated words of the form key:value and returns the first match: in "file:a
// version:1.2.3" the key "version" gives "1.2.3".
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view key) {
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const std::size_t end = comment.find_first_of(" \t");
    std::string_view word = comment.substr(0, end);
    // The length test comes first, so word[key.size()] stays in range, and it skips a key with an
    // empty value.
    if (word.size() > key.size() + 1 && word.starts_with(key) && word[key.size()] == ':')
      return std::string(word.substr(key.size() + 1));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return std::nullopt;
}

std::string Updater::user_agent() const {
  return "Nolvex/" + settings_.current.text() + " (" + settings_.platform + ")";
}

std::expected<std::optional<UpdateFeedEntry>, std::string> Updater::check(std::chrono::milliseconds timeout,
                                                                          std::function<bool()> cancelled) const {
  // A build without a key has nothing it could install, so it asks no server either.
  if (settings_.pubkey.empty() || settings_.endpoint.empty())
    return std::unexpected(std::string("this build has no update feed"));
  // Parsed only to fail before any request is made; verify() parses the key again for its own use.
  if (auto key = parse_minisign_key(settings_.pubkey); !key)
    return std::unexpected("the updater's public key is not valid: " + key.error());

  HttpGetOptions options;
  options.user_agent = user_agent();
  options.timeout = timeout;
  options.max_bytes = kMaxFeed;
  options.allow_plain_http_loopback = settings_.allow_plain_http_loopback;
  options.cancelled = std::move(cancelled);
  auto body = http_get(settings_.endpoint, options);
  if (!body) return std::unexpected(body.error());

  auto entry = read_update_feed(*body, settings_.platform);
  if (!entry) return std::unexpected(entry.error());
  // An equal version is no update either, so a feed that lists the running version yields an empty
  // result.
  if (!*entry || compare_versions((*entry)->version, settings_.current) <= 0) return std::optional<UpdateFeedEntry>();
  if (auto allowed = check_update_url((*entry)->url, settings_.allow_plain_http_loopback); !allowed)
    return std::unexpected(allowed.error());
  return entry;
}

// Order matters: the comment's fields are read only after verify_minisign has accepted the package
// and returned that comment.
std::expected<void, std::string> Updater::verify(const UpdateFeedEntry& update, std::string_view package) const {
  auto key = parse_minisign_key(settings_.pubkey);
  if (!key) return std::unexpected("the updater's public key is not valid: " + key.error());
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  auto comment = verify_minisign(*key, *signature, package);
  if (!comment) return std::unexpected(comment.error());

  // The version and platform are read from the signed comment only: the feed itself is not signed.
  auto version_text = trusted_comment_field(*comment, "version");
  if (!version_text) return std::unexpected(std::string("the package's signature names no version"));
  auto version = parse_semver(*version_text);
  if (!version) return std::unexpected("the package's signed version is not valid: " + version.error());
  // An older package with a valid signature is refused even when the feed lists it under a newer
  // number: signed 1.2.0 fails against a running 1.3.0.
  if (compare_versions(*version, settings_.current) <= 0)
    return std::unexpected("the package's signed version " + version->text() + " is not newer than the running " +
                           settings_.current.text());
  // The package must be what was offered: signed 1.4.0 fails for an offered 1.5.0, though both are
  // newer than a running 1.3.0.
  if (compare_versions(*version, update.version) != 0)
    return std::unexpected("the package is signed as version " + version->text() + ", not the offered " +
                           update.version.text());
  auto platform = trusted_comment_field(*comment, "platform");
  if (!platform) return std::unexpected(std::string("the package's signature names no platform"));
  if (*platform != settings_.platform)
    return std::unexpected("the package is signed for " + *platform + ", not " + settings_.platform);
  return {};
}

std::expected<DownloadedPackage, std::string> Updater::download(const UpdateFeedEntry& update,
                                                                const UpdateProgress& progress,
                                                                std::function<bool()> cancelled) const {
  auto package = DownloadedPackage::create();
  if (!package) return std::unexpected(package.error());
  HttpGetOptions options;
  options.user_agent = user_agent();
  options.timeout = settings_.download_timeout;
  options.max_bytes = settings_.max_package_bytes;
  options.allow_plain_http_loopback = settings_.allow_plain_http_loopback;
  options.on_start = progress.started;
  options.on_chunk = progress.chunk;
  options.cancelled = std::move(cancelled);
  options.sink = [&](std::string_view piece) { return package->append(piece); };
  // Each early return from here on destroys package and with it the file written so far.
  if (auto fetched = http_get(update.url, options); !fetched) return std::unexpected(fetched.error());
  if (auto mapped = package->finish(); !mapped) return std::unexpected(mapped.error());
  // Must follow finish(), which makes the mapping. The verified bytes belong to the object that is
  // returned, so nothing is reopened by name between check and use.
  if (auto verified = verify(update, package->bytes()); !verified) return std::unexpected(verified.error());
  return package;
}

}  // namespace nolvex::shell
