/*
 * Makes random UUID text, one at a time through libuuid or in bulk from getrandom, with libuuid as
 * the fallback when getrandom fails.
 */
#include "base/uuid.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>

namespace nolvex {

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::vector<std::string> new_uuids_v4(std::size_t count) {
  std::vector<unsigned char> bytes(count * 16);
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop carries on from where it stopped; a
  // call interrupted by a signal is repeated.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  std::vector<std::string> out;
  out.reserve(count);
  // Partly filled bytes are not used; the caller still gets count ids.
  if (filled < bytes.size()) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(new_uuid_v4());
    return out;
  }
  for (std::size_t i = 0; i < count; ++i) {
    uuid_t id;
    for (std::size_t k = 0; k < 16; ++k) id[k] = bytes[i * 16 + k];
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    uuid_unparse_lower(id, text);
    out.emplace_back(text);
  }
  return out;
}

}  // namespace nolvex
