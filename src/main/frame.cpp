/*
 * Readers that turn JSON values into typed results with the JSON reader's wording, and the Frame
 * through which a command reads its arguments and replies. Every argument read looks the key up in
 * `value()`. A missing key or wrong shape is wrapped by `failed()` with the command and key
 * prefix, and the first such text is kept in `refusal_`. `refused()` replies that text, `reply()`
 * forwards only the first outcome, and `detach()` hands the channel away.
 */
#include "main/frame.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace app {

Read<std::string> read_text(const nlohmann::json& v) {
  if (!v.is_string()) return platform::failure(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Read<bool> read_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) return platform::failure(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Read<std::int64_t> read_i64(const nlohmann::json& v) {
  // Non-negative integers the reader parses are stored as unsigned, so they take the range check
  // below; only negatives arrive here as signed.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // For example, 9223372036854775808 fails as an invalid value, not an invalid type.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return platform::failure(invalid_value(v, "i64"));
    return static_cast<std::int64_t>(u);
  }
  return platform::failure(invalid_type(v, "i64"));
}

Read<std::uint32_t> read_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max())
      return platform::failure(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // For example, -1 is an integer of the right type but fails as an invalid u32 value.
    if (i < 0) return platform::failure(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(i);
  }
  return platform::failure(invalid_type(v, "u32"));
}

std::string to_json_text(const Json& value) {
  // The replace handler substitutes invalid UTF-8 instead of letting dump throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Frame::Frame(std::string_view command, nlohmann::json& args, std::shared_ptr<AppState> state,
             Reply reply)
    : command_(command), args_(args), state_(std::move(state)), reply_(std::move(reply)) {}

AppState& Frame::state() {
  if (!state_) throw std::logic_error("command " + command_ + " needs the managed state");
  return *state_;
}

Read<std::string> Frame::text(std::string_view key) {
  nlohmann::json* v = value(key);
  if (!v) return failed(key, missing(key));
  if (!v->is_string()) return failed(key, invalid_type(*v, "a string"));
  // The string is moved out of the arguments, so a second read of the same key yields an empty
  // text.
  return std::move(v->get_ref<std::string&>());
}

nlohmann::json* Frame::value(std::string_view key) {
  if (args_.is_object()) {
    auto it = args_.find(std::string(key));
    if (it != args_.end()) return &*it;
  }
  return nullptr;
}

std::string Frame::missing(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

std::string Frame::prefix(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
}

platform::Error Frame::failed(std::string_view key, const std::string& description) {
  std::string text = prefix(key) + description;
  // Only the first failure is kept, so `refused()` reports the earliest bad argument in reading
  // order.
  if (!refusal_) refusal_ = text;
  return platform::failure(std::move(text));
}

bool Frame::refused() {
  if (!refusal_) return false;
  reply(Outcome::fail(*refusal_));
  return true;
}

void Frame::reply(Outcome outcome) {
  if (answered_) return;
  answered_ = true;
  reply_(std::move(outcome));
}

Reply Frame::detach() {
  // Marking the frame answered turns its own `reply()` into a no-op once the channel has moved
  // away.
  answered_ = true;
  return std::move(reply_);
}

}  // namespace app
