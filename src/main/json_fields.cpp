#include "main/json_fields.hpp"

#include "host/json_text.hpp"

namespace app {

namespace {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string text_field(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::uint64_t u64_field(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

double f64_field(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

platform::Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return platform::failure(host::json_text::description(e));
  }
}

}  // namespace app
