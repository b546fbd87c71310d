#pragma once
// `ExportItem` and its reader: one file of an export as the page sends it.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace app {

struct ExportItem {
  std::string path;
  std::string content;
  bool is_binary = false;
};

// An item as an object (other keys ignored) or as an array of exactly its three fields; the list
// must be an array. A failure is worded as the JSON reader words it.
platform::Result<ExportItem> read_export_item(const nlohmann::json& v);
platform::Result<std::vector<ExportItem>> read_export_items(const nlohmann::json& v);

}  // namespace app
