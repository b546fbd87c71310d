#pragma once
// The content-security policy that every response of the application's origin carries. Scripts,
// styles and images come only from the application itself (plus inline styles, data: and blob:
// images); nothing is framed or embedded; the page connects only to itself, the call channel and
// the web origins it is given. So a document that smuggles markup into the page runs nothing and
// fetches nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// "scheme://host[:port]" of an http or https address, lower-cased and without path, query or
// fragment; nothing when the text is not such an address, carries user information, names an IPv6
// literal or holds characters that have no place in a host name.
std::optional<std::string> web_origin(std::string_view address);

// The policy text. Each address is reduced to its origin; one that has none is left out.
std::string content_security_policy(const std::vector<std::string>& connect_addresses);

}  // namespace host
