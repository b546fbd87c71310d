#pragma once
// Lookup and serving of the embedded assets.

#include <optional>
#include <string>
#include <string_view>

#include "host/context.hpp"

namespace host {

// One hash and one comparison; nullptr when the key is not in the table.
const AssetRecord* find_asset(const AssetTable& table, std::string_view key);

// The content type of an asset by the extension of its key.
std::string_view content_type_for(std::string_view key);

// Throws std::runtime_error on data that is not valid Brotli.
std::string brotli_decompress(const unsigned char* data, std::size_t size);

struct ServedAsset {
  std::string key;  // the key that answered, after the fallbacks
  std::string body;
  std::string_view content_type;
};

// Answers a request path ("/", "/editor", "/assets/x.js"): the path itself, then + ".html",
// then + "/index.html", then the page "index.html". None only when not even the page exists.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

}  // namespace host
