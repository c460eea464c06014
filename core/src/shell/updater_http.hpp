// The updater's one way onto the network: a GET of the feed or of a package, over HTTPS only (plain HTTP
// to this machine in test builds), with a time limit, a size limit, progress and a way to stop it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::shell {

struct HttpGetOptions {
  std::string user_agent;
  // For the whole transfer, redirects included; zero means none.
  std::chrono::milliseconds timeout{0};
  std::size_t max_bytes = 0;
  // Test builds only: plain http to a loopback host is let through.
  bool allow_plain_http_loopback = false;
  // Once, when the answer's status is known, with its announced length if any.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // After each piece of the body, with its size.
  std::function<void(std::size_t chunk)> on_chunk;
  // Asked while the transfer runs; true stops it ("cancelled").
  std::function<bool()> cancelled;
  // Where the body goes, piece by piece, instead of into the answer; an error stops the transfer with it.
  std::function<std::expected<void, std::string>(std::string_view piece)> sink;
};

// The body of a 2xx answer (empty when it went to the sink); otherwise why there is none.
std::expected<std::string, std::string> http_get(const std::string& url, const HttpGetOptions& options);

// Whether the updater may fetch the URL at all: https, or plain http to loopback when allowed.
std::expected<void, std::string> check_update_url(const std::string& url, bool allow_plain_http_loopback);

}  // namespace nolvex::shell
