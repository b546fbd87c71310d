/*
 * Scans JSON text in one pass without building values. `skip_value` walks one value using an
 * explicit stack of open brackets rather than recursion, calling the string, number and literal
 * scanners; `scan_string` serves both skipping and in-place decoding, where it records escapes
 * whose source cannot be recovered so that `encode_back` can rebuild the original text.
 * `plain_run_end` finds the next byte that needs attention, 16 bytes at a time where SSE2 is
 * available. `is_json`, `nul_error` and `description` build on these for the check of whole texts
 * and for error reports in the reader's own form.
 */
#include "host/json_text.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host::json_text {

namespace {

// ASCII digits only; a JSON number allows no others.
bool digit(char c) { return c >= '0' && c <= '9'; }

// The first byte at or after `p` that ends a plain run inside a string: a quote, a backslash,
// a control character or a byte of a multi-byte sequence.
const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Whole 16-byte blocks only; the bytes left over go through the byte loop below.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes from 0x80 up are negative, so below 0x20 catches them too.
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(hit);
    // The lowest set bit is the first byte that hit: a mask of 0b1000 stops at p + 3.
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

// The value of one hex digit of either case, or -1.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly four hex digits before `end`: "00e9" gives 0xE9.
bool hex4(const char* p, const char* end, std::uint32_t& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex(p[i]);
    if (h < 0) return false;
    out = out << 4 | static_cast<std::uint32_t>(h);
  }
  return true;
}

// The reader turns a number into a double when it is no 64-bit integer and refuses one that
// overflows; only long numbers or ones with an exponent can.
bool finite_number(const char* start, const char* stop) {
  // Made once; parsing in the C locale keeps '.' the decimal point whatever locale the process
  // runs in.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // Copied so that `strtod_l` gets a terminated string ending at the number.
  const std::string token(start, stop);
  return std::isfinite(strtod_l(token.c_str(), nullptr, c_locale));
}

// Follows the JSON grammar: an optional minus, a lone 0 or digits not starting with 0, a fraction
// and an exponent each needing a digit. "-" and "1." give nullptr; "01" stops after the 0 and
// leaves the caller to refuse the '1'.
const char* skip_number(const char* p, const char* end) {
  const char* start = p;
  bool exponent = false;
  if (*p == '-') ++p;
  if (p == end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (digit(*p)) {
    while (p < end && digit(*p)) ++p;
  } else {
    return nullptr;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !digit(*p)) return nullptr;
    while (p < end && digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !digit(*p)) return nullptr;
    while (p < end && digit(*p)) ++p;
  }
  // A number of at most 300 characters without an exponent stays below 1e300 and so is always
  // finite; only others are parsed, and "1e400" is refused.
  if ((exponent || p - start > 300) && !finite_number(start, p)) return nullptr;
  return p;
}

// Matches the exact bytes of `word`; what follows, as in "trueX", is left for the caller to
// refuse.
const char* skip_literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word)
    return nullptr;
  return p + word.size();
}

// An escape after its backslash: the position after it, nullptr when invalid. With `w`, its
// decoded bytes are written there.
const char* escape(const char* p, const char* end, char** w) {
  if (p == end) return nullptr;
  char simple = 0;
  switch (*p) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return nullptr;
  }
  if (simple) {
    if (w) *(*w)++ = simple;
    return p + 1;
  }
  std::uint32_t unit = 0;
  if (!hex4(p + 1, end, unit)) return nullptr;
  p += 5;
  // A low surrogate may only follow a high one.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return nullptr;
  char32_t cp = unit;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    std::uint32_t low = 0;
    if (end - p < 2 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, end, low) || low < 0xDC00 ||
        low > 0xDFFF)
      return nullptr;
    p += 6;
    cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  // UTF-8 of the code point: U+00E9 is written as 0xC3 0xA9.
  if (w) {
    auto put = [w](std::uint32_t byte) { *(*w)++ = static_cast<char>(byte); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
  }
  return p;
}

// The string whose opening quote is at `p`; with kDecode its bytes are written from `w` on.
template <bool kDecode>
const char* scan_string(const char* p, const char* end, char*& w, EscapeLog* log) {
  // The start of the decoded output, from which the log's offsets count.
  char* const first = w;
  ++p;  // the opening quote
  for (;;) {
    const char* run = p;
    p = plain_run_end(p, end);
    if constexpr (kDecode) {
      // `w` may trail `p` in the same buffer, so the bytes are moved; while no escape has
      // shortened the text, `w` equals `run` and nothing is copied.
      if (w != run) std::memmove(w, run, static_cast<std::size_t>(p - run));
      w += p - run;
    }
    // A string that reaches `end` without its closing quote is invalid.
    if (p == end) return nullptr;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      const char* source = p;
      // Taken before `escape` advances `w`, so it is where the escape's decoded bytes start.
      const std::size_t at = static_cast<std::size_t>(w - first);
      const char* after = escape(p + 1, end, kDecode ? &w : nullptr);
      if (!after) return nullptr;
      if (kDecode && log && (source[1] == 'u' || source[1] == '/'))
        log->entries.push_back({at, std::string(source, after)});
      p = after;
    } else if (c < 0x20) {
      return nullptr;
    } else {
      // A sequence `utf8_sequence` rejects (answering 0) makes the whole string invalid.
      const std::size_t n = platform::utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                                    static_cast<std::size_t>(end - p));
      if (n == 0) return nullptr;
      if constexpr (kDecode) {
        std::memmove(w, p, n);
        w += n;
      }
      p += n;
    }
  }
}

