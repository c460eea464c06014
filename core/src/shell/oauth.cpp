#include "shell/oauth.hpp"

#include "base/os_error.hpp"
#include "commands/args.hpp"
#include "json/json.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace nolvex::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxConnections = 16;
// A connection that sends no whole request head in this time is dropped (browsers open spare connections).
constexpr auto kConnectionLimit = std::chrono::seconds(10);

// Copies errno before any string is built, since an allocation may change it; for the same reason
// callers must call this before close().
std::string os_error(const char* what) {
  const int error = errno;
  return std::string(what) + ": " + os_error_text(error);
}

bool is_token_char(unsigned char c) { return c > 0x20 && c < 0x7f && !std::strchr("()<>@,;:\\\"/[]?={}", c); }

struct Connection {
  int fd;
  std::string head;
  Clock::time_point deadline;
};

// Switches the socket to blocking mode, since the send time-out has no effect on a non-blocking
// one. The 2 seconds apply to each send call, and while it waits the listener's one thread serves
// nobody else.
void send_all(int fd, const std::string& bytes) {
  // The answer is small; a client too slow to take it within the time-out loses it.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the whole program.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The length is that of the body even when with_body is false, as a HEAD answer carries the
// headers a GET would get.
std::string http_response(int status, const char* reason, std::string_view body, bool with_body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (with_body) out += body;
  return out;
}

}  // namespace

std::expected<std::string, std::string> request_url(std::string_view head, std::uint16_t port) {
  const std::string bad = "invalid HTTP request line";
  std::string_view line = head.substr(0, head.find("\r\n"));
  std::size_t a = line.find(' ');
  if (a == std::string_view::npos) return std::unexpected(bad);
  std::size_t b = line.find(' ', a + 1);
  if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return std::unexpected(bad);
  std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1), version = line.substr(b + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return is_token_char(c); }))
    return std::unexpected(bad);
  if (!version.starts_with("HTTP/1.") || version.size() != 8) return std::unexpected(bad);
  if (!target.starts_with('/')) return std::unexpected("invalid request target: " + std::string(target));
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7f) return std::unexpected("invalid request target: " + std::string(target));
  return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
}

std::expected<std::unique_ptr<LoopbackListener>, std::string> LoopbackListener::start(std::string response_text,
                                                                                        Report report) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("cannot open a socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below writes the chosen one back into
  // addr, in network byte order.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string err = os_error("cannot listen on 127.0.0.1");
    ::close(fd);
    return std::unexpected(err);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::string err = os_error("cannot make a pipe");
    ::close(fd);
    return std::unexpected(err);
  }
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(fd, ntohs(addr.sin_port), wake[0], wake[1],
                                                                std::move(response_text), std::move(report)));
}

LoopbackListener::LoopbackListener(int listen_fd, std::uint16_t port, int wake_read, int wake_write,
                                   std::string response, Report report)
    : listen_fd_(listen_fd),
      port_(port),
      wake_read_(wake_read),
      wake_write_(wake_write),
      response_(std::move(response)),
      report_(std::move(report)) {
  // Started in the body, after the other members are set, because run() uses them from the new
  // thread at once.
  thread_ = std::thread([this] { run(); });
}

