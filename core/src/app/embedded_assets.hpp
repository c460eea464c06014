// The front end compiled into the program: every file of the front-end build, Brotli-compressed, in a table
// generated at build time (core/tools/embed_assets.cpp).
#pragma once

#include "shell/assets.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::app {

struct AssetEntry {
  std::string_view key;         // "/" + path inside the output folder
  std::string_view compressed;  // one Brotli stream
  std::size_t size;             // bytes of the file
};

struct PageHash {
  shell::CspHashKind kind;
  std::string_view source;
};

struct PageHashes {
  std::string_view key;
  std::span<const PageHash> hashes;
};

class EmbeddedAssetTable final : public shell::AssetSource {
 public:
  // The entries must be sorted by key in byte order (the generator writes them so).
  EmbeddedAssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> global_script_hashes,
                     std::span<const PageHashes> pages)
      : entries_(entries), global_script_hashes_(global_script_hashes), pages_(pages) {}

  // Decompressed anew on every call; a missing key and a stream that does not decode both give nothing.
  std::optional<std::string> get(std::string_view key) const override;
  std::vector<shell::CspHash> csp_hashes(std::string_view page_key) const override;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> global_script_hashes_;
  std::span<const PageHashes> pages_;
};

// One Brotli stream to its bytes; nothing when the stream is damaged, truncated or followed by other bytes.
std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t size_hint);

// The table of the front end this program was built with.
const EmbeddedAssetTable& frontend_assets();

}  // namespace nolvex::app
