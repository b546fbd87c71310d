#pragma once
// The reply forms of the stored records: JSON objects with their fields in declared order, and
// the debug form that `get_all_flows` prints.

#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"
#include "db/result.hpp"
#include "main/outcome.hpp"

namespace app {

Json to_json(const db::Flow& flow);
Json to_json(const db::Chat& chat);
Json to_json(const db::Setting& setting);
Json to_json(const db::Prompt& prompt);

template <class Row>
Json to_json(const std::vector<Row>& rows) {
  Json list = Json::array();
  for (const auto& row : rows) list.push_back(to_json(row));
  return list;
}


// Ok([Flow { id: "…", … }, …]) or Err("…").
std::string debug_form(const db::Result<std::vector<db::Flow>>& result);

}  // namespace app
