#pragma once
// Standard base64 (RFC 4648 alphabet) with optional padding and strict trailing bits.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace app {

// The decoded bytes, or the reason the text is no base64 ("Invalid byte 61, offset 2." and the
// like). No whitespace is accepted.
platform::Result<std::string> decode_base64(std::string_view text);

}  // namespace app
