/*
 * Finds a front-end file by binary search in a sorted table and decompresses it into a fresh
 * string, and gathers the policy hashes that go with a page. The table holds only views, so the
 * data behind them must outlive it. Lookups change nothing in it.
 */
#include "app/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace nolvex::app {

std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::string out;
  // The hint only sizes the reservation; a wrong one cannot alter the result.
  out.reserve(std::max(size_hint, stream.size()));
  auto next_in = reinterpret_cast<const uint8_t*>(stream.data());
  std::size_t avail_in = stream.size();
  uint8_t buffer[4096];
  for (;;) {
    uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Taken before the result is examined, because success can arrive with the last bytes: 5000
    // bytes come as 4096, then 904.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole stream was given: it is truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // The search stops at the first key not below the wanted one: "/b" among "/a" and "/c" lands on
  // "/c", hence the equality test.
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return brotli_decompress(it->compressed, it->size);
}

std::vector<shell::CspHash> EmbeddedAssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<shell::CspHash> out;
  for (std::string_view h : global_script_hashes_) out.push_back({shell::CspHashKind::script, std::string(h)});
  // A page without an entry still gets the global script hashes.
  for (const auto& page : pages_)
    if (page.key == page_key)
      for (const auto& h : page.hashes) out.push_back({h.kind, std::string(h.source)});
  return out;
}

}  // namespace nolvex::app
