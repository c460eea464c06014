/*
 * Parses a version by cutting it from the right: the build part at the first "+", then the
 * pre-release at the first "-" of what is left, then three dot-separated numbers. One bad part
 * refuses the whole text, so text() of a parsed version gives back exactly the input.
 */
#include "shell/semver.hpp"

#include <charconv>
#include <vector>

namespace nolvex::shell {
namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

bool identifier_chars(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return !s.empty();
}

// Keeps empty pieces: "a..b" gives "a", "" and "b", which is how the callers come to refuse
// doubled or trailing dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = s.find(sep, pos);
    out.push_back(s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return out;
    pos = end + 1;
  }
}

// Refuses leading zeros and values beyond 64 bits, which from_chars reports as an error.
bool numeric(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) t += "-" + pre;
  if (!build.empty()) t += "+" + build;
  return t;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return std::unexpected("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
  };
  SemVer v;
  std::string_view core = text;
  // The build goes first because it may hold a "-": in "1.2.3+a-b" the dash belongs to the build
  // and starts no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto id : split(core.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return bad("bad build metadata");
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      std::uint64_t n;
      // n is only scratch space for the check; "01" is refused, while "0a" passes because it has a
      // letter.
      if (!identifier_chars(id) || (all_digits(id) && !numeric(id, n))) return bad("bad pre-release");
    }
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return bad("expected major.minor.patch");
  if (!numeric(parts[0], v.major) || !numeric(parts[1], v.minor) || !numeric(parts[2], v.patch))
    return bad("bad number");
  return v;
}

}  // namespace nolvex::shell
