// The built-in configuration as start-up builds it into the context.

#include "host/context.hpp"

#include <gtest/gtest.h>

#include "host/os_service.hpp"

namespace {

TEST(Context, IdentityWindowPluginsAndPackage) {
  // The context is built from the compiled-in configuration data, as start-up does.
  const host::Context c = host::build_context(host::generated_context_data());
  EXPECT_EQ(c.identifier, "com.cobaltrelay.app");
  EXPECT_EQ(c.product_name, "Cobalt Relay");
  EXPECT_EQ(c.version, "1.0.0");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.title, "Cobalt Relay");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.resizable);
  // `at` throws if a plugin or key is absent, so a missing entry fails the test as well as a wrong
  // value.
  EXPECT_EQ(c.plugins.at("shell").at("open"), true);
  EXPECT_EQ(c.plugins.at("os").at("hostname"), false);
  EXPECT_EQ(c.plugins.at("fs").at("requireLiteralLeadingDot"), false);
  // The dialog plugin entry exists but holds JSON null.
  EXPECT_TRUE(c.plugins.at("dialog").is_null());
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  EXPECT_EQ(c.package.name, "Cobalt Relay");
  EXPECT_EQ(c.package.description, "Cobalt Relay - Visual LLM Flow Editor");
  EXPECT_EQ(c.package.package_name, "Cobalt-Relay");
  EXPECT_EQ(c.package.major, 1);
  EXPECT_EQ(c.package.minor, 0);
  EXPECT_EQ(c.package.patch, 0);
  // Only the count of authors is checked.
  ASSERT_EQ(c.package.authors.size(), 1u);
}

TEST(Context, TheWindowIconIs128SquareRgbaWithTheMarkOnClear) {
  const host::Context c = host::build_context(host::generated_context_data());
  ASSERT_EQ(c.icon_width, 128);
  ASSERT_EQ(c.icon_height, 128);
  // 128 × 128 pixels × 4 bytes (RGBA) = 65536.
  ASSERT_EQ(c.icon_rgba.size(), 65536u);
  // Corners are clear, and so is the inside of the front square's outline; the back square is
  // the mark's blue.
  EXPECT_EQ(c.icon_rgba[3], 0);
  // Byte 3 of the pixel at row 64, column 100, i.e. its alpha.
  EXPECT_EQ(c.icon_rgba[(64 * 128 + 100) * 4 + 3], 0);
  // The first byte of the pixel at row 64, column 20. The four bytes from there are R, G, B, A,
  // with alpha fully opaque.
  const std::size_t back = (64 * 128 + 20) * 4;
  EXPECT_EQ(c.icon_rgba[back], 0x90);
  EXPECT_EQ(c.icon_rgba[back + 1], 0xB0);
  EXPECT_EQ(c.icon_rgba[back + 2], 0xF5);
  EXPECT_EQ(c.icon_rgba[back + 3], 0xFF);
}

TEST(Context, AMalformedConfigurationStopsTheBuild) {
  // Starts from the real data and swaps only the JSON, so each throw is due to the one bad field.
  host::ContextData data = host::generated_context_data();
  const std::string bad_url =
      R"({"identifier":"x","productName":"x","version":"1.0.0","build":{"devUrl":"not a url"},)"
      R"("app":{"windows":[]},"bundle":{},"package":{"version":"1.0.0"}})";
  // A `devUrl` that is not a URL stops the build with `runtime_error`.
  data.config_json = bad_url;
  EXPECT_THROW(host::build_context(data), std::runtime_error);
  const std::string bad_version =
      R"({"identifier":"x","productName":"x","version":"1.0.0","build":{},)"
      R"("app":{"windows":[]},"bundle":{},"package":{"version":"1.0"}})";
  // A two-part package version is refused the same way.
  data.config_json = bad_version;
  EXPECT_THROW(host::build_context(data), std::runtime_error);
}

TEST(OsService, PosixLocalesBecomeLanguageTags) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"},   {"fr", "fr"},       {"C", std::nullopt},
      {"POSIX", std::nullopt},  {"C.UTF-8", std::nullopt}, {"", std::nullopt},
  };
  // A codeset after '.' and a modifier after '@' are dropped and '_' becomes '-'. C, POSIX,
  // C.UTF-8 and empty give no tag.
  for (const auto& [posix, tag] : cases) EXPECT_EQ(host::bcp47_locale(posix), tag) << posix;
}

}  // namespace
