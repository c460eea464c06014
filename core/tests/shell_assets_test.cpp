// Serving the embedded front end: the path rules, the policy header of pages, content types, and the
// compressed table itself (every entry must come back byte for byte).
#include "app/app_context.hpp"
#include "app/embedded_assets.hpp"
#include "shell/assets.hpp"
#include "shell/web_page.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

namespace nolvex::app {
// Declared in nolvex::app because the same line inside the unnamed namespace below would name a
// different function, local to this test.
const EmbeddedAssetTable& fixture_assets();
}

namespace {

namespace fs = std::filesystem;
using nolvex::app::AssetEntry;
using nolvex::app::EmbeddedAssetTable;
using nolvex::shell::ContentSecurityPolicy;
using nolvex::shell::CspHash;
using nolvex::shell::CspHashKind;

std::string read_file(const fs::path& p) {
  // Binary mode keeps line endings as they are, which the byte-for-byte comparisons depend on.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  // Holds the buffer's capacity going in and the compressed length coming out, so the string must
  // be cut to it afterwards or it would end in padding.
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

const ContentSecurityPolicy& app_policy() {
  // The application context is built on the first call only, and later tests share the policy
  // copied from it.
  static const ContentSecurityPolicy policy = [] {
    auto ctx = nolvex::app::build_app_context(nullptr);
    EXPECT_TRUE(ctx.has_value());
    return ctx->config.csp;
  }();
  return policy;
}

// Splits a policy header into name and value: "default-src 'self'; script-src 'self'" gives two
// entries, each cut at its first space. A directive without a value maps to an empty string, and a
// repeated name fails the test instead of overwriting the first.
std::map<std::string, std::string> directives(const std::string& header) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find("; ", pos);
    if (end == std::string::npos) end = header.size();
    std::string d = header.substr(pos, end - pos);
    std::size_t sp = d.find(' ');
    EXPECT_TRUE(out.emplace(d.substr(0, sp), sp == std::string::npos ? "" : d.substr(sp + 1)).second)
        << "directive twice: " << d;
    // Steps over the two-character separator. After the last directive this lands beyond the
    // header's end, which stops the loop.
    pos = end + 2;
  }
  return out;
}

// Every file of a front-end output folder must come back from its table unchanged, and nothing else is in it.
void expect_round_trip(const EmbeddedAssetTable& table, const fs::path& dist) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys are the path below the output folder with forward slashes and a leading one, such as
    // "/assets/app.js".
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    auto body = table.get(key);
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_TRUE(body.has_value()) << key;
    EXPECT_TRUE(*body == read_file(e.path())) << key;
  }
  // Each file was found above, so equal counts mean that the table has no extra entry. That relies
  // on the strict ordering checked next, which also rules out a key listed twice.
  EXPECT_EQ(table.entries().size(), files);
  for (std::size_t i = 1; i < table.entries().size(); ++i)
    EXPECT_LT(table.entries()[i - 1].key, table.entries()[i].key) << "entries must be sorted by key";
}

TEST(AssetsTable, FixtureFilesRoundTripByteForByte) {
  expect_round_trip(nolvex::app::fixture_assets(), NOLVEX_FIXTURE_DIST);
}

TEST(AssetsTable, EmbeddedFrontEndRoundTripsByteForByte) {
  const auto& table = nolvex::app::frontend_assets();
  expect_round_trip(table, NOLVEX_EMBEDDED_DIST);
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  // Adding or removing a front-end file changes this count, so it has to be updated along with the
  // front end.
  EXPECT_EQ(table.entries().size(), 10u);
  // The page's one inline script (the boot script) is admitted by its hash, on every page; pages carry no
  // hash of their own.
  const std::string text(page->begin(), page->end());
  const std::size_t open = text.find("<script data-main=");
  ASSERT_NE(open, std::string::npos) << text;
  // The hashed text starts right after the opening tag's bracket and ends right before the closing
  // tag. A policy hash covers exactly these bytes, so even a trimmed newline would give another
  // digest.
  const std::size_t body = text.find('>', open) + 1;
  const std::string script = text.substr(body, text.find("</script>", body) - body);
  // sodium_init returns 1 when the library is already initialised, so any result that is not
  // negative counts as success.
  ASSERT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The length macro includes the terminating zero: a 32-byte digest takes 44 base64 characters,
  // hence 45 bytes.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const auto hashes = table.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspHashKind::script);
  EXPECT_EQ(hashes[0].source, "'sha256-" + std::string(base64) + "'");
  EXPECT_EQ(table.csp_hashes("/other.html").size(), 1u);
}

