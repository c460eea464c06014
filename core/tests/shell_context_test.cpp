// The build-time application context and the small parsers it relies on.
#include "app/app_context.hpp"
#include "nolvex_build_config.hpp"
#include "shell/context.hpp"
#include "shell/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using nolvex::app::build_app_context;

// Standard Base64 without padding, or nothing for any other character.
std::optional<std::string> base64_decode(std::string_view text) {
  // A character's position here is its six-bit value. `=` is not in the list, so padded text is
  // refused like any other foreign character.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, value = 0;
  for (char c : text) {
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) return std::nullopt;
    // Old bits are pushed out at the top, which unsigned arithmetic allows; only the lowest `bits`
    // ones still count. For `TW`, 19 and 22 give 19 * 64 + 22 = 1238 with 12 bits held, and 1238
    // >> 4 = 77 is `M`, leaving 4 bits for the next byte.
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

TEST(ShellAppContext, IdentityWindowAndPackage) {
  auto ctx = build_app_context(nullptr);
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  const auto& cfg = ctx->config;
  EXPECT_EQ(cfg.product_name, "Nolvex");
  EXPECT_EQ(cfg.version, "1.0.3");
  EXPECT_EQ(cfg.identifier, "com.nolvex.desktop");

  ASSERT_EQ(cfg.windows.size(), 1u);
  const auto& w = cfg.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Nolvex");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1160, 780));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1024, 700));

  const auto& pkg = ctx->package_info;
  EXPECT_EQ(pkg.name, "Nolvex");
  EXPECT_EQ(pkg.version.text(), "1.0.3");
  EXPECT_EQ(pkg.crate_name, "app");
  // Counted in bytes: the dash checked next is one character but three bytes of UTF-8.
  EXPECT_EQ(pkg.description.size(), 100u);
  EXPECT_NE(pkg.description.find("Nolvex \xE2\x80\x94 a local"), std::string::npos);

  EXPECT_EQ(cfg.build.dev_url.host, "localhost");
  EXPECT_EQ(cfg.build.dev_url.port, 1420);
  EXPECT_EQ(cfg.build.frontend_dist, "../dist");
  EXPECT_EQ(cfg.bundle.icons.size(), 5u);
  EXPECT_EQ(cfg.bundle.external_bin, std::vector<std::string>{"../worker/sidecars/nolvex-worker"});

  const auto& icon = ctx->default_window_icon;
  EXPECT_EQ(std::pair(icon.width, icon.height), std::pair(32, 32));
  // Four bytes a pixel: 32 * 32 * 4 = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The fourth byte of each pixel is its alpha, so the icon has to be opaque throughout; the check
  // stops at the first pixel that is not.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 0xff) << "pixel " << i / 4;
}

TEST(ShellAppContext, PolicyDirectivesInOrder) {
  auto ctx = build_app_context(nullptr);
  ASSERT_TRUE(ctx.has_value());
  const auto& csp = ctx->config.csp;
  std::vector<std::string> names;
  for (const auto& [name, _] : csp) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"base-uri", "connect-src", "default-src", "font-src", "frame-src",
                                             "object-src", "style-src"}));
  // Index 1 is connect-src by the order checked above; an entry pairs a directive's name with its
  // sources.
  const std::string& connect = csp[1].second;
  EXPECT_TRUE(connect.starts_with(nolvex::build::kOAuthTokenOrigin));
  EXPECT_NE(connect.find(nolvex::build::kIdentityOrigins), std::string::npos);
  EXPECT_NE(connect.find(nolvex::build::kAccountServiceOrigins), std::string::npos);
  // The page reaches no model server itself, and nothing but origins is listed.
  for (const char* absent : {"localhost:11434", "'self'", "*", "ipc"})
    EXPECT_EQ(connect.find(absent), std::string::npos) << absent;
  EXPECT_TRUE(std::none_of(csp.begin(), csp.end(), [](const auto& d) { return d.first == "script-src"; }));
}

TEST(ShellAppContext, UpdaterSettings) {
  auto ctx = build_app_context(nullptr);
  ASSERT_TRUE(ctx.has_value());
  const auto& plugins = ctx->config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& u = plugins.at("updater");
  ASSERT_TRUE(u.at("endpoints").is_array());
  ASSERT_EQ(u.at("endpoints").size(), 1u);
  std::string endpoint = u.at("endpoints")[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/updates/latest.json"));
  EXPECT_EQ(endpoint.find('{'), std::string::npos) << "no placeholders";
  EXPECT_EQ(u.at("windows"), (nolvex::json::Value{{"installMode", "passive"}}));

  // The key is the build's: empty in development builds, otherwise a minisign public key in Base64.
  std::string key = u.at("pubkey").get<std::string>();
  if (!key.empty()) {
    // 152 characters of six bits are 912 bits, exactly 114 bytes, so a key of this length needs no
    // padding and suits the decoder above.
    EXPECT_EQ(key.size(), 152u);
    auto text = base64_decode(key);
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->size(), 114u);
    // Two lines of 56 characters, each closed by a line feed: 57 + 57 = 114 bytes, with the breaks
    // at 56 and 113.
    EXPECT_EQ((*text)[56], '\n');
    EXPECT_EQ((*text)[113], '\n');
  }
}

TEST(ShellAppContext, SemanticVersions) {
  // Among the refused are a leading zero in a number (`01.0.0`, `1.0.0-01`), an empty part
  // (`1..0`, `1.0.0-a..b`, `1.0.0+`) and a number too large for 64 bits. A lone zero is a valid
  // number, so `1.0.0-0.3.7` passes.
  const std::pair<const char*, bool> cases[] = {
      {"1.0.3", true},   {"0.0.0", true},     {"10.20.30-alpha.1+build.7", true}, {"1.0.0-0.3.7", true},
      {"1.0", false},    {"1.0.0.0", false},  {"01.0.0", false},  {"1.0.0-", false}, {"1.0.0-01", false},
      {"1.0.0+", false}, {"a.b.c", false},    {"", false},        {"1..0", false},   {"1.0.0-a..b", false},
      {"-1.0.0", false}, {"99999999999999999999.0.0", false},
  };
  for (const auto& [text, valid] : cases) {
    auto v = nolvex::shell::parse_semver(text);
    EXPECT_EQ(v.has_value(), valid) << text;
    if (v) {
      // Parsing must lose nothing: pre-release and build parts come back in the text as given.
      EXPECT_EQ(v->text(), text);
    }
  }
}

TEST(ShellAppContext, Urls) {
  auto u = nolvex::shell::parse_url("http://localhost:1420/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "localhost");
  EXPECT_EQ(u->port, 1420);
  EXPECT_EQ(u->path, "/");
  // In turn: no `://`, no host, a port above 65535, a colon without a port, no scheme, and user
  // information before the host.
  for (const char* bad : {"localhost:1420", "http://", "http://host:99999/", "http://host:/", "://host/",
                          "http://us@er/"})
    EXPECT_FALSE(nolvex::shell::parse_url(bad).has_value()) << bad;
}

}  // namespace
