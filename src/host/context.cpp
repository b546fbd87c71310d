/*
 * Turns the generated build data into a Context. It parses the configuration JSON, checks the
 * development address and the package version, and reads each window record over the struct's
 * defaults. It then copies the asset table, script hashes, icon and capability data. The icon's
 * byte count is checked against its size, and the catalogue JSON is parsed last.
 */
#include "host/context.hpp"

#include <regex>
#include <stdexcept>

namespace host {

namespace {

using nlohmann::json;

std::string text_or(const json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  // A key that is present but holds no string also falls back, unlike value_or below, whose get<T>
  // throws on a value of the wrong type.
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

template <typename T>
T value_or(const json& object, const char* key, T fallback) {
  auto it = object.find(key);
  // Only an absent key or a null value takes the fallback; false or 0 are kept as given.
  return it != object.end() && !it->is_null() ? it->get<T>() : fallback;
}

// Only a plain http(s) address with a host is accepted as the development server.
void check_dev_url(const std::string& url) {
  // Requires http or https, then a host of letters, digits, dots, hyphens, brackets and colons, an
  // optional port of up to five digits, and either nothing more or a path starting with a slash.
  static const std::regex form(R"(^https?://[A-Za-z0-9.\-\[\]:]+(:[0-9]{1,5})?(/.*)?$)");
  if (!std::regex_match(url, form)) throw std::runtime_error("invalid development server address: " + url);
}

WindowConfig read_window(const json& record) {
  WindowConfig w;
  w.label = text_or(record, "label", "");
  if (w.label.empty()) throw std::runtime_error("a window record has no label");
  w.create = value_or(record, "create", true);
  w.title = text_or(record, "title", "");
  // Width, height and url fall back to the struct's 800 by 600 and index.html.
  w.width = value_or(record, "width", w.width);
  w.height = value_or(record, "height", w.height);
  w.center = value_or(record, "center", false);
  w.url = text_or(record, "url", w.url);
  w.resizable = value_or(record, "resizable", true);
  w.visible = value_or(record, "visible", true);
  w.decorations = value_or(record, "decorations", true);
  return w;
}

PackageInfo read_package(const json& record) {
  PackageInfo p;
  p.name = text_or(record, "name", "");
  p.version = text_or(record, "version", "");
  // Exactly three dot-separated numbers without leading zeros: 1.2.3 and 0.10.0 pass, 01.2.3 and
  // 1.2.3-beta fail; a part too large for int makes stoi throw std::out_of_range.
  static const std::regex semver(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)");
  std::smatch m;
  if (!std::regex_match(p.version, m, semver)) throw std::runtime_error("not a semantic version: " + p.version);
  p.major = std::stoi(m[1]);
  p.minor = std::stoi(m[2]);
  p.patch = std::stoi(m[3]);
  p.authors = value_or(record, "authors", std::vector<std::string>{});
  p.description = text_or(record, "description", "");
  p.package_name = text_or(record, "packageName", "");
  return p;
}

}  // namespace

Context build_context(const ContextData& data) {
  const json config = json::parse(data.config_json);
  Context c;
  // identifier, productName, version, build, app.windows, bundle and package are required; at()
  // throws when one is missing.
  c.identifier = config.at("identifier").get<std::string>();
  c.product_name = config.at("productName").get<std::string>();
  c.version = config.at("version").get<std::string>();
  const json& build = config.at("build");
  c.dev_url = text_or(build, "devUrl", "");
  if (!c.dev_url.empty()) check_dev_url(c.dev_url);
  for (const auto& record : config.at("app").at("windows")) c.windows.push_back(read_window(record));
  c.plugins = config.value("plugins", json::object());
  c.bundle_icons = config.at("bundle").value("icon", std::vector<std::string>{});
  c.package = read_package(config.at("package"));
  c.assets = data.assets;
  c.script_hashes.assign(data.script_hashes.begin(), data.script_hashes.end());
  c.icon_rgba = data.icon_rgba;
  c.icon_width = data.icon_width;
  c.icon_height = data.icon_height;
  // A 16 by 16 icon must be exactly 1024 bytes; the width is widened to size_t before multiplying.
  if (c.icon_rgba.size() != static_cast<std::size_t>(c.icon_width) * c.icon_height * 4)
    throw std::runtime_error("the window icon is not RGBA of its size");
  c.capability = data.capability;
  c.catalogue = json::parse(data.catalogue_json);
  return c;
}

}  // namespace host
