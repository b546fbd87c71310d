#include "main/frame.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace app {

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
