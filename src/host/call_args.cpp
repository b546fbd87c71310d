#include "host/call_args.hpp"

#include "platform/utf8.hpp"

#include <cstring>
#include <optional>
#include <string>

namespace host {

namespace {

using nlohmann::json;

struct Scanner {
  std::string_view s;
  std::size_t i = 0;

  void skip_space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool eat(char c) {
    skip_space();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex(s[at + k]);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(h);
  }
  return v;
}

// A JSON string at the scanner (on its opening quote); none when anything is not plainly valid.
std::optional<std::string> scan_string(Scanner& sc) {
  const std::string_view s = sc.s;
  if (sc.i >= s.size() || s[sc.i] != '"') return std::nullopt;
  std::size_t i = sc.i + 1;
  std::string out;
  for (;;) {
    const std::size_t run = i;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++i;
        continue;
      }
      const std::size_t n =
          platform::utf8_sequence(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
      if (n == 0) return std::nullopt;
      i += n;
    }
    out.append(s.data() + run, i - run);
    if (i >= s.size()) return std::nullopt;
    const char c = s[i];
    if (c == '"') {
      sc.i = i + 1;
      return out;
    }
    if (c != '\\' || i + 1 >= s.size()) return std::nullopt;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto cp = hex4(s, i);
        if (!cp) return std::nullopt;
        i += 4;
        if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
          auto low = hex4(s, i + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          i += 6;
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        platform::append_utf8(out, *cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
}

// The end of a non-text value starting at the scanner: brackets balanced, texts skipped.
std::optional<std::size_t> value_end(const Scanner& sc) {
  const std::string_view s = sc.s;
  std::size_t i = sc.i;
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
      if (i >= s.size()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return depth == 0 ? std::optional<std::size_t>(i) : std::nullopt;
}

std::optional<json> scan_object(std::string_view body) {
  Scanner sc{body};
  if (!sc.eat('{')) return std::nullopt;
  json out = json::object();
  if (sc.eat('}')) {
    sc.skip_space();
    return sc.i == body.size() ? std::optional<json>(std::move(out)) : std::nullopt;
  }
  for (;;) {
    sc.skip_space();
    auto key = scan_string(sc);
    if (!key || !sc.eat(':')) return std::nullopt;
    sc.skip_space();
    if (sc.i < body.size() && body[sc.i] == '"') {
      auto text = scan_string(sc);
      if (!text) return std::nullopt;
      out[*key] = std::move(*text);
    } else {
      auto end = value_end(sc);
      if (!end || *end == sc.i) return std::nullopt;
      out[*key] = json::parse(body.substr(sc.i, *end - sc.i));
      sc.i = *end;
    }
    if (sc.eat(',')) continue;
    if (!sc.eat('}')) return std::nullopt;
    sc.skip_space();
    return sc.i == body.size() ? std::optional<json>(std::move(out)) : std::nullopt;
  }
}

}  // namespace

json parse_call_args(std::string_view body) {
  try {
    if (auto fast = scan_object(body)) return std::move(*fast);
  } catch (const json::exception&) {
    // a nested value the reader refused: the whole body gets the reader's own text below
  }
  return json::parse(body);
}

}  // namespace host
