/*
 * Checks a request's URL, method and header text before anything is sent, and holds ASCII text
 * helpers shared with other code. check_url returns an Error unless the URL has an http or https
 * scheme in any letter case, then "//", then a non-empty host. The token and control-byte tests
 * keep no state and need no call order.
 */
#include "net/http_checks.hpp"

#include <algorithm>

namespace net::detail {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             // Only A to Z is lowered, so bytes outside ASCII must match exactly.
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<Error> check_url(const std::string& url) {
  std::size_t colon = url.find(':');
  auto scheme_char = [](char c, bool first) {
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  // A colon at index 0 means an empty scheme. Each scheme character is then checked, and the first
  // must be a letter, so "1http:" is treated as relative.
  bool has_scheme = colon != std::string::npos && colon > 0;
  for (std::size_t i = 0; has_scheme && i < colon; ++i) has_scheme = scheme_char(url[i], i == 0);
  if (!has_scheme) return Error{ErrorKind::builder, "", "relative URL without a base"};
  std::string_view scheme(url.data(), colon);
  if (!iequals(scheme, "http") && !iequals(scheme, "https"))
    return Error{ErrorKind::builder, url, "URL scheme is not allowed"};
  std::string_view rest(url);
  rest.remove_prefix(colon + 1);
  if (rest.substr(0, 2) != "//") return Error{ErrorKind::builder, "", "empty host"};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // A bracketed host keeps its "]", so the colons inside an IPv6 literal are not read as a port.
    host = host.substr(0, host.find(']') + 1);
  } else if (auto c = host.find(':'); c != std::string_view::npos) {
    host = host.substr(0, c);
  }
  if (host.empty()) return Error{ErrorKind::builder, "", "empty host"};
  return std::nullopt;
}

bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool method_ok(std::string_view method) { return header_name_ok(method); }

}  // namespace net::detail
