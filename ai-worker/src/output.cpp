/*
 * Puts worker messages on a descriptor as lines of JSON and diagnostics on standard error. A
 * message's free text passes through valid_utf8, which walks it with utf8_sequence, before it is
 * serialised. The mutex covers both the write and the broken flag, so lines from several threads
 * do not interleave.
 */
#include "worker_program/output.hpp"

#include "json/json.hpp"
#include "text/text.hpp"

#include <unistd.h>

#include <cerrno>

namespace nolvex::worker_program {

namespace {

// False when the descriptor refuses the bytes (a closed pipe gives EPIPE: SIGPIPE is ignored).
bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n;
  // The lead byte narrows the second byte's range: E0 and F0 raise its lower bound against
  // overlong forms, ED lowers the upper one against surrogates, F4 against code points above
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

std::string valid_utf8(std::string_view text) {
  if (text::is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Dropping one byte keeps a good character behind a bad lead: E2 41 gives U+FFFD, then "A".
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

bool LineOutput::write(const worker::WorkerMessage& message) {
  worker::WorkerMessage clean = message;
  if (clean.message) clean.message = valid_utf8(*clean.message);
  std::string line = json::to_text(clean);
  line += '\n';
  std::lock_guard lock(mutex_);
  if (broken_) return false;
  if (write_all(fd_, line)) return true;
  // Part of the line may already be out, so later calls must not append to it.
  broken_ = true;
  if (stop_when_gone_) stop_when_gone_->cancel();
  return false;
}

void diagnostic(std::string_view line) {
  std::string whole = "[nolvex-worker] ";
  whole += line;
  whole += '\n';
  write_all(STDERR_FILENO, whole);
}

}  // namespace nolvex::worker_program
