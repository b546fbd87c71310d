#include "main/json_fields.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "host/json_text.hpp"
#include "main/peer_limits.hpp"

namespace app {

namespace {

namespace jt = host::json_text;
using json = nlohmann::json;

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

bool in_number(char c) {
  return digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Just past the closing quote of the string token that starts at `p` (its opening quote), or
// `end` when it never closes.
const char* string_end(const char* p, const char* end) {
  for (++p;;) {
    const auto* quote =
        static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (!quote) return end;
    const char* slash = quote;
    while (slash > p && slash[-1] == '\\') --slash;
    p = quote + 1;
    if ((quote - slash) % 2 == 0) return p;
  }
}

// The reader's kind of fault for a number of more than kMaxPeerNumber characters starting at
// `at`: the reader would hold it twice while it reads it, and quote it whole if it overflowed.
json::parse_error long_number_error(std::string_view text, std::size_t at) {
  nlohmann::detail::position_t position;
  position.chars_read_total = at + 1;
  const std::size_t line_start = text.rfind('\n', at);
  position.chars_read_current_line = line_start == text.npos ? at + 1 : at - line_start;
  position.lines_read = static_cast<std::size_t>(
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  return json::parse_error::create(
      101, position,
      "number longer than the limit of " + std::to_string(kMaxPeerNumber) + " characters", nullptr);
}

// The first number token outside strings longer than the limit, if any. Strings are passed over
// by their quotes alone: whatever the text's faults, only a run of number characters counts.
std::optional<json::parse_error> long_number(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; p < end;) {
    if (*p == '"') {
      p = string_end(p, end);
    } else if (*p == '-' || digit(*p)) {
      const char* start = p;
      while (p < end && in_number(*p)) ++p;
      if (static_cast<std::size_t>(p - start) > kMaxPeerNumber)
        return long_number_error(text, static_cast<std::size_t>(start - begin));
    } else {
      ++p;
    }
  }
  return std::nullopt;
}

// The decoded text of the valid string token [p, end of token), written from `w` on.
const char* decode_into(const char* p, const char* end, char*& w) {
  return jt::decode_string(p, end, w, nullptr);
}

// The decoded text of the valid string token that starts at `p`; `after` is set past it.
std::string decoded(const char* p, const char* end, const char*& after) {
  const char* token_end = string_end(p, end);
  std::string out(static_cast<std::size_t>(token_end - p), '\0');
  char* w = out.data();
  after = decode_into(p, token_end, w);
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

// A valid number token as the reader reads it.
json number_value(std::string_view token) {
  if (token.size() <= 19 && std::all_of(token.begin(), token.end(), digit)) {
    std::uint64_t n = 0;
    std::from_chars(token.data(), token.data() + token.size(), n);
    return n;
  }
  return json::parse(token);
}

const char* number_end(const char* p, const char* end) {
  while (p < end && in_number(*p)) ++p;
  return p;
}

// The reader's events of a text the strict scanner took whole.
bool walk(std::string_view text, nlohmann::json_sax<json>& events) {
  const char* const end = text.data() + text.size();
  const char* p = jt::skip_bom(text.data(), end);
  enum class Next { value, key, after };
  Next next = Next::value;
  std::vector<char> open;  // '{' or '[' for each container not yet closed
  for (;;) {
    p = jt::skip_space(p, end);
    if (next == Next::after) {
      if (open.empty()) return true;
      if (*p == ',') {
        ++p;
        next = open.back() == '{' ? Next::key : Next::value;
        continue;
      }
      ++p;
      const bool object = open.back() == '{';
      open.pop_back();
      if (!(object ? events.end_object() : events.end_array())) return false;
      continue;
    }
    if (next == Next::key) {
      std::string key = decoded(p, end, p);
      if (!events.key(key)) return false;
      p = jt::skip_space(p, end) + 1;  // the colon
      next = Next::value;
      continue;
    }
    bool going = true;
    switch (*p) {
      case '{':
      case '[': {
        const char c = *p;
        going = c == '{' ? events.start_object(static_cast<std::size_t>(-1))
                         : events.start_array(static_cast<std::size_t>(-1));
        p = jt::skip_space(p + 1, end);
        if (going && *p == (c == '{' ? '}' : ']')) {
          ++p;
          going = c == '{' ? events.end_object() : events.end_array();
          next = Next::after;
        } else {
          open.push_back(c);
          next = c == '{' ? Next::key : Next::value;
        }
        if (!going) return false;
        continue;
      }
      case '"': {
        std::string value = decoded(p, end, p);
        going = events.string(value);
        break;
      }
      case 't':
        going = events.boolean(true);
        p += 4;
        break;
      case 'f':
        going = events.boolean(false);
        p += 5;
        break;
      case 'n':
        going = events.null();
        p += 4;
        break;
      default: {
        const char* start = p;
        p = number_end(p, end);
        const std::string_view token(start, static_cast<std::size_t>(p - start));
        const json n = number_value(token);
        going = n.is_number_unsigned()  ? events.number_unsigned(n.get<std::uint64_t>())
                : n.is_number_integer() ? events.number_integer(n.get<std::int64_t>())
                                        : events.number_float(n.get<double>(), std::string(token));
        break;
      }
    }
    if (!going) return false;
    next = Next::after;
  }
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
  if (auto fault = long_number(text)) return platform::failure(jt::description(*fault));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Also a number past what a double holds, which is no parse error to the reader.
    return platform::failure(jt::description(e));
  }
}

bool read_json_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& events) {
  if (auto fault = long_number(text)) {
    events.parse_error(fault->byte, "", *fault);
    return false;
  }
  if (jt::is_json(text)) return walk(text, events);
  return nlohmann::json::sax_parse(text, &events);
}

namespace {

// Builds only the kept members of the outermost object while the reader walks the text.
class MemberFilter {
 public:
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
      keeping_ = std::find(keep_.begin(), keep_.end(), k) != keep_.end();
      if (keeping_) key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = jt::description(e);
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

// The value tokens of the outermost object's last members named in `keep`, by the names'
// order, when the strict scanner takes the text as one object; none otherwise.
struct Token {
  const char* begin;
  const char* end;
};
// The end of the one value that starts at `p`, white space after it left out; nullptr when none
// does.
const char* value_end(const char* p, const char* end) {
  const char* after = jt::skip_value(p, end);
  if (!after) return nullptr;
  while (after > p &&
         (after[-1] == ' ' || after[-1] == '\t' || after[-1] == '\n' || after[-1] == '\r'))
    --after;
  return after;
}

std::optional<std::vector<std::optional<Token>>> kept_tokens(std::string_view text, Members keep) {
  const char* const end = text.data() + text.size();
  const char* p = jt::skip_space(jt::skip_bom(text.data(), end), end);
  if (p == end || *p != '{') return std::nullopt;
  std::size_t longest = 0;
  for (std::string_view name : keep) longest = std::max(longest, name.size());
  std::vector<std::optional<Token>> found(keep.size());
  p = jt::skip_space(p + 1, end);
  if (p < end && *p == '}')
    return jt::skip_space(p + 1, end) == end ? std::optional(found) : std::nullopt;
  for (;;) {
    if (p == end || *p != '"') return std::nullopt;
    const char* key_end = value_end(p, end);
    if (!key_end) return std::nullopt;
    // A name is at most six bytes of its key a byte (an escape); longer keys name none of them.
    std::optional<std::size_t> which;
    if (static_cast<std::size_t>(key_end - p) <= 6 * longest + 2) {
      const char* after = nullptr;
      const std::string key = decoded(p, key_end, after);
      const auto it = std::find(keep.begin(), keep.end(), key);
      if (it != keep.end()) which = static_cast<std::size_t>(it - keep.begin());
    }
    p = jt::skip_space(key_end, end);
    if (p == end || *p != ':') return std::nullopt;
    p = jt::skip_space(p + 1, end);
    const char* after = value_end(p, end);
    if (!after) return std::nullopt;
    if (which) found[*which] = Token{p, after};
    p = jt::skip_space(after, end);
    if (p == end) return std::nullopt;
    if (*p == '}') return jt::skip_space(p + 1, end) == end ? std::optional(found) : std::nullopt;
    if (*p != ',') return std::nullopt;
    p = jt::skip_space(p + 1, end);
  }
}

// A scalar value token as the reader builds it; a structured one as null.
json token_value(Token t) {
  switch (*t.begin) {
    case '"': {
      const char* after = nullptr;
      return decoded(t.begin, t.end, after);
    }
    case 't':
      return true;
    case 'f':
      return false;
    case 'n':
    case '{':
    case '[':
      return nullptr;
    default:
      return number_value(std::string_view(t.begin, static_cast<std::size_t>(t.end - t.begin)));
  }
}

// The member as the plain reading leaves it, moved out.
platform::Result<json> take_member(platform::Result<json> parsed, std::string_view key,
                                   std::string& taken) {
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
  if (auto fault = long_number(text)) return platform::failure(jt::description(*fault));
  MemberFilter filter(keep);
  nlohmann::json::sax_parse(text, &filter);
  return std::move(filter).result();
}

platform::Result<nlohmann::json> parse_json_taking(std::string&& text, std::string_view key,
                                                   std::string& taken, Members keep) {
  taken.clear();
  if (auto fault = long_number(text)) return platform::failure(jt::description(*fault));
  const auto tokens = kept_tokens(text, keep);
  if (!tokens) {
    // Any other value the scanner takes has no members; a fault is described by the reader.
    if (jt::is_json(text)) return json(nullptr);
    return take_member(parse_json_members(text, keep), key, taken);
  }

  json value = json::object();
  std::optional<Token> big;
  std::size_t i = 0;
  for (std::string_view name : keep) {
    const auto& token = (*tokens)[i++];
    if (!token) continue;
    if (name == key && *token->begin == '"') {
      big = token;
      value[std::string(name)] = "";
    } else {
      value[std::string(name)] = token_value(*token);
    }
  }
  if (big) {
    // Decoded to the front of its own buffer, once the other members are out of it.
    char* w = text.data();
    decode_into(big->begin, big->end, w);
    text.resize(static_cast<std::size_t>(w - text.data()));
    if (text.size() < text.capacity() / 2) text.shrink_to_fit();
    taken = std::move(text);
  }
  return value;
}

}  // namespace app