TEST(AssetsTable, KeysAreExactAndCaseSensitive) {
  const auto& t = nolvex::app::fixture_assets();
  // Lookup does no tidying of its own: another letter case, a missing leading slash or a trailing
  // slash each make a different key.
  for (const char* key : {"/INDEX.HTML", "index.html", "/index.html/", "/assets/APP.js", ""})
    EXPECT_FALSE(t.get(key).has_value()) << key;
  // An empty file is a present value holding no bytes, which callers must keep apart from an
  // absent key.
  EXPECT_EQ(t.get("/empty.txt"), std::optional<std::string>(""));
}

TEST(AssetsTable, DecompressionRefusesDamagedStreams) {
  // The fixed seed makes the data, and so the damaged streams, the same on each run.
  std::mt19937 rng(7);
  std::string data;
  // Every third byte is random and the rest follow a letter pattern, so the data compresses but
  // still leaves a long stream to damage.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i % 3 == 0 ? rng() : 'a' + i % 26);
  std::string stream = compress(data);
  // Decoding must give the same result with a size of 0 as with the real size.
  EXPECT_EQ(nolvex::app::brotli_decompress(stream, 0), std::optional<std::string>(data));
  EXPECT_EQ(nolvex::app::brotli_decompress(stream, data.size()), std::optional<std::string>(data));

  std::string flipped = stream;
  // XOR with a nonzero value is certain to change the byte.
  flipped[flipped.size() / 2] ^= 0x5a;
  const std::string cases[] = {stream.substr(0, stream.size() / 2), stream + "x", flipped, "not brotli"};
  for (const auto& bad : cases) {
    auto out = nolvex::app::brotli_decompress(bad, data.size());
    // Brotli streams carry no checksum, so a flipped byte may still decode to something. The check
    // therefore accepts either a refusal or different bytes, while truncation and trailing bytes
    // must be refused outright below.
    EXPECT_TRUE(!out || *out != data) << "a damaged stream decoded to the file";
  }
  EXPECT_FALSE(nolvex::app::brotli_decompress(cases[0], 0).has_value()) << "truncated";
  EXPECT_FALSE(nolvex::app::brotli_decompress(cases[1], 0).has_value()) << "trailing bytes";
}

TEST(ShellAssets, PathRules) {
  struct Case {
    const char* url_path;
    const char* served_key;
  };
  // A path without a file of its own may name a page: "/guide" finds "/guide.html" and "/docs"
  // finds "/docs/index.html". Whatever matches nothing gets the main page, including a missing
  // asset or a path in the wrong letter case. Escapes are decoded before the lookup, so
  // "%2Fassets%2Fapp.js" finds its file, while the cut-off escape in "/assets/a%2" matches none.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/deep/route", "/index.html"},
      {"/deep/route/", "/index.html"},
      {"/assets/app.css", "/assets/app.css"},
      {"/assets/x.css", "/index.html"},
      {"/INDEX.HTML", "/index.html"},
      {"/guide", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/assets/a%20b.css", "/assets/a b.css"},
      {"/assets/%D7%A9%D7%9C%D7%95%D7%9D.txt", "/assets/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"},
      {"/assets/app%2ecss", "/assets/app.css"},
      {"%2Fassets%2Fapp.js", "/assets/app.js"},
      {"/assets/a%2", "/index.html"},
      {"/empty.txt", "/empty.txt"},
  };
  const auto& table = nolvex::app::fixture_assets();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_path);
    auto served = nolvex::shell::serve_asset(table, app_policy(), c.url_path);
    ASSERT_TRUE(served.has_value());
    // Because unknown paths still get an answer, the key is what tells a real match from the
    // fallback.
    EXPECT_EQ(served->key, c.served_key);
    EXPECT_TRUE(served->body == *table.get(c.served_key));
    bool page = served->key.ends_with(".html");
    EXPECT_EQ(served->csp.has_value(), page) << "only pages carry the policy header";
  }
}