// The byte makes the poll in run() return. The join must come before the closes: a closed
// descriptor's number can be reused while the thread still polls it.
LoopbackListener::~LoopbackListener() {
  char byte = 1;
  while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void LoopbackListener::run() {
  std::vector<Connection> connections;
  auto drop = [&](std::size_t i) {
    ::close(connections[i].fd);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  };

  for (;;) {
    // Slots 0 and 1 are fixed and connection i sits at slot i + 2; the list is rebuilt each round
    // because connections come and go.
    std::vector<pollfd> fds{{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
      // The cast drops part of a millisecond, so one is added: with 7.6 ms left, poll waits 8 ms
      // rather than waking at 7 and spinning until the deadline.
      left = std::max<long long>(left, 0) + 1;
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;

    // Connections first, by index from the back, so a drop does not shift those still to look at.
    for (std::size_t i = connections.size(); i-- > 0;) {
      const pollfd& p = fds[i + 2];
      Connection& c = connections[i];
      if (!p.revents) {
        if (Clock::now() >= c.deadline) drop(i);
        continue;
      }
      char buf[4096];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        drop(i);
        continue;
      }
      c.head.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = c.head.find("\r\n\r\n");
      // Waits for more until the blank line arrives or the limit is passed; the test below also
      // refuses a blank line found beyond the limit.
      if (end == std::string::npos && c.head.size() <= kMaxHead) continue;

      const bool head_request = c.head.starts_with("HEAD ");
      std::expected<std::string, std::string> url =
          end == std::string::npos || end > kMaxHead ? std::unexpected(std::string("request head too large"))
                                                     : request_url(std::string_view(c.head).substr(0, end), port_);
      if (url) {
        // Reported before answering, so a client that hangs up early cannot cost the page its URL.
        report_(kOAuthUrlEvent, json::quoted(*url));
        send_all(c.fd, http_response(200, "OK", response_, !head_request));
      } else {
        report_(kOAuthInvalidUrlEvent, json::quoted(url.error()));
        send_all(c.fd, http_response(400, "Bad Request", "Bad request", !head_request));
      }
      ::shutdown(c.fd, SHUT_WR);
      // Unread input at close would reset the connection and could cost the client our answer.
      char sink[4096];
      // send_all left the socket blocking, so MSG_DONTWAIT is what ends this loop once the buffer
      // is empty.
      while (::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
      drop(i);
    }

    // Accepted after the loop above, since a new connection has no slot in this round's fds. One
    // is taken per round; poll reports the rest again.
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        if (connections.size() >= kMaxConnections) {
          ::close(fd);
        } else {
          connections.push_back({fd, {}, Clock::now() + kConnectionLimit});
        }
      }
    }
  }
  for (auto& c : connections) ::close(c.fd);
}

namespace {

class OAuthPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "oauth"; }

  bool handle(App& app, PluginCall& call) override {
    if (call.command == "start") {
      start(app, call);
      return true;
    }
    if (call.command == "cancel") {
      cancel(call);
      return true;
    }
    return false;
  }

 private:
  void start(App& app, PluginCall& call) {
    commands::Args args("start", call.args);
    auto config = args.required<json::Value>("config");
    if (!config) return call.reply->reject(config.error());
    std::string response = "You can close this window.";
    if (!config->is_null() && !config->is_object())
      return call.reply->reject(args.invalid("config", "expected an object"));
    if (config->is_object()) {
      const json::Document inner_args(std::move(*config));
      commands::Args inner("start", inner_args);
      auto text = inner.optional<std::string>("response");
      if (!text) return call.reply->reject(text.error());
      if (*text) response = std::move(**text);
    }
    // The callback keeps a reference to app and runs on the listener's thread, so app must outlive
    // every listener held here.
    auto listener = LoopbackListener::start(std::move(response), [&app](std::string_view event, std::string payload) {
      app.emit(event, std::move(payload));
    });
    if (!listener) return call.reply->reject(listener.error());
    const std::uint16_t port = (*listener)->port();
    {
      std::lock_guard lock(mutex_);
      listeners_[port] = std::move(*listener);
    }
    call.reply->resolve(std::to_string(port));
  }

  void cancel(PluginCall& call) {
    commands::Args args("cancel", call.args);
    auto port = args.required<std::uint16_t>("port");
    if (!port) return call.reply->reject(port.error());
    // Moved out so that the destructor, which waits for the thread, runs without the mutex and
    // other calls are not held up. The entry is gone before the port is free, so a new listener
    // given the same port cannot be erased by this call.
    std::unique_ptr<LoopbackListener> stopped;
    {
      std::lock_guard lock(mutex_);
      auto it = listeners_.find(*port);
      if (it != listeners_.end()) {
        stopped = std::move(it->second);
        listeners_.erase(it);
      }
    }
    if (!stopped) return call.reply->reject("no OAuth listener on port " + std::to_string(*port));
    // Destroyed before answering, so the page hears back only when the port is closed.
    stopped.reset();
    call.reply->resolve("null");
  }

  std::mutex mutex_;
  std::map<std::uint16_t, std::unique_ptr<LoopbackListener>> listeners_;
};

}  // namespace

std::unique_ptr<Plugin> oauth_plugin() { return std::make_unique<OAuthPlugin>(); }

}  // namespace nolvex::shell
