// The embedded asset table of this build and the serving of request paths with its fallbacks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/assets.hpp"
#include "host/context.hpp"
#include "host/perfect_hash.hpp"

namespace {

// Shorthand for the build's context data, whose asset table and script hashes the tests read.
const host::ContextData& data() { return host::generated_context_data(); }

// A table over any keys, every record holding the build's page (the content is not the point).
struct FixtureTable {
  // Builds a perfect hash over the keys and lays the records out in slot order. slot_of gives, for
  // each slot, the index of the key it holds, so records[i] is the record whose key hashes to slot
  // i.
  explicit FixtureTable(std::vector<std::string> k) : keys(std::move(k)) {
    // Requires the build to hold /index.html, whose bytes are then reused for every key.
    const host::AssetRecord* page = host::find_asset(data().assets, "/index.html");
    std::vector<std::string_view> views(keys.begin(), keys.end());
    auto [s, slot_of] = host::build_perfect_hash(views);
    seeds = std::move(s);
    for (int index : slot_of) records.push_back({keys[index], page->data, page->size});
  }
  host::AssetTable table() const { return {records, seeds}; }
  std::vector<std::string> keys;
  std::vector<std::uint32_t> seeds;
  std::vector<host::AssetRecord> records;
};

TEST(Assets, EveryRecordIsFoundByItsKeyAndNoOtherKeyIsFound) {
  const auto& table = data().assets;
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(table.records.empty());
  for (const auto& record : table.records) {
    const host::AssetRecord* found = host::find_asset(table, record.key);
    ASSERT_NE(found, nullptr) << record.key;
    // Pointer equality proves the lookup returns the stored record itself, not just some record
    // with an equal key.
    EXPECT_EQ(found, &record);
    EXPECT_EQ(record.key.front(), '/');
  }
  // Lookups are exact: no trimming, no case folding, no added slash and no prefix match, and
  // neither the empty key nor a bare slash is present.
  for (const char* absent : {"", "/", "index.html", "/INDEX.HTML", "/index.html ", "/assets", "/editor"})
    EXPECT_EQ(host::find_asset(table, absent), nullptr) << absent;
}

TEST(Assets, ThePageDecompressesToTheMountPoint) {
  const host::AssetRecord* page = host::find_asset(data().assets, "/index.html");
  ASSERT_NE(page, nullptr);
  // The page is stored Brotli-compressed and must decompress to the HTML that holds the app's
  // mount element.
  const std::string html = host::brotli_decompress(page->data, page->size);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<title>Cobalt Relay</title>"), std::string::npos);
}

TEST(Assets, ScriptHashesHaveTheSourceFormOnePerScript) {
  std::size_t scripts = 0;
  for (const auto& r : data().assets.records)
    if (r.key.ends_with(".js")) ++scripts;
  // There must be exactly one hash for each .js record in the table.
  ASSERT_EQ(data().script_hashes.size(), scripts);
  for (const auto& h : data().script_hashes) {
    // 53 characters is the quote and "sha256-" (8), a base64 SHA-256 digest (44, ending in '='),
    // and the closing quote (1).
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-")) << h;
    EXPECT_TRUE(h.ends_with("='")) << h;
  }
}

// An empty path or "/" serves the page, and an extensionless path may resolve to itself plus
// ".html" or plus "/index.html". Any other unknown path, even under /assets, falls back to
// /index.html. A doubled leading slash still finds the key.
TEST(Assets, RequestPathsFallBackToThePage) {
  const FixtureTable fixture({"/index.html", "/about.html", "/docs/index.html", "/assets/app.js", "/logo.png"});
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/editor", "/index.html"},
      {"/assets/missing.png", "/index.html"},
      {"/logo.png", "/logo.png"},
      {"//logo.png", "/logo.png"},
  };
  for (const auto& c : cases) {
    const auto served = host::serve_asset(fixture.table(), c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
  }
}

// With no /index.html in the table, a path that matches nothing gives no value, while the ".html"
// match still works.
TEST(Assets, WithoutAPageAnUnknownPathIsNotFound) {
  const FixtureTable fixture({"/about.html"});
  EXPECT_FALSE(host::serve_asset(fixture.table(), "/editor").has_value());
  EXPECT_TRUE(host::serve_asset(fixture.table(), "/about").has_value());
}

// The type follows the key's extension, and a key without one is served as
// application/octet-stream.
TEST(Assets, ContentTypesByKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},     {"/assets/index-DCCUKU_2.js", "text/javascript"},
      {"/a.css", "text/css"},           {"/assets/logo-CUe-C7-2.png", "image/png"},
      {"/a.svg", "image/svg+xml"},      {"/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},  {"/README", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(host::content_type_for(key), type) << key;
}

TEST(Assets, BrokenCompressedDataIsAnError) {
  // Bytes that are not a valid Brotli stream must throw rather than return partial output.
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_THROW(host::brotli_decompress(garbage, sizeof garbage), std::runtime_error);
  const host::AssetRecord* page = host::find_asset(data().assets, "/index.html");
  // A valid stream cut in half also throws, so truncated input is never taken as complete.
  EXPECT_THROW(host::brotli_decompress(page->data, page->size / 2), std::runtime_error);
}

}  // namespace
