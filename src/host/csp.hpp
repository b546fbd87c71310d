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

#include "platform/result.hpp"

namespace host {

// "scheme://host[:port]" of an http or https address, lower-cased and without path, query or
// fragment; else why there is none: the text is not such an address (a host with characters that
// have no place in a host name included), it has user information, or the page could read it
// another way than the policy would (a backslash, a numeric host that is not plain dotted IPv4, a
// port past 65535, an IPv6 literal).
platform::Result<std::string> read_web_origin(std::string_view address);

// The origin alone, nothing when read_web_origin refuses the address.
std::optional<std::string> web_origin(std::string_view address);

// The policy text. Each address is reduced to its origin; one that has none is left out.
std::string content_security_policy(const std::vector<std::string>& connect_addresses);

}  // namespace host
