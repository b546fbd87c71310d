/*
 * Reads export items from JSON. `read_export_items` requires an array and runs `read_export_item`
 * on each element. It stops at the first failure and passes that failure's text on unchanged. An
 * item is accepted as an array of path, content and flag in that order, or as an object where
 * `path` and `content` are required and `is_binary` is optional.
 */
#include "main/export_items.hpp"

#include "main/frame.hpp"

namespace app {

namespace {

constexpr std::string_view kItemExpected = "struct ExportItem";

// A null flag reads as false, so in an object `"is_binary": null` gives the same item as leaving
// the key out. Any other non-boolean fails with `read_bool`'s wording.
Read<bool> item_flag(const nlohmann::json& v) {
  if (v.is_null()) return false;
  return read_bool(v);
}

}  // namespace

// An item as an object (other keys ignored) or as an array of exactly its three fields.
Read<ExportItem> read_export_item(const nlohmann::json& v) {
  ExportItem item;
  if (v.is_array()) {
    if (v.size() != 3)
      return platform::failure("invalid length " + std::to_string(v.size()) +
                               ", expected struct ExportItem with 3 elements");
    auto path = read_text(v[0]);
    if (!path) return platform::failure(path.error());
    auto content = read_text(v[1]);
    if (!content) return platform::failure(content.error());
    auto flag = item_flag(v[2]);
    if (!flag) return platform::failure(flag.error());
    return ExportItem{std::move(*path), std::move(*content), *flag};
  }
  if (!v.is_object()) return platform::failure(invalid_type(v, kItemExpected));
  // The text fields start empty, so whether each required key was seen is tracked here rather than
  // read from the fields.
  bool has_path = false, has_content = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "path" || key == "content") {
      auto text = read_text(value);
      if (!text) return platform::failure(text.error());
      (key == "path" ? item.path : item.content) = std::move(*text);
      (key == "path" ? has_path : has_content) = true;
    } else if (key == "is_binary") {
      auto flag = item_flag(value);
      if (!flag) return platform::failure(flag.error());
      item.is_binary = *flag;
    }
  }
  if (!has_path) return platform::failure("missing field `path`");
  if (!has_content) return platform::failure("missing field `content`");
  return item;
}

Read<std::vector<ExportItem>> read_export_items(const nlohmann::json& v) {
  if (!v.is_array()) return platform::failure(invalid_type(v, "a sequence"));
  std::vector<ExportItem> items;
  // One slot per element, so pushing never regrows the vector.
  items.reserve(v.size());
  for (const auto& element : v) {
    auto item = read_export_item(element);
    if (!item) return platform::failure(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace app