// With `kDecode` false, `w` is never read or written.
const char* skip_string(const char* p, const char* end) {
  char* unused = nullptr;
  return scan_string<false>(p, end, unused, nullptr);
}

}  // namespace

// `next` says what may come: a value, an object key, or a comma or closing bracket. Trailing
// commas are refused, because after a comma only a key or value is accepted, and a close is taken
// straight after an opening bracket only.
const char* skip_value(const char* p, const char* end) {
  enum class Next { value, key, after };
  Next next = Next::value;
  std::string open;  // '[' or '{' for each container not yet closed
  for (;;) {
    p = skip_space(p, end);
    // Running out is fine only once a top-level value is complete.
    if (p == end && !(next == Next::after && open.empty())) return nullptr;
    if (next == Next::value) {
      const char c = *p;
      if (c == '{' || c == '[') {
        p = skip_space(p + 1, end);
        if (p < end && *p == (c == '{' ? '}' : ']')) {
          ++p;
          next = Next::after;
        } else {
          open.push_back(c);
          next = c == '{' ? Next::key : Next::value;
        }
        continue;
      }
      p = c == '"'                 ? skip_string(p, end)
          : c == 't'               ? skip_literal(p, end, "true")
          : c == 'f'               ? skip_literal(p, end, "false")
          : c == 'n'               ? skip_literal(p, end, "null")
          : (c == '-' || digit(c)) ? skip_number(p, end)
                                   : nullptr;
      if (!p) return nullptr;
      next = Next::after;
    } else if (next == Next::key) {
      if (*p != '"') return nullptr;
      p = skip_string(p, end);
      if (!p) return nullptr;
      p = skip_space(p, end);
      if (p == end || *p != ':') return nullptr;
      ++p;
      next = Next::value;
    } else {
      // The top-level value is done; the answer is already past the white space after it.
      if (open.empty()) return p;
      const char close = open.back() == '{' ? '}' : ']';
      if (*p == ',') {
        ++p;
        next = open.back() == '{' ? Next::key : Next::value;
      } else if (*p == close) {
        ++p;
        open.pop_back();
      } else {
        return nullptr;
      }
    }
  }
}

const char* decode_string(const char* p, const char* end, char*& w, EscapeLog* log) {
  return scan_string<true>(p, end, w, log);
}

std::string encode_back(std::string_view decoded, const EscapeLog& log) {
  std::string out;
  out.reserve(decoded.size() + 16);
  auto entry = log.entries.begin();
  for (std::size_t i = 0; i < decoded.size();) {
    if (entry != log.entries.end() && entry->at == i) {
      out += entry->source;
      // \/ decodes to one byte; \u to the bytes of one code point.
      const auto lead = static_cast<unsigned char>(decoded[i]);
      i += entry->source[1] == '/' ? 1 : lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      ++entry;
      continue;
    }
    const char c = decoded[i++];
    if (const char* escaped = short_escape(c))
      out += escaped;
    else
      out += c;
  }
  return out;
}

// Empty or all-space text is refused, since `skip_value` then needs a value at `end`.
bool is_json(std::string_view text) {
  const char* end = text.data() + text.size();
  const char* p = skip_value(skip_space(skip_bom(text.data(), end), end), end);
  return p && skip_space(p, end) == end;
}

// Expects `text` to hold a NUL. Counts like the reader: for "[1]\n" followed by NUL, the NUL is
// character 5 in total, column 1 and one line read.
nlohmann::json::parse_error nul_error(std::string_view text) {
  const std::size_t at = text.find('\0');
  nlohmann::detail::position_t position;
  position.chars_read_total = at + 1;
  const std::size_t line_start = text.rfind('\n', at);
  position.chars_read_current_line =
      line_start == std::string_view::npos ? at + 1 : at - line_start;
  for (std::size_t i = 0; i < at; ++i)
    if (text[i] == '\n') ++position.lines_read;
  return nlohmann::json::parse_error::create(101, position,
                                             "syntax error while parsing value - invalid literal; "
                                             "last read: '<U+0000>'; expected end of input",
                                             nullptr);
}

std::string description(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  // Strips the tag only when it has the reader's shape; any other text passes as is.
  if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos)
    what.remove_prefix(end + 2);
  // The reader quotes the token it stopped in, which may be the whole text.
  return platform::elide_middle(what, kDescriptionBytes);
}

}  // namespace host::json_text
