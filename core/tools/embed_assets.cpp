// Build step: turns a front-end output folder into a C++ source holding every file Brotli-compressed, keyed
// by "/" + its relative path, sorted by key, with an empty hash list for every HTML page. The hash of each
// inline script of the pages goes into the list admitted on every page, beside any given here:
//
//   embed_assets --dist DIR --out FILE.cpp --function NAME [--global-script-hash 'sha256-...']...
//
// The output is rewritten only when its text changes, so an unchanged front end rebuilds nothing.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;
  std::string compressed;
  std::size_t size = 0;
};

[[noreturn]] void fail(const std::string& text) {
  std::cerr << "embed_assets: " << text << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& data, const fs::path& path) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("cannot compress " + path.string());
  out.resize(out_size);
  return out;
}

// A C++ string literal for arbitrary bytes; octal escapes are always three digits, so no escape can run on
// into the next character.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
    if (++line == 120) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  out += '"';
  return out;
}

// The policy's hash source for a script's text: 'sha256-' and the digest in standard Base64.
std::string script_hash(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

// The text of every script element of a page that names no src, as the browser hashes it. The pages are
// our own build's output, whose tags are written lower case and never nest.
std::vector<std::string_view> inline_scripts(std::string_view page) {
  std::vector<std::string_view> out;
  for (std::size_t at = page.find("<script"); at != std::string_view::npos; at = page.find("<script", at)) {
    const std::size_t open_end = page.find('>', at);
    if (open_end == std::string_view::npos) fail("a script tag of a page does not end");
    const std::size_t close = page.find("</script>", open_end);
    if (close == std::string_view::npos) fail("a script element of a page is not closed");
    const std::string_view tag = page.substr(at, open_end - at);
    if (tag.find(" src=") == std::string_view::npos) out.push_back(page.substr(open_end + 1, close - open_end - 1));
    at = close;
  }
  return out;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dist, out;
  std::string function;
  std::vector<std::string> global_hashes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--dist") dist = value();
    else if (arg == "--out") out = value();
    else if (arg == "--function") function = value();
    else if (arg == "--global-script-hash") global_hashes.push_back(value());
    else fail("unknown argument " + arg);
  }
  if (dist.empty() || out.empty() || function.empty()) fail("usage: --dist DIR --out FILE --function NAME");
  if (sodium_init() < 0) fail("libsodium cannot start");
  if (!fs::is_directory(dist)) fail("no front-end output folder at " + dist.string());

  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    Asset a;
    a.key = "/" + fs::relative(entry.path(), dist).generic_string();
    std::string data = read_file(entry.path());
    if (ends_with(a.key, ".html")) {
      for (std::string_view script : inline_scripts(data)) {
        std::string hash = script_hash(script);
        if (std::find(global_hashes.begin(), global_hashes.end(), hash) == global_hashes.end())
          global_hashes.push_back(std::move(hash));
      }
    }
    a.size = data.size();
    a.compressed = compress(data, entry.path());
    assets.push_back(std::move(a));
  }
  if (assets.empty()) fail("the front-end output folder " + dist.string() + " is empty");
  std::sort(assets.begin(), assets.end(), [](const Asset& x, const Asset& y) { return x.key < y.key; });

  std::ostringstream src;
  src << "// Generated at build time from the front-end output folder. Do not edit.\n"
      << "#include \"app/embedded_assets.hpp\"\n\n"
      << "namespace nolvex::app {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    src << "constexpr char kBody" << i << "[] =\n    " << literal(assets[i].compressed) << ";\n\n";
  src << "constexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    src << "    {" << literal(assets[i].key) << ", {kBody" << i << ", sizeof kBody" << i << " - 1}, "
        << assets[i].size << "},\n";
  src << "};\n\n";
  // Pages carry their own hash lists; their inline scripts are admitted on every page instead (the list above),
  // and none has inline style, so every list is empty.
  std::vector<std::string> pages;
  for (const auto& a : assets)
    if (ends_with(a.key, ".html")) pages.push_back(a.key);
  src << "constexpr PageHashes kPages[] = {\n";
  for (const auto& p : pages) src << "    {" << literal(p) << ", {}},\n";
  if (pages.empty()) src << "    {\"\", {}},\n";
  src << "};\n\n";
  src << "constexpr std::string_view kGlobalScriptHashes[] = {\n";
  for (const auto& h : global_hashes) src << "    " << literal(h) << ",\n";
  if (global_hashes.empty()) src << "    \"\",\n";
  src << "};\n\n}  // namespace\n\n"
      << "const EmbeddedAssetTable& " << function << "() {\n"
      << "  static const EmbeddedAssetTable table(kEntries, std::span(kGlobalScriptHashes, "
      << global_hashes.size() << "), std::span(kPages, " << pages.size() << "));\n"
      << "  return table;\n}\n\n}  // namespace nolvex::app\n";

  std::string text = src.str();
  if (fs::exists(out) && read_file(out) == text) return 0;
  fs::create_directories(out.parent_path());
  fs::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) fail("cannot write " + tmp.string());
    o << text;
    if (!o.flush()) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, out);
  return 0;
}
