#include "host/csp.hpp"

#include <algorithm>
#include <cctype>

namespace host {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool host_name_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }

bool valid_port(std::string_view port) {
  return !port.empty() && port.size() <= 5 &&
         std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<std::string> web_origin(std::string_view address) {
  const auto colon = address.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(address.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = address.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);

  std::string_view host_part = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_part = authority.substr(0, close + 1);
    const std::string_view inside = host_part.substr(1, host_part.size() - 2);
    if (inside.empty() || !std::ranges::all_of(inside, [](unsigned char c) {
          return std::isxdigit(c) || c == ':' || c == '.';
        }))
      return std::nullopt;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (!valid_port(port)) return std::nullopt;
    }
  } else {
    if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
      host_part = authority.substr(0, c);
      port = authority.substr(c + 1);
      if (!valid_port(port)) return std::nullopt;
    }
    if (host_part.empty() || !std::ranges::all_of(host_part, host_name_char)) return std::nullopt;
  }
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
