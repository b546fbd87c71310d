/*
 * Quotes text and names JSON values the way the reader's error messages word them. debug_text
 * wraps a string in double quotes with escapes. unexpected turns a value into its kind plus its
 * text, and invalid_type and invalid_value put that wording between a fixed prefix and the
 * expected kind.
 */
#include "host/debug_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace host {

std::string debug_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Reading each byte as unsigned char keeps bytes of 0x80 and above out of the control test
  // below, so UTF-8 sequences are copied through byte for byte.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// Shortest round-trip form without an exponent, always with a decimal point.
std::string float_text(double d) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(d);
  // The fixed form of a whole number has no point, so 3.0 gives "3" and then "3.0". nan and inf,
  // found by their n or i, get nothing added.
  if (s.find('.') == std::string::npos && s.find_first_of("ni") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + debug_text(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unknown";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& v, std::string_view expected) {
  return "invalid value: " + unexpected(v) + ", expected " + std::string(expected);
}

}  // namespace host
