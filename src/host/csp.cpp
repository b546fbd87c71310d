#include "host/csp.hpp"

#include <algorithm>
#include <cctype>
#include <string>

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

// Past 65535 the page's URL reader refuses the address.
bool valid_port(std::string_view port) {
  return !port.empty() && port.size() <= 5 && decimal(port) &&
         std::stoul(std::string(port)) <= 65535;
}

// The URL Standard reads a host whose last label is a number (decimal, or hexadecimal after
// "0x") as an IPv4 address, in forms such as "127.1" or "0x7f.0.0.1", and names it by its dotted
// form; the policy would name the text. So such a host is taken only in that dotted form.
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

std::optional<std::string> web_origin(std::string_view address) {
  // The URL Standard takes a backslash for "/" in http and https addresses, so it can end the
  // authority where this reading does not ("http://a\\@b/" is the host a there).
  if (address.find('\\') != std::string_view::npos) return std::nullopt;
  const auto colon = address.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(address.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = address.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The page's fetch refuses an address with user information. An IPv6 literal has no form in a
  // policy's source list, and the page writes it in its shortest form ([0:0::1] as [::1]); the
  // bracket is no host-name character, so such a host is refused below.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host_part = authority;
  std::string_view port;
  if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host_part = authority.substr(0, c);
    port = authority.substr(c + 1);
    if (!valid_port(port)) return std::nullopt;
  }
  if (host_part.empty() || !std::ranges::all_of(host_part, host_name_char)) return std::nullopt;
  if (!host_read_as_written(lower(host_part))) return std::nullopt;
  std::string origin = scheme + "://" + lower(host_part);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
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
  return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; connect-src " +
         connect +
         "; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace host