TEST(ShellAssets, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.js", "text/javascript"},
      {"/assets/app.css", "text/css"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt", "text/plain"},
  };
  const auto& table = nolvex::app::fixture_assets();
  for (const auto& [key, type] : cases) {
    auto served = nolvex::shell::serve_asset(table, app_policy(), key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(served->content_type, type) << key;
  }
  using nolvex::shell::content_type_for;
  // Extensions are matched without regard to case, unlike table keys. Without an extension the
  // content decides: valid text is text/plain, while a zero byte or a lone UTF-8 lead byte such as
  // C3 makes it binary. The dot in "/dir.v2/notes" belongs to a folder and does not count as an
  // extension.
  EXPECT_EQ(content_type_for("/X.JS", ""), "text/javascript");
  EXPECT_EQ(content_type_for("/LICENSE", "plain words\n"), "text/plain");
  // The explicit length of 6 is needed because the literal contains a zero byte, which would
  // otherwise end the string after four.
  EXPECT_EQ(content_type_for("/blob", std::string("\x89PNG\0\x01", 6)), "application/octet-stream");
  EXPECT_EQ(content_type_for("/bad", "\xC3"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/dir.v2/notes", "text"), "text/plain");
}

TEST(ShellAssets, PagePolicyHasEveryDirectiveAndOnlySelfForScripts) {
  auto served = nolvex::shell::serve_asset(nolvex::app::fixture_assets(), app_policy(), "/");
  ASSERT_TRUE(served && served->csp);
  auto d = directives(*served->csp);
  // The count has to be checked before the lookups below, since indexing a map adds an empty entry
  // for a missing name. The eight names checked here are then the whole policy.
  EXPECT_EQ(d.size(), 8u) << *served->csp;
  EXPECT_EQ(d["script-src"], "'self'");
  EXPECT_EQ(d["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(d["default-src"], "'self'");
  EXPECT_EQ(d["font-src"], "'self' data:");
  EXPECT_EQ(d["base-uri"], "'none'");
  EXPECT_EQ(d["frame-src"], "'none'");
  EXPECT_EQ(d["object-src"], "'none'");
  EXPECT_TRUE(d.contains("connect-src"));
}

TEST(ShellAssets, PagePolicyAddsHashesOnce) {
  // The policy already lists 'sha256-a', so that hash must not be added again, while 'sha256-b' is
  // appended. There is no style-src, so one is created with the style hash alone. A policy lacking
  // script-src gets one with 'self', even when there are no hashes.
  const ContentSecurityPolicy policy = {{"default-src", "'self'"}, {"script-src", "'self' 'sha256-a'"}};
  const std::vector<CspHash> hashes = {{CspHashKind::script, "'sha256-a'"},
                                       {CspHashKind::script, "'sha256-b'"},
                                       {CspHashKind::style, "'sha256-c'"}};
  EXPECT_EQ(nolvex::shell::page_policy(policy, hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'sha256-c'");
  EXPECT_EQ(nolvex::shell::page_policy({{"default-src", "'self'"}}, {}), "default-src 'self'; script-src 'self'");
}

TEST(ShellAssets, DamagedEntryFallsBackToThePageAndAMissingPageServesNothing) {
  static const std::string page = compress("<!doctype html><title>p</title>");
  // "garbage" is no brotli stream, so the key exists but its body cannot be decoded. 31 is the
  // length of the page before compression.
  const AssetEntry entries[] = {{"/broken.js", "garbage", 10}, {"/index.html", page, 31}};
  EmbeddedAssetTable table(entries, {}, {});
  auto served = nolvex::shell::serve_asset(table, {}, "/broken.js");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/index.html");

  // With no main page the fallback has nothing to give, so unknown paths yield no result, but an
  // exact key is still served.
  const AssetEntry no_page[] = {{"/app.js", page, 31}};
  EmbeddedAssetTable without(no_page, {}, {});
  EXPECT_FALSE(nolvex::shell::serve_asset(without, {}, "/").has_value());
  EXPECT_FALSE(nolvex::shell::serve_asset(without, {}, "/deep/route").has_value());
  EXPECT_TRUE(nolvex::shell::serve_asset(without, {}, "/app.js").has_value());
}

// The window shows only these; everything else is refused as a navigation target and not served.
TEST(ShellAssets, OwnPageUris) {
  const std::pair<const char*, bool> cases[] = {
      {"nolvex://localhost/", true},          {"nolvex://localhost", true},
      {"nolvex://localhost/deep/route", true}, {"nolvex://localhost?x=1", true},
      {"nolvex://localhost#top", true},       {"nolvex://localhost.evil.example/", false},
      {"nolvex://localhost:8080/", false},    {"nolvex://localhost@evil.example/", false},
      {"nolvex://other/", false},             {"http://localhost/", false},
      {"about:blank", false},                 {"", false},
  };
  for (const auto& [uri, own] : cases) EXPECT_EQ(nolvex::shell::is_own_page_uri(uri), own) << uri;
  // The main page is addressed by the bare root rather than by its file name.
  EXPECT_EQ(nolvex::shell::page_uri("index.html"), "nolvex://localhost/");
  EXPECT_EQ(nolvex::shell::page_uri("guide.html"), "nolvex://localhost/guide.html");
}

TEST(ShellAssets, PercentDecoding) {
  // Decoding is a single pass that leaves malformed escapes as they stand. In "%%41" the first
  // sign is not followed by two hex digits, so it is kept and the rest becomes "A". A plus sign is
  // not a space here. The pairs hold std::string so that the zero byte from "%00" counts in the
  // comparison.
  const std::pair<std::string, std::string> cases[] = {
      {"%41", "A"}, {"%4", "%4"}, {"%zz", "%zz"}, {"%%41", "%A"}, {"a%2Fb", "a/b"}, {"%00", std::string(1, '\0')},
      {"a+b", "a+b"}, {"%e2%80%94", "\xE2\x80\x94"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(nolvex::shell::percent_decode(in), out) << in;
}

}  // namespace
