#pragma once
// The application context: the built-in configuration, the embedded assets, the window icon and
// the resolved capability. The build tool generates the raw data; `build_context` turns it into
// the `Context` that the host runs with. Nothing here knows GTK.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

struct AssetRecord {
  std::string_view key;  // "/" + path under the front-end folder
  const unsigned char* data;  // Brotli
  std::size_t size;
};

// Records are laid out in their perfect-hash slots; `seeds` has one entry per bucket.
struct AssetTable {
  std::span<const AssetRecord> records;
  std::span<const std::uint32_t> seeds;
};

// Pages of the application's own origin; no remote address is granted anything.
enum class ExecutionContext { local };

struct Grant {
  std::span<const std::string_view> windows;  // glob patterns over window labels
  std::span<const std::string_view> webviews;
  std::optional<std::string_view> scope;
};

struct CapabilityEntry {
  std::string_view command;  // "dialog.confirm"
  ExecutionContext context;
  std::span<const Grant> grants;
};

// What the build tool generates. Entries of `capability` are sorted by command.
struct ContextData {
  std::string_view config_json;
  std::string_view catalogue_json;
  AssetTable assets;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'"
  std::span<const unsigned char> icon_rgba;
  int icon_width;
  int icon_height;
  std::span<const CapabilityEntry> capability;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string title;
  int width = 800;
  int height = 600;
  bool center = false;
  std::string url = "index.html";
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
};

struct PackageInfo {
  std::string name;
  std::string version;
  int major = 0, minor = 0, patch = 0;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string dev_url;
  std::vector<WindowConfig> windows;
  nlohmann::json plugins;  // service name -> its settings (null for none)
  std::vector<std::string> bundle_icons;
  PackageInfo package;
  AssetTable assets;
  std::vector<std::string> script_hashes;
  std::span<const unsigned char> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  std::span<const CapabilityEntry> capability;
  nlohmann::json catalogue;
};

// Parses the generated data. Throws on a malformed configuration (a bad development address,
// a window without a label, a version that is no semantic version).
Context build_context(const ContextData& data);

// The data of this build (defined by the generated source).
const ContextData& generated_context_data();

}  // namespace host
