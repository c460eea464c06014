// Standard Base64 (RFC 4648 alphabet A-Z a-z 0-9 + /) in its canonical padded form only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nolvex::commands {

// The decoded bytes, or nothing for any text that is not canonical padded standard Base64: a length that
// is not a multiple of four, another character (white space and line breaks included), padding anywhere
// but the last one or two places, or bits left over in the last group that are not zero.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace nolvex::commands
