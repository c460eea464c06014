// The loopback OAuth listener over real sockets on 127.0.0.1, and its plugin commands.
#include "app/app_context.hpp"
#include "call_capture.hpp"
#include "shell/app.hpp"
#include "shell/oauth.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using nolvex::shell::LoopbackListener;

// A connected client socket, or -1 with errno set.
int connect_to(std::uint16_t port, const char* address = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  // Bounds each receive to ten seconds, so a listener that never answers or closes cannot hang the
  // test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and callers compare it with ECONNREFUSED after a failed connect.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would by default
// end the whole test program. ASSERT_EQ returns from this function only, so a caller goes on after
// a failed send.
void send_text(int fd, std::string_view text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

// Takes over the descriptor and closes it. Reading ends when the peer closes, but also on an error
// or the receive timeout, so the text may be incomplete and callers have to check its content.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::string http_exchange(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd < 0) return {};
  send_text(fd, request);
  return read_to_end(fd);
}

// The reports of one listener, waited for from the test thread.
struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> seen;

  // The returned function keeps a pointer to this object, which therefore has to outlive the
  // listener; declared before it in the test below, it is destroyed after it.
  LoopbackListener::Report sink() {
    return [this](std::string_view event, std::string payload) {
      {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), std::move(payload));
      }
      cv.notify_all();
    };
  }
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate covers reports that came before the wait began. On a timeout the shorter list
    // is returned, so the caller's comparison shows what is missing.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
    return seen;
  }
};

TEST(ShellOAuth, RequestUrls) {
  struct Case {
    const char* head;
    bool ok;
    const char* text;  // the URL, or the reason
  };
  // The port in the URL is the argument, not a Host line's: the second row has no such line and
  // gives the same origin. The query is passed on undecoded (`x%2Fy`). An absolute URL, `*` or a
  // control character is refused as the target, while a doubled space or a `(` in the method
  // spoils the whole line.
  const Case cases[] = {
      {"GET /?code=abc&state=x%2Fy HTTP/1.1\r\nHost: 127.0.0.1:4000", true, "http://127.0.0.1:4000/?code=abc&state=x%2Fy"},
      {"GET / HTTP/1.0", true, "http://127.0.0.1:4000/"},
      {"HEAD /cb?x HTTP/1.1", true, "http://127.0.0.1:4000/cb?x"},
      {"GET http://evil.example/ HTTP/1.1", false, "invalid request target: http://evil.example/"},
      {"GET * HTTP/1.1", false, "invalid request target: *"},
      {"GET /a\x01 HTTP/1.1", false, "invalid request target: /a\x01"},
      {"GET / HTTP/2.0", false, "invalid HTTP request line"},
      {"GET /  HTTP/1.1", false, "invalid HTTP request line"},
      {"GET /", false, "invalid HTTP request line"},
      {"NONSENSE", false, "invalid HTTP request line"},
      {"", false, "invalid HTTP request line"},
      {"G(T / HTTP/1.1", false, "invalid HTTP request line"},
  };
  for (const auto& c : cases) {
    auto url = nolvex::shell::request_url(c.head, 4000);
    ASSERT_EQ(url.has_value(), c.ok) << c.head;
    EXPECT_EQ(url ? *url : url.error(), c.text) << c.head;
  }
}

