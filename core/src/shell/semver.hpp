// Semantic versions (semver.org 2.0) as the package information carries them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nolvex::shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"
  std::string text() const;
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace nolvex::shell
