#pragma once
// What the client checks in a request before anything is sent, and the text helpers it shares
// with the header reader and the charset choice.

#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace net::detail {

// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);
// Without leading blanks and trailing blanks and line ends.
std::string_view trim(std::string_view s);

// What the client refuses before anything is sent: no absolute http(s) URL with a host.
std::optional<Error> check_url(const std::string& url);
// A header name (and a method) is a token.
bool header_name_ok(std::string_view name);
// Control characters (line breaks among them) could end the header and start another.
bool header_value_ok(std::string_view value);
bool method_ok(std::string_view method);

}  // namespace net::detail
