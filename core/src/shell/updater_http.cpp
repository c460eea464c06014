/*
 * Performs an HTTP GET with libcurl on the calling thread and returns the body, or feeds it piece
 * by piece to the caller's sink. http_get checks the address, sets up one handle and runs it again
 * for each redirect, while curl calls on_body and on_progress. These callbacks share a Transfer
 * with http_get: they count bytes and leave in failure the reason for stopping, which http_get
 * returns as its error once curl is done.
 */
#include "shell/updater_http.hpp"

#include "base/loopback_url.hpp"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace nolvex::shell {
namespace {

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct Transfer {
  CURL* curl;
  const HttpGetOptions& options;
  std::string body;
  std::size_t received = 0;
  // Set when a 2xx body begins; until then no byte has gone to body or the sink, which is what
  // lets http_get go on to a redirect's target.
  bool started = false;
  long status = 0;
  std::string failure;  // why the transfer was stopped from here
};

bool ok_status(long status) { return status >= 200 && status < 300; }
bool redirect_status(long status) { return status >= 300 && status < 400; }

// Each one's target is held to the same rule as the first address before anything is sent there.
constexpr int kMaxRedirects = 5;

std::string too_large(const HttpGetOptions& options) {
  return "the answer is larger than " + std::to_string(options.max_bytes) + " bytes";
}

// False when the announced length is already over the limit.
bool start(Transfer& t) {
  t.started = true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t.options.max_bytes && length > 0 && static_cast<std::uint64_t>(length) > t.options.max_bytes) {
    t.failure = too_large(t.options);
    return false;
  }
  if (t.options.on_start)
    t.options.on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  return true;
}

// curl takes a return value other than the piece's size as a failed write and ends the transfer,
// so returning 0 is how this callback refuses an answer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.started) {
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    if (redirect_status(t.status)) return n;  // a redirect's own body is not the answer
    if (!ok_status(t.status) || !start(t)) return 0;
  }
  // Checked before the piece is passed on: with a limit of 100 and 90 bytes received, a piece of
  // 20 is refused whole and the sink does not see it.
  if (t.options.max_bytes && t.received + n > t.options.max_bytes) {
    t.failure = too_large(t.options);
    return 0;
  }
  t.received += n;
  if (t.options.sink) {
    if (auto written = t.options.sink(std::string_view(data, n)); !written) {
      t.failure = written.error();
      return 0;
    }
  } else {
    t.body.append(data, n);
  }
  if (t.options.on_chunk) t.options.on_chunk(n);
  return n;
}

// curl calls this regularly even while no data flows, so a stalled transfer can be cancelled too;
// a nonzero result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.options.cancelled && t.options.cancelled()) {
    t.failure = "cancelled";
    return 1;
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> check_update_url(const std::string& url, bool allow_plain_http_loopback) {
  if (starts_with_ascii_ci(url, "https://") && url.size() > 8) return {};
  if (allow_plain_http_loopback && starts_with_ascii_ci(url, "http://") && is_loopback_url(url)) return {};
  return std::unexpected("the updater fetches only https addresses, not " + url);
}

std::expected<std::string, std::string> http_get(const std::string& url, const HttpGetOptions& options) {
  if (auto allowed = check_update_url(url, options.allow_plain_http_loopback); !allowed)
    return std::unexpected(allowed.error());
  ensure_curl();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("cannot start an HTTP transfer"));
  Transfer t{curl, options, {}, 0, false, 0, {}};
  char error[CURL_ERROR_SIZE] = {};
  const char* protocols = options.allow_plain_http_loopback ? "http,https" : "https";

  // Redirects are followed here, not by curl, so that each target is checked before it is asked.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  // A transfer that stalls for a minute is given up even without a time limit.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Progress reporting is off by default in curl; without this line on_progress would not be
  // called and cancelling would have no effect.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  using Clock = std::chrono::steady_clock;
  // The time limit is for the whole transfer, every redirect included.
  const auto deadline = options.timeout.count() > 0 ? Clock::now() + options.timeout : Clock::time_point::max();
  std::string current = url;
  CURLcode code = CURLE_OK;
  for (int redirects = 0;; ++redirects) {
    if (deadline != Clock::time_point::max()) {
      // Each request gets only what remains: with a limit of 30 s and 12 s spent on a redirect,
      // the next gets 18000 ms. Zero must not reach curl, which would take it as no limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        code = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    t.status = 0;
    code = curl_easy_perform(curl);
    if (!t.started) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    char* next = nullptr;
    // Another round needs a completed redirect whose target curl could work out; a 304 without a
    // Location header, for example, ends the loop and is reported by its status.
    if (code != CURLE_OK || !t.failure.empty() || t.started || !redirect_status(t.status) ||
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
      break;
    // redirects counts those already followed, so five are followed and a sixth is refused.
    if (redirects == kMaxRedirects) {
      curl_easy_cleanup(curl);
      return std::unexpected("cannot fetch " + url + ": more than " + std::to_string(kMaxRedirects) + " redirects");
    }
    // next points into memory owned by the handle, so it is copied before the handle is used
    // again.
    current = next;
    if (auto allowed = check_update_url(current, options.allow_plain_http_loopback); !allowed) {
      curl_easy_cleanup(curl);
      return std::unexpected(allowed.error());
    }
  }
  curl_easy_cleanup(curl);

  // The order matters: a callback that stops the transfer makes curl return a general error code,
  // so the more exact reasons, failure and then the HTTP status, are looked at first. A status of
  // 0 means that no answer arrived.
  if (!t.failure.empty()) return std::unexpected(t.failure);
  if (t.status != 0 && !ok_status(t.status))
    return std::unexpected("the update server answered HTTP " + std::to_string(t.status) + " for " + current);
  if (code == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected((t.started ? "the update server did not send everything in time: "
                                      : "the update server did not answer in time: ") +
                           current);
  if (code != CURLE_OK)
    return std::unexpected("cannot fetch " + current + ": " +
                           (error[0] ? std::string(error) : curl_easy_strerror(code)));
  // An empty body reaches no write callback.
  if (!t.started && !start(t)) return std::unexpected(t.failure);
  return std::move(t.body);
}

}  // namespace nolvex::shell
