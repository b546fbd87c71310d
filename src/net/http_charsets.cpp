/*
 * Converts a response body to UTF-8 text. names_latin1 reads the charset parameter of
 * Content-Type: a latin1-family label sends the body through windows1252, and anything else is
 * read as UTF-8, where utf8_lossy turns invalid bytes into U+FFFD. The bounded overload gives none
 * once the output passes `most`, and moves out a body that is already valid UTF-8 unchanged.
 */
#include <algorithm>
#include <cstdint>
#include <optional>

#include "net/http.hpp"
#include "net/http_checks.hpp"
#include "platform/utf8.hpp"

namespace net {

namespace {

using detail::iequals;
using detail::trim;

// The single-byte charsets that a Content-Type commonly names; all read as windows-1252, as
// browsers do.
bool is_latin1_label(std::string_view label) {
  for (std::string_view l :
       {"iso-8859-1", "latin1", "l1", "iso8859-1", "iso_8859-1", "windows-1252", "cp1252",
        "us-ascii", "ascii", "cp819", "ibm819", "x-cp1252"})
    if (iequals(label, l)) return true;
  return false;
}

// Room for a text of the input's size; one step adds at most four bytes, so a text stopped just
// past `most` has never grown its buffer.
void reserve(std::string& out, std::size_t size, std::size_t most) {
  // With no bound the input size is reserved; otherwise the smaller of size and most, plus four:
  // size 10, most 6 reserves 10.
  out.reserve(std::min(size, most) + (most == SIZE_MAX ? 0 : 4));
}

// Both conversions stop once the text has grown past `most` bytes, giving none.
std::optional<std::string> utf8_lossy(std::string_view in, std::size_t most = SIZE_MAX) {
  std::string out;
  reserve(out, in.size(), most);
  std::size_t i = 0;
  const char* replacement = "\xef\xbf\xbd";
  while (i < in.size()) {
    if (out.size() > most) return std::nullopt;
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // lo and hi bound only the first continuation byte: E0 needs A0..BF against overlong forms, ED
    // stops at 9F to exclude surrogates, F0 starts at 90 and F4 stops at 8F to stay within
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      cp = c & 0x0f;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < in.size(); ++j) {
      auto b = static_cast<unsigned char>(in[i + j]);
      if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xbf)) break;
      cp = (cp << 6) | (b & 0x3f);
    }
    // j reaches need+1 only when every continuation byte was valid: for E2 82 AC, cp goes 0x02,
    // 0x82, 0x20AC.
    if (j == need + 1) {
      platform::append_utf8(out, cp);
      i += j;
    } else {
      // A broken sequence becomes one replacement for the bytes that started it.
      out += replacement;
      // Only the bytes before the break are skipped, so the offending byte is read again as a new
      // start: E2 41 gives U+FFFD then "A".
      i += j;
    }
  }
  if (out.size() > most) return std::nullopt;
  return out;
}

std::optional<std::string> windows1252(std::string_view in, std::size_t most = SIZE_MAX) {
  static constexpr char32_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  reserve(out, in.size(), most);
  for (unsigned char c : in) {
    if (out.size() > most) return std::nullopt;
    // Bytes 0x80..0x9F map through the table; every other byte is its own code point.
    platform::append_utf8(out, c >= 0x80 && c < 0xa0 ? high[c - 0x80] : char32_t(c));
  }
  if (out.size() > most) return std::nullopt;
  return out;
}

}  // namespace

namespace {

bool names_latin1(const Response& response) {
  if (auto type = response.header("content-type")) {
    std::string_view t = *type;
    std::size_t at = 0;
    while ((at = t.find(';', at)) != std::string_view::npos) {
      // With no later ';', find gives npos and the length wraps to a huge value, which substr
      // clamps to the rest of the header.
      std::string_view param = trim(t.substr(at + 1, t.find(';', at + 1) - at - 1));
      ++at;
      // Requiring more than 8 characters skips an empty "charset=".
      if (param.size() > 8 && iequals(param.substr(0, 8), "charset=")) {
        std::string_view label = param.substr(8);
        if (label.size() >= 2 && label.front() == '"' && label.back() == '"')
          label = label.substr(1, label.size() - 2);
        // The first charset parameter decides; any later one is not looked at.
        return is_latin1_label(label);
      }
    }
  }
  return false;
}

}  // namespace

std::string body_text(const Response& response) {
  // With no bound the conversions never stop early, so the optional is always set.
  if (names_latin1(response)) return *windows1252(response.body);
  return *utf8_lossy(response.body);
}

std::string body_text(Response&& response) { return *body_text(std::move(response), SIZE_MAX); }

std::optional<std::string> body_text(Response&& response, std::size_t most) {
  if (names_latin1(response)) return windows1252(response.body, most);
  // Valid UTF-8 needs no change, so the body is moved out whole when it fits within most.
  if (platform::is_utf8(response.body)) {
    if (response.body.size() > most) return std::nullopt;
    return std::move(response.body);
  }
  return utf8_lossy(response.body, most);
}

}  // namespace net
