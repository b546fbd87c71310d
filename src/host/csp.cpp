#include "host/csp.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace host {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool host_name_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }

bool decimal(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c); });
}

bool host_read_as_written(std::string_view host) {
  std::string_view last = host;
  if (last.ends_with('.')) last.remove_suffix(1);
  if (const auto dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
  const bool number =
      (!last.empty() && decimal(last)) ||
      (last.starts_with("0x") &&
       std::ranges::all_of(last.substr(2), [](unsigned char c) { return std::isxdigit(c); }));
  if (!number) return true;
  int dots = 0;
  // dots counts the separators passed, so four good parts end with 3.
  for (std::string_view rest = host;; ++dots) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.size() > 3 || !decimal(part) ||
        (part.size() > 1 && part.front() == '0') || std::stoi(std::string(part)) > 255)
      return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return dots == 3;
}

}  // namespace

platform::Result<std::string> read_web_origin(std::string_view address) {
  constexpr char kNotWeb[] = "not an http or https address";
  constexpr char kUserInfo[] = "has user information (user:pw@)";
  const auto two_ways = [](const char* what) {
    return platform::Error{std::string("could be read two ways (") + what + ")"};
  };
  // The URL Standard takes a backslash for "/" in http and https addresses, so it can end the
  // authority where this reading does not ("http://a\\@b/" is the host a there).
  if (address.find('\\') != std::string_view::npos) return two_ways("a backslash");
  const auto colon = address.find("://");
  if (colon == std::string_view::npos) return platform::Error{kNotWeb};
  const std::string scheme = lower(address.substr(0, colon));
  if (scheme != "http" && scheme != "https") return platform::Error{kNotWeb};
  std::string_view authority = address.substr(colon + 3);
  // The authority ends at the first slash, question mark or hash.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The page's fetch refuses an address with user information. An IPv6 literal has no form in a
  // policy's source list, and the page writes it in its shortest form ([0:0::1] as [::1]).
  if (authority.find('@') != std::string_view::npos) return platform::Error{kUserInfo};
  if (authority.starts_with('[')) return two_ways("an IPv6 literal");

  std::string_view host_part = authority;
  std::string_view port;
  // The last colon splits off the port; a colon left in the host part then fails the host
  // character check.
  if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host_part = authority.substr(0, c);
    port = authority.substr(c + 1);
    if (port.empty() || !decimal(port)) return platform::Error{kNotWeb};
    // Past 65535 the page's URL reader refuses the address.
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535)
      return two_ways("a port past 65535");
  }
  if (host_part.empty() || !std::ranges::all_of(host_part, host_name_char))
    return platform::Error{kNotWeb};
  if (!host_read_as_written(lower(host_part)))
    return two_ways("a numeric host that is not plain dotted IPv4");
  std::string origin = scheme + "://" + lower(host_part);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

std::optional<std::string> web_origin(std::string_view address) {
  auto origin = read_web_origin(address);
  if (!origin) return std::nullopt;
  return std::move(*origin);
}

std::string content_security_policy(const std::vector<std::string>& connect_addresses) {
  std::string connect = "'self' ipc://localhost";
  std::vector<std::string> seen;
  for (const auto& address : connect_addresses) {
    auto origin = web_origin(address);
    if (!origin || std::ranges::find(seen, *origin) != seen.end()) continue;
    connect += " " + *origin;
    seen.push_back(std::move(*origin));
  }
  // Only connect-src varies between calls; every other directive is fixed.
  return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; connect-src " +
         connect +
         "; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace host
