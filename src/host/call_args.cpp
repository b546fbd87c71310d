#include "host/call_args.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/json_text.hpp"
#include "platform/utf8.hpp"

namespace host {

namespace {

using nlohmann::json;
namespace jt = json_text;

// Texts from this size on stay in the body's buffer; smaller ones get a string of their own.
constexpr std::size_t kKeepInBuffer = 4096;

// One pass over the body: checks the grammar, decodes the texts in place and builds the object.
// Texts that stay in the buffer are packed at its front, one after the other (decoding never
// outruns reading), so the first of them can take the buffer over without a copy.
//
// What the front writes over was read before and is kept aside as it goes by: the stretches
// between texts verbatim, small texts in the form they came in, and for kept texts the escapes
// that their decoded bytes do not tell. A refused body is put back from these exactly, so that
// the reader words its fault as for the body that came in (its text quotes the last tokens).
class BodyReader {
 public:
  explicit BodyReader(std::string& body)
      : body_(body), base_(body.data()), end_(body.data() + body.size()), w_(body.data()) {}

  std::optional<json> read() {
    const char* p = jt::skip_bom(base_, end_);
    p = jt::skip_space(p, end_);
    if (p == end_ || *p != '{') return std::nullopt;
    json out = json::object();
    p = jt::skip_space(p + 1, end_);
    if (p < end_ && *p == '}') return finish(std::move(out), p + 1);
    for (;;) {
      if (p == end_ || *p != '"') return std::nullopt;
      const char* key_end = jt::skip_value(p, end_);
      if (!key_end || *p != '"') return std::nullopt;
      std::string key(static_cast<std::size_t>(key_end - p), '\0');
      char* kw = key.data();
      jt::decode_string(p, key_end, kw, nullptr);  // into a string of its own: the body stays
      key.resize(static_cast<std::size_t>(kw - key.data()));
      p = jt::skip_space(key_end, end_);
      if (p == end_ || *p != ':') return std::nullopt;
      p = jt::skip_space(p + 1, end_);
      if (p == end_) return std::nullopt;
      std::erase_if(kept_, [&](const Kept& k) { return k.key == key; });
      if (*p == '"') {
        p = text_value(p, out, key);
        if (!p) return std::nullopt;
      } else {
        const char* stop = jt::skip_value(p, end_);
        if (!stop) return std::nullopt;
        out[key] = json::parse(p, stop);  // already checked, so the reader's value is the same
        p = stop;
      }
      p = jt::skip_space(p, end_);
      if (p < end_ && *p == ',') {
        p = jt::skip_space(p + 1, end_);
        continue;
      }
      if (p < end_ && *p == '}') return finish(std::move(out), p + 1);
      return std::nullopt;
    }
  }

  // The body as it came in, as far as the reader needs it to word its fault.
  std::string restored() const {
    if (pieces_.empty() && !decoding_) return body_;
    std::string out;
    out.reserve(body_.size());
    for (const auto& piece : pieces_) {
      if (piece.kept_length == 0) {
        out += piece.text;
      } else {
        out += '"';
        out +=
            jt::encode_back(std::string_view(base_ + piece.kept_at, piece.kept_length), piece.log);
        out += '"';
      }
    }
    std::size_t tail = saved_to_;
    if (decoding_) {
      const std::string back = decoded_back();
      out += '"';
      out += back;
      tail = static_cast<std::size_t>(current_ - base_) + 1 + back.size();
    }
    out.append(body_, tail, std::string::npos);
    return out;
  }

 private:
  struct Kept {
    std::string key;
    std::size_t at, length;  // of the decoded text in the buffer
  };
  struct Piece {
    std::string text;
    std::size_t kept_at = 0, kept_length = 0;  // instead of `text`: a kept text, encoded back
    jt::EscapeLog log{};
  };

