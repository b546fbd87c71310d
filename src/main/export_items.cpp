#include "main/export_items.hpp"

#include "main/frame.hpp"

namespace app {

namespace {

constexpr std::string_view kItemExpected = "struct ExportItem";

std::string item_text(const nlohmann::json& v) { return read_text(v); }

bool item_flag(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (!v.is_boolean()) throw Mismatch{invalid_type(v, "a boolean")};
  return v.get<bool>();
}

}  // namespace

// An item as an object (other keys ignored) or as an array of exactly its three fields.
ExportItem read_export_item(const nlohmann::json& v) {
  ExportItem item;
  if (v.is_array()) {
    if (v.size() != 3)
      throw Mismatch{"invalid length " + std::to_string(v.size()) +
                     ", expected struct ExportItem with 3 elements"};
    item.path = item_text(v[0]);
    item.content = item_text(v[1]);
    item.is_binary = item_flag(v[2]);
    return item;
  }
  if (!v.is_object()) throw Mismatch{invalid_type(v, kItemExpected)};
  bool has_path = false, has_content = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "path") {
      item.path = item_text(value);
      has_path = true;
    } else if (key == "content") {
      item.content = item_text(value);
      has_content = true;
    } else if (key == "is_binary") {
      item.is_binary = item_flag(value);
    }
  }
  if (!has_path) throw Mismatch{"missing field `path`"};
  if (!has_content) throw Mismatch{"missing field `content`"};
  return item;
}

std::vector<ExportItem> read_export_items(const nlohmann::json& v) {
  if (!v.is_array()) throw Mismatch{invalid_type(v, "a sequence")};
  std::vector<ExportItem> items;
  items.reserve(v.size());
  for (const auto& element : v) items.push_back(read_export_item(element));
  return items;
}

}  // namespace app
