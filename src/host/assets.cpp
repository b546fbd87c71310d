/*
 * Serves embedded, Brotli-compressed assets. A request path is normalised and tried under up to
 * four keys, each looked up with one hash slot from the table's seeds and one key comparison. The
 * first hit is decompressed and paired with a content type chosen by its extension.
 */
#include "host/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "host/perfect_hash.hpp"

namespace host {

const AssetRecord* find_asset(const AssetTable& table, std::string_view key) {
  if (table.records.empty() || table.seeds.empty()) return nullptr;
  const auto slot = perfect_hash_slot(key, table.seeds.data(), static_cast<std::uint32_t>(table.seeds.size()),
                                      static_cast<std::uint32_t>(table.records.size()));
  const AssetRecord& record = table.records[slot];
  // The hash gives a slot for any key, so the stored key must be compared to tell a hit from
  // another asset's slot.
  return record.key == key ? &record : nullptr;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kinds{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // The suffix match is case-sensitive, so "LOGO.PNG" falls through to application/octet-stream.
  for (const auto& [extension, type] : kinds)
    if (key.size() >= extension.size() && key.substr(key.size() - extension.size()) == extension) return type;
  return "application/octet-stream";
}

std::string brotli_decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) throw std::runtime_error("out of memory for the Brotli decoder");
  std::string out;
  std::array<std::uint8_t, 65536> chunk{};
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each pass decodes into the 64 KiB chunk and appends what was written. NEEDS_MORE_OUTPUT
    // loops with an emptied chunk, while NEEDS_MORE_INPUT means all input was already given, so
    // the data ended early.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    throw std::runtime_error(result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "truncated Brotli data"
                                                                              : "invalid Brotli data");
  }
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  std::string base(path);
  while (!base.empty() && base.front() == '/') base.erase(0, 1);
  if (base.empty()) base = "index.html";
  // For "/editor" the keys are "/editor", "/editor.html", "/editor/index.html" and "/index.html",
  // tried in that order.
  const std::string candidates[] = {"/" + base, "/" + base + ".html", "/" + base + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (const AssetRecord* record = find_asset(table, key))
      return ServedAsset{key, brotli_decompress(record->data, record->size), content_type_for(key)};
  }
  return std::nullopt;
}

}  // namespace host