TEST(ShellOAuth, ListenerAnswersReportsAndCloses) {
  Reports reports;
  auto started = LoopbackListener::start("Signed in. ✓", reports.sink());
  ASSERT_TRUE(started.has_value()) << started.error();
  auto listener = std::move(*started);
  const std::uint16_t port = listener->port();
  ASSERT_GT(port, 0);

  // A browser may open a spare connection that never sends anything; the real request still gets through.
  int idle = connect_to(port);
  ASSERT_GE(idle, 0);

  const std::string page = http_exchange(port, "GET /?code=c1&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_TRUE(page.ends_with("\r\n\r\nSigned in. ✓")) << page;

  // A head that arrives in two writes; a HEAD request gets no body.
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  send_text(fd, "HEAD /x HTTP/1.1\r\n");
  // Gives the first part time to arrive alone, so the listener has to keep it until the blank line
  // that ends the head.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  send_text(fd, "Host: a\r\n\r\n");
  const std::string head_only = read_to_end(fd);
  EXPECT_TRUE(head_only.starts_with("HTTP/1.1 200 OK")) << head_only;
  EXPECT_TRUE(head_only.ends_with("\r\n\r\n")) << head_only;

  EXPECT_TRUE(http_exchange(port, "BROKEN\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // 20005 bytes without a blank line: the refusal has to come from the size, since the head never
  // ends.
  EXPECT_TRUE(http_exchange(port, "GET /" + std::string(20000, 'a')).starts_with("HTTP/1.1 400"));

  // One report for each of the four requests, in the order sent; the idle connection adds none.
  const auto seen = reports.wait_for(4);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"oauth://url", "\"http://127.0.0.1:" + std::to_string(port) + "/?code=c1&state=s1\""},
      {"oauth://url", "\"http://127.0.0.1:" + std::to_string(port) + "/x\""},
      {"oauth://invalid-url", "\"invalid HTTP request line\""},
      {"oauth://invalid-url", "\"request head too large\""},
  };
  EXPECT_EQ(seen, expected);

  // Only the loopback address 127.0.0.1 is listened on.
  EXPECT_EQ(connect_to(port, "127.0.0.2"), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  // The port has to be closed by the time reset returns, even with the idle client still
  // connected, because the next connect follows at once.
  listener.reset();
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(idle);
}

TEST(ShellOAuth, PluginStartsAndCancelsListeners) {
  auto ctx = nolvex::app::build_app_context(nullptr);
  ASSERT_TRUE(ctx.has_value());
  nolvex::shell::App app(std::make_shared<const nolvex::shell::Context>(std::move(*ctx)));
  app.add_plugin(nolvex::shell::oauth_plugin());
  const nolvex::shell::acl::Caller main{.window = "main", .webview = "main", .local = true, .url = "nolvex://localhost/"};
  // The reply is read right after invoke, so these commands have to answer before it returns, and
  // exactly once.
  auto call = [&](const char* name, nolvex::json::Value args) {
    auto reply = std::make_shared<nolvex::testing::CapturedReply>();
    app.invoke({name, std::move(args), reply}, main);
    EXPECT_EQ(reply->answer_count(), 1);
    return std::pair(reply->ok(), reply->text());
  };

  // start answers with the port as text, which cancel then takes to name the listener. `response`
  // may be left out, but `config` itself may not, as the refusal further down shows.
  auto a = call("plugin:oauth|start", {{"config", {{"response", "done"}}}});
  auto b = call("plugin:oauth|start", {{"config", nolvex::json::Value::object()}});
  ASSERT_TRUE(a.first && b.first) << a.second << b.second;
  const auto port_a = static_cast<std::uint16_t>(std::stoi(a.second));
  const auto port_b = static_cast<std::uint16_t>(std::stoi(b.second));
  EXPECT_NE(port_a, port_b);
  EXPECT_TRUE(http_exchange(port_a, "GET /?code=1 HTTP/1.1\r\n\r\n").ends_with("\r\n\r\ndone"));

  EXPECT_EQ(call("plugin:oauth|cancel", {{"port", port_a}}), std::pair(true, std::string("null")));
  EXPECT_EQ(connect_to(port_a), -1);
  // After the first cancel the port is no longer known, so a repeat is an error and not a silent
  // success.
  EXPECT_EQ(call("plugin:oauth|cancel", {{"port", port_a}}),
            std::pair(false, "no OAuth listener on port " + std::to_string(port_a)));
  // The other listener is untouched.
  EXPECT_TRUE(http_exchange(port_b, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
  EXPECT_EQ(call("plugin:oauth|cancel", {{"port", port_b}}).first, true);

  EXPECT_EQ(call("plugin:oauth|start", nolvex::json::Value::object()),
            std::pair(false, std::string("invalid args `config` for command `start`: command start missing required key config")));
  EXPECT_FALSE(call("plugin:oauth|start", {{"config", {{"response", 5}}}}).first);
  // 70000 does not fit a 16-bit port number, whose largest value is 65535.
  EXPECT_FALSE(call("plugin:oauth|cancel", {{"port", 70000}}).first);
}

}  // namespace
