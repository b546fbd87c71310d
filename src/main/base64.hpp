#pragma once
// Standard base64 (RFC 4648 alphabet) with optional padding and strict trailing bits.

#include <string>
#include <string_view>
#include <variant>

namespace app {

struct Base64Error {
  std::string text;  // "Invalid byte 61, offset 2." and the like
};

// The decoded bytes, or the reason the text is no base64. No whitespace is accepted.
std::variant<std::string, Base64Error> decode_base64(std::string_view text);

}  // namespace app