  // The text decoded so far, in the form it came in: each decoded byte came from one whole
  // escape or byte, so this is also exactly how far decoding read.
  std::string decoded_back() const {
    return jt::encode_back(std::string_view(front_, static_cast<std::size_t>(w_ - front_)), log_);
  }

  const char* text_value(const char* p, json& out, const std::string& key) {
    // The stretch since the last saved byte is about to be written over.
    pieces_.push_back({std::string(static_cast<const char*>(base_ + saved_to_), p)});
    front_ = w_;
    current_ = p;
    decoding_ = true;
    log_.entries.clear();
    const char* stop = jt::decode_string(p, end_, w_, &log_);
    if (!stop) return nullptr;
    decoding_ = false;
    saved_to_ = static_cast<std::size_t>(stop - base_);
    const std::size_t length = static_cast<std::size_t>(w_ - front_);
    if (length < kKeepInBuffer) {
      pieces_.push_back({'"' + decoded_back() + '"'});
      out[key] = std::string(front_, length);
      w_ = front_;
      return stop;
    }
    pieces_.push_back(
        {std::string(), static_cast<std::size_t>(front_ - base_), length, std::move(log_)});
    out[key] = nullptr;  // filled from the buffer at the end
    kept_.push_back({key, static_cast<std::size_t>(front_ - base_), length});
    return stop;
  }

  std::optional<json> finish(json out, const char* p) {
    p = jt::skip_space(p, end_);
    if (p != end_) return std::nullopt;
    const bool take_buffer = !kept_.empty() && kept_.front().at == 0;
    for (std::size_t i = take_buffer ? 1 : 0; i < kept_.size(); ++i)
      out[kept_[i].key] = std::string(base_ + kept_[i].at, kept_[i].length);
    if (take_buffer) {
      body_.resize(kept_.front().length);  // it starts at the front: the buffer becomes the text
      out[kept_.front().key] = std::move(body_);
    }
    return out;
  }

  std::string& body_;
  char* base_;
  const char* end_;
  char* w_;                   // end of the kept texts at the buffer's front
  std::size_t saved_to_ = 0;  // the body before this offset is in `pieces_`
  std::vector<Piece> pieces_;
  std::vector<Kept> kept_;
  bool decoding_ = false;  // inside a text value, from `current_`, decoded to `front_`
  const char* current_ = nullptr;
  char* front_ = nullptr;
  jt::EscapeLog log_;
};

// The reader decides, and words the fault; it would take a NUL byte after the value as the end.
json parse_by_reader(const std::string& body) {
  json parsed = json::parse(body);
  if (std::memchr(body.data(), '\0', body.size())) throw jt::nul_error(body);
  return parsed;
}

}  // namespace

json parse_call_args(std::string body) {
  BodyReader reader(body);
  if (auto fast = reader.read()) return std::move(*fast);
  return parse_by_reader(reader.restored());
}

namespace {

// The page's argument keys are plain identifiers; anything else in the header is a fault.
bool is_name(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// Eight bytes a step through ASCII, which most of a document is.
bool is_utf8_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = platform::utf8_sequence(p + i, n - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

json read_call_args(std::string body, std::optional<std::string_view> raw_key) {
  if (!raw_key) return body.empty() ? json::object() : parse_call_args(std::move(body));
  if (!is_name(*raw_key)) throw RawArgError("the X-Raw-Arg header is not an argument name");
  const auto* line = static_cast<const char*>(std::memchr(body.data(), '\n', body.size()));
  if (!line) throw RawArgError("no line feed between the arguments and the raw argument");
  const std::size_t head = static_cast<std::size_t>(line - body.data());
  json args = parse_call_args(body.substr(0, head));
  if (!args.is_object()) return args;
  const std::string key(*raw_key);
  if (args.contains(key))
    throw RawArgError("the raw argument `" + key + "` is also among the arguments");
  body.erase(0, head + 1);
  if (!is_utf8_text(body)) throw RawArgError("the raw argument is not UTF-8");
  args[key] = std::move(body);
  return args;
}

}  // namespace host
