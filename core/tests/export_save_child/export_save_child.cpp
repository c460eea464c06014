// Saves a file the way an export is saved, for the tests that kill a save half-way.
//   export-save-child TARGET TEXT            saves TEXT to TARGET, prints "saved"
//   export-save-child TARGET TEXT --stop     the same, but once the bytes are on the disk and before the
//                                            rename it prints "ready TEMPORARY" and waits to be killed
#include "commands/export_files.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool stop = argc > 3 && std::strcmp(argv[3], "--stop") == 0;
  auto done = nolvex::commands::write_file_atomically(argv[1], argv[2], [&](const std::filesystem::path& temporary) {
    if (!stop) return;
    std::printf("ready %s\n", temporary.c_str());
    std::fflush(stdout);
    for (;;) ::pause();
  });
  if (!done) {
    std::printf("error %s\n", done.error().text.c_str());
    return 1;
  }
  std::printf("saved\n");
  return 0;
}
