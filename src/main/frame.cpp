#include "main/frame.hpp"

#include "main/debug_text.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace app {

namespace {

// Shortest round-trip form without an exponent, always with a decimal point.
std::string float_text(double d) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(d);
  if (s.find('.') == std::string::npos && s.find_first_of("ni") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + debug_text(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& v, std::string_view expected) {
  return "invalid value: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string read_text(const nlohmann::json& v) {
  if (!v.is_string()) throw Mismatch{invalid_type(v, "a string")};
  return v.get<std::string>();
}

bool read_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) throw Mismatch{invalid_type(v, "a boolean")};
  return v.get<bool>();
}

std::int64_t read_i64(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Mismatch{invalid_value(v, "i64")};
    return static_cast<std::int64_t>(u);
  }
  throw Mismatch{invalid_type(v, "i64")};
}

std::uint32_t read_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max()) throw Mismatch{invalid_value(v, "u32")};
    return static_cast<std::uint32_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) throw Mismatch{invalid_value(v, "u32")};
    return static_cast<std::uint32_t>(i);
  }
  throw Mismatch{invalid_type(v, "u32")};
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Frame::Frame(std::string_view command, nlohmann::json& args, std::shared_ptr<AppState> state,
             Reply reply)
    : command_(command), args_(args), state_(std::move(state)), reply_(std::move(reply)) {}

AppState& Frame::state() {
  if (!state_) throw std::logic_error("command " + command_ + " needs the managed state");
  return *state_;
}

std::string Frame::text(std::string_view key) {
  nlohmann::json& v = value(key);
  if (!v.is_string()) throw ArgError{prefix(key) + invalid_type(v, "a string")};
  return std::move(v.get_ref<std::string&>());
}

nlohmann::json& Frame::value(std::string_view key) {
  if (args_.is_object()) {
    auto it = args_.find(std::string(key));
    if (it != args_.end()) return *it;
  }
  throw ArgError{prefix(key) + "command " + command_ + " missing required key " + std::string(key)};
}

std::string Frame::prefix(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
}

void Frame::reply(Outcome outcome) {
  if (answered_) return;
  answered_ = true;
  reply_(std::move(outcome));
}

Reply Frame::detach() {
  answered_ = true;
  return std::move(reply_);
}

}  // namespace app
