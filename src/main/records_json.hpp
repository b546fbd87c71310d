#pragma once
// The reply forms of the stored records: JSON objects with their fields in declared order, and
// the debug form that `get_all_flows` prints.

#include <cstdint>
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

// A text as a JSON string, exactly as the reply's JSON writer puts it (compact, UTF-8 kept,
// bytes that are not UTF-8 replaced), appended to `out`.
void append_json_text(std::string& out, std::string_view text);
// How many bytes `append_json_text` appends for a UTF-8 `text`.
std::size_t json_text_size(std::string_view text);

// One `Flow` as its JSON object, appended to `out`: for listings written straight from rows.
void append_flow_json(std::string& out, std::string_view id, std::string_view name,
                      std::string_view data, std::int64_t created_at, std::int64_t updated_at);

// Ok([Flow { id: "…", … }, …]) or Err("…").
std::string debug_form(const db::Result<std::vector<db::Flow>>& result);

}  // namespace app
