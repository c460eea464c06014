// The desktop's default handler for a URL, through GIO, with a handler of our own registered for a test scheme.
#include "db_test_support.hpp"
#include "shell/opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

  std::string wait_for_output() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    kill(pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

TEST(UrlLauncher, OpensTheDefaultHandlerWithoutTheWebEnginesAllocatorSwitch) {
  FakeHandler handler;
  // As the program sets it for its own web process; a handler that is itself a web engine must not get it.
  setenv("Malloc", "1", 1);
  setenv("NOLVEX_LINK_TEST_MARK", "kept", 1);
  auto opened = nolvex::shell::system_url_launcher()("nolvex-link-test:open?page=1");
  ASSERT_TRUE(opened) << opened.error();
  const std::string output = handler.wait_for_output();
  FakeHandler::end(output);
  EXPECT_NE(output.find("\nurl=nolvex-link-test:open?page=1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\nNOLVEX_LINK_TEST_MARK=kept\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("\nMalloc="), std::string::npos) << output;
}

}  // namespace
