#include "main/json_fields.hpp"

#include "host/json_text.hpp"

namespace app {

namespace {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// The reader's own tree builder, except for one member of the outermost object.
class TakingParser {
 public:
  using Json = nlohmann::json;
  TakingParser(Json& root, std::string_view key, std::string& taken)
      : dom_(root), key_(key), taken_(taken) {}

  bool null() {
    value();
    return dom_.null();
  }
  bool boolean(bool v) {
    value();
    return dom_.boolean(v);
  }
  bool number_integer(Json::number_integer_t v) {
    value();
    return dom_.number_integer(v);
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    value();
    return dom_.number_unsigned(v);
  }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    value();
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) {
    if (depth_ == 1 && at_key_) {
      at_key_ = false;
      taken_ = std::move(v);
      v.clear();
      return dom_.string(v);
    }
    return dom_.string(v);
  }
  bool binary(Json::binary_t& v) {
    value();
    return dom_.binary(v);
  }
  bool start_object(std::size_t n) {
    value();
    ++depth_;
    return dom_.start_object(n);
  }
  bool key(Json::string_t& k) {
    if (depth_ == 1) {
      at_key_ = k == key_;
      // A later member of the name replaces an earlier one, whatever its type.
      if (at_key_) taken_.clear();
    }
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    value();
    ++depth_;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);
  }

 private:
  // Any value but a string after the key leaves nothing taken.
  void value() {
    if (depth_ == 1) at_key_ = false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::string_view key_;
  std::string& taken_;
  int depth_ = 0;
  bool at_key_ = false;
};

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

platform::Result<nlohmann::json> parse_json_taking(std::string_view text, std::string_view key,
                                                   std::string& taken) {
  nlohmann::json root;
  taken.clear();
  TakingParser sax(root, key, taken);
  try {
    nlohmann::json::sax_parse(text, &sax);
  } catch (const nlohmann::json::parse_error& e) {
    taken.clear();
    return platform::failure(host::json_text::description(e));
  }
  return root;
}

}  // namespace app
