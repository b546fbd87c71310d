#include "main/records_json.hpp"

#include "main/debug_text.hpp"


namespace app {

Json to_json(const db::Flow& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["data"] = f.data;
  j["created_at"] = f.created_at;
  j["updated_at"] = f.updated_at;
  return j;
}

Json to_json(const db::Chat& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["flow_id"] = c.flow_id;
  j["messages"] = c.messages;
  j["created_at"] = c.created_at;
  j["updated_at"] = c.updated_at;
  return j;
}

Json to_json(const db::Setting& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["key"] = s.key;
  j["value"] = s.value;
  j["updated_at"] = s.updated_at;
  return j;
}

Json to_json(const db::Prompt& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["prompt"] = p.prompt;
  j["model_provider"] = p.model_provider;
  j["model"] = p.model;
  j["model_config"] = p.model_config;
  j["created_at"] = p.created_at;
  j["updated_at"] = p.updated_at;
  return j;
}

std::string debug_form(const db::Result<std::vector<db::Flow>>& result) {
  if (!result.ok()) return "Err(" + debug_text(result.error()) + ")";
  std::string out = "Ok([";
  bool first = true;
  for (const auto& f : result.value()) {
    if (!first) out += ", ";
    first = false;
    out += "Flow { id: " + debug_text(f.id) + ", name: " + debug_text(f.name) +
           ", data: " + debug_text(f.data) + ", created_at: " + std::to_string(f.created_at) +
           ", updated_at: " + std::to_string(f.updated_at) + " }";
  }
  return out + "])";
}

}  // namespace app
