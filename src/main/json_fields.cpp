#include "main/json_fields.hpp"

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

Parsed parse_json(std::string_view text) {
  Parsed p;
  try {
    p.value = nlohmann::json::parse(text);
    p.ok = true;
  } catch (const nlohmann::json::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
    std::string what = e.what();
    if (auto close = what.find("] ");
        what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
      what.erase(0, close + 2);
    p.error = std::move(what);
  }
  return p;
}

}  // namespace app
