// The loopback OAuth plugin ("oauth"): a small HTTP listener on 127.0.0.1 that receives the browser's
// redirect at the end of a sign-in and reports the URL of each request to the page as an event.
#pragma once

#include "shell/app.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace nolvex::shell {

inline constexpr std::string_view kOAuthUrlEvent = "oauth://url";
inline constexpr std::string_view kOAuthInvalidUrlEvent = "oauth://invalid-url";

// The URL a request was made for, from its head ("GET /?code=... HTTP/1.1" ...), as
// "http://127.0.0.1:{port}{target}"; otherwise why the request cannot be read.
std::expected<std::string, std::string> request_url(std::string_view head, std::uint16_t port);

class LoopbackListener {
 public:
  // Receives each request's outcome: the URL event with the URL, or the invalid-URL event with the reason
  // (payload as JSON text). Called from the listener's own thread.
  using Report = std::function<void(std::string_view event, std::string payload_json)>;

  // Listens on 127.0.0.1 on a port the system picks. Every readable request is answered with the text as a
  // plain-text page.
  static std::expected<std::unique_ptr<LoopbackListener>, std::string> start(std::string response_text,
                                                                             Report report);
  // Closes the port (new connections are refused) and drops open connections.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  LoopbackListener(int listen_fd, std::uint16_t port, int wake_read, int wake_write, std::string response,
                   Report report);
  void run();

  int listen_fd_;
  std::uint16_t port_;
  int wake_read_, wake_write_;
  std::string response_;
  Report report_;
  std::thread thread_;
};

// "plugin:oauth|start" {config: {response?}} answers the port; "plugin:oauth|cancel" {port} closes it.
std::unique_ptr<Plugin> oauth_plugin();

}  // namespace nolvex::shell
