#include "main/json_fields.hpp"

#include <optional>

#include "host/json_text.hpp"
#include "platform/utf8.hpp"

namespace app {

namespace {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

constexpr auto npos = std::string_view::npos;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Just past the string token that starts at `i` (a '"'); npos when it never closes.
std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return npos;
}

// Just past the value that starts at `i`; npos when it never ends. No check: the reader judges
// the text afterwards.
std::size_t skip_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return npos;
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = skip_string(s, i);
        if (i == npos) return npos;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return npos;
  }
  while (i < s.size() && !blank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

struct Span {
  std::size_t begin, end;  // the string token, quotes included
};

// The token of the outermost object's last member `key` when that is a string. None when the
// text is no object, a key holds an escape (it might spell `key` otherwise) or the walk loses
// its way.
std::optional<Span> member_string(std::string_view s, std::string_view key) {
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < s.size() && blank(s[i])) ++i;
  };
  skip_blanks();
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  std::optional<Span> found;
  for (;;) {
    skip_blanks();
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    const std::size_t key_end = skip_string(s, i);
    if (key_end == npos) return std::nullopt;
    const std::string_view k = s.substr(i + 1, key_end - i - 2);
    if (k.find('\\') != npos) return std::nullopt;
    i = key_end;
    skip_blanks();
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    skip_blanks();
    const std::size_t value_begin = i;
    i = skip_value(s, i);
    if (i == npos) return std::nullopt;
    // The last member of a name is the one the reader keeps.
    if (k == key) {
      if (s[value_begin] == '"')
        found = Span{value_begin, i};
      else
        found.reset();
    }
    skip_blanks();
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '}') return found;
    if (s[i] != ',') return std::nullopt;
    ++i;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `i`, or -1.
long hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int d = hex_digit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Decodes the inside of a string token as the reader does, into `out` (which may be `in`'s own
// storage: the decoded text is never longer). False where the reader would refuse the token.
bool decode_string(std::string_view in, char* out, std::size_t& written) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t o = 0;
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char c = bytes[i];
    if (c < 0x20 || c == '"') return false;
    if (c >= 0x80) {
      const std::size_t n = platform::utf8_sequence(bytes + i, in.size() - i);
      if (n == 0) return false;
      for (std::size_t k = 0; k < n; ++k)
        if (out) out[o + k] = in[i + k];
      o += n;
      i += n;
      continue;
    }
    if (c != '\\') {
      if (out) out[o] = in[i];
      ++o;
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) return false;
    char plain = 0;
    switch (in[i + 1]) {
      case '"':
      case '\\':
      case '/':
        plain = in[i + 1];
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        long cp = hex4(in, i + 2);
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        i += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 1 >= in.size() || in[i] != '\\' || in[i + 1] != 'u') return false;
          const long low = hex4(in, i + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        std::string utf8;
        platform::append_utf8(utf8, static_cast<char32_t>(cp));
        for (std::size_t k = 0; k < utf8.size(); ++k)
          if (out) out[o + k] = utf8[k];
        o += utf8.size();
        continue;
      }
      default:
        return false;
    }
    if (out) out[o] = plain;
    ++o;
    i += 2;
  }
  written = o;
  return true;
}

}  // namespace

std::string text_field(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::uint64_t u64_field(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

double f64_field(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

platform::Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Also a number past what a double holds, which is no parse error to the reader.
    return platform::failure(host::json_text::description(e));
  }
}

namespace {

// Builds only the kept members of the outermost object while the reader walks the text.
class MemberFilter {
 public:
  using json = nlohmann::json;
  explicit MemberFilter(Members keep) : keep_(keep) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return scalar(v); }
  bool string(json::string_t& v) { return scalar(std::move(v)); }
  bool binary(json::binary_t&) { return scalar(nullptr); }
  bool start_object(std::size_t) {
    if (depth_ == 0) value_ = json::object();
    return open();
  }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (depth_ == 1) {
      keeping_ = false;
      for (std::string_view name : keep_)
        if (name == k) keeping_ = true;
      if (keeping_) key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = host::json_text::description(e);
    return false;
  }

  platform::Result<json> result() && {
    if (error_) return platform::failure(std::move(*error_));
    return std::move(value_);
  }

 private:
  template <class V>
  bool scalar(V&& v) {
    if (depth_ == 1 && keeping_) value_[key_] = std::forward<V>(v);
    keeping_ = false;
    return true;
  }
  bool open() {
    // A kept member of a structured kind reads as null; its inside is not built.
    if (depth_ == 1 && keeping_) value_[key_] = nullptr;
    keeping_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Members keep_;
  json value_;
  std::size_t depth_ = 0;
  bool keeping_ = false;
  std::string key_;
  std::optional<std::string> error_;
};

// The member as the plain reading leaves it, moved out.
platform::Result<nlohmann::json> take_member(platform::Result<nlohmann::json> parsed,
                                             std::string_view key, std::string& taken) {
  if (!parsed || !parsed->is_object()) return parsed;
  auto it = parsed->find(std::string(key));
  if (it != parsed->end() && it->is_string()) {
    taken = std::move(it->get_ref<std::string&>());
    *it = "";
  }
  return parsed;
}

}  // namespace

platform::Result<nlohmann::json> parse_json_members(std::string_view text, Members keep) {
  MemberFilter filter(keep);
  nlohmann::json::sax_parse(text, &filter);
  return std::move(filter).result();
}

platform::Result<nlohmann::json> parse_json_taking(std::string&& text, std::string_view key,
                                                   std::string& taken,
                                                   std::optional<Members> keep) {
  auto read = [&keep](std::string_view t) {
    return keep ? parse_json_members(t, *keep) : parse_json(t);
  };
  taken.clear();
  const auto span = member_string(text, key);
  std::size_t length = 0;
  if (!span ||
      !decode_string(std::string_view(text).substr(span->begin + 1, span->end - span->begin - 2),
                     nullptr, length))
    return take_member(read(text), key, taken);

  std::string inside = text.substr(span->begin + 1, span->end - span->begin - 2);
  std::string rest;
  rest.reserve(text.size() - inside.size());
  rest.append(text, 0, span->begin + 1);
  rest.append(text, span->end - 1, npos);
  text = std::string();
  auto parsed = read(rest);
  if (!parsed) {
    // A fault elsewhere: described where it is in the text as received.
    rest.insert(span->begin + 1, inside);
    return read(rest);
  }
  std::size_t written = 0;
  decode_string(inside, inside.data(), written);
  inside.resize(written);
  taken = std::move(inside);
  return parsed;
}

}  // namespace app
