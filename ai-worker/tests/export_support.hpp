// Reading rendered exports back the way other programs do: poppler's tools for PDFs, unzip and an XML
// parser for presentations.
#pragma once

#include "support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" char** environ;

namespace nolvex::worker_program::testing {

struct ToolRun {
  int status = -1;  // the exit code, or -1 when it did not exit normally
  std::string out;  // standard output, lines joined by line feeds
  std::string err;
};

// Runs a tool to its end, its whole output kept byte for byte.
inline ToolRun run_tool(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  ToolRun run;
  if (rc == 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, static_cast<int>(kHangGuard.count() * 1000)) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  ::close(out[0]);
  ::close(err[0]);
  return run;
}

// A part's name as unzip matches it literally ("[Content_Types].xml" would be a wildcard class).
inline std::string unzip_pattern(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '[' || c == '*' || c == '?') out += '[' + std::string(1, c) + ']';
    else out += c;
  }
  return out;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The words of a text in the order they come: runs of letters of one script (Hebrew or Latin), so spaces
// and punctuation that an extractor moves around an embedded run do not count, but the order of the words
// does. Digits, marks and bidirectional controls are skipped.
inline std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  int script = 0;  // 1 Latin, 2 Hebrew
  auto flush = [&] {
    if (!current.empty()) words.push_back(current);
    current.clear();
    script = 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : 4;
    n = std::min(n, text.size() - i);
    int s = 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) s = 1;
    if (n == 2 && c == 0xD7) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x90 && d <= 0xAA) s = 2;  // U+05D0..U+05EA
    }
    if (s == 0 || (script != 0 && s != script)) flush();
    if (s != 0) {
      current += text.substr(i, n);
      script = s;
    }
    i += n;
  }
  flush();
  return words;
}

// Standard Base64 back to bytes (the tests trust the text: anything outside the alphabet is skipped).
inline std::string decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    bits = bits << 6 | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

}  // namespace nolvex::worker_program::testing
