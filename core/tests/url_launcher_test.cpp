// The desktop's default handler for a URL, through GIO, with a handler of our own registered for a test scheme.
#include "db_test_support.hpp"
#include "shell/opener.hpp"
#include "shell/web_page.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nolvex::db::testing::TempDir;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The handler writes its process id, the URL it got and its environment, then ends.
struct FakeHandler {
  TempDir dir;
  fs::path out = dir / "handler.out";
  // Watched before the launch: the handler moves its finished output into place.
  int watch = inotify_init1(IN_CLOEXEC);
  int watched = watch >= 0 ? inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_TO) : -1;

  FakeHandler() {
    const fs::path script = dir / "handler.sh";
    write_file(script, "#!/bin/sh\n{ echo \"pid=$$\"; echo \"url=$1\"; env; } > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                           out.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file(dir / "data/applications/nolvex-link-test.desktop",
               "[Desktop Entry]\nType=Application\nName=Link test\nNoDisplay=true\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/nolvex-link-test;\n");
    write_file(dir / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/nolvex-link-test=nolvex-link-test.desktop\n");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }

  ~FakeHandler() {
    if (watch >= 0) close(watch);
  }

  std::string wait_for_output() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (watched >= 0 && !fs::exists(out)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{watch, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      alignas(inotify_event) char events[4096];
      if (read(watch, events, sizeof events) <= 0) break;
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // GIO starts the handler detached; it ends by itself, and is ended here should it still run.
  static void end(const std::string& output) {
    const auto at = output.find("pid=");
    if (at == std::string::npos) return;
    const int pid = std::atoi(output.c_str() + at + 4);
    if (pid <= 0) return;
    // This C library's pidfd header lacks C linkage for C++, so the calls go through syscall().
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return;  // already gone
    syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
    pollfd p{process, POLLIN, 0};
    poll(&p, 1, 60000);
    close(process);
  }
};

TEST(UrlLauncher, OpensTheDefaultHandlerWithoutTheWebEnginesAllocatorSwitch) {
  FakeHandler handler;
  // As the program sets it for its own web process; a handler that is itself a web engine must not get it.
  setenv(nolvex::shell::kWebHeapSwitch, "1", 1);
  setenv("NOLVEX_LINK_TEST_MARK", "kept", 1);
  auto opened = nolvex::shell::system_url_launcher()("nolvex-link-test:open?page=1");
  ASSERT_TRUE(opened) << opened.error();
  const std::string output = handler.wait_for_output();
  FakeHandler::end(output);
  EXPECT_NE(output.find("\nurl=nolvex-link-test:open?page=1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\nNOLVEX_LINK_TEST_MARK=kept\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("\n" + std::string(nolvex::shell::kWebHeapSwitch) + "="), std::string::npos) << output;
}

}  // namespace
