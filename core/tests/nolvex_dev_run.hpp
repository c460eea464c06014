// Runs the build's nolvex-dev as a user would from a shell, for the tests of its subcommands.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvex::testing {

struct DevOutcome {
  int status;
  std::string out;
};

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Exit status and standard output (with standard error after it when asked); `env` adds NAME=value settings.
inline DevOutcome run_nolvex_dev(const std::vector<std::string>& args, bool with_stderr = true,
                                 const std::vector<std::string>& env = {}) {
  std::string cmd;
  for (const auto& e : env) cmd += shell_quote(e) + " ";
  if (!env.empty()) cmd = "env " + cmd;
  cmd += shell_quote(std::string(NOLVEX_BINARY_DIR) + "/nolvex-dev");
  for (const auto& a : args) cmd += " " + shell_quote(a);
  if (with_stderr) cmd += " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return DevOutcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace nolvex::testing
