/*
 * Turns the stored record types into JSON objects whose keys follow the listed field order. It
 * also writes JSON strings and flow objects straight into a text buffer, for replies built without
 * a tree. `json_text_size` predicts the length that `append_json_text` writes, so a caller can
 * reserve the space first. `debug_form` prints a flow listing in the Ok/Err form.
 */
#include "main/records_json.hpp"

#include <charconv>
#include <utility>

#include "host/debug_text.hpp"
#include "host/json_text.hpp"
#include "platform/utf8.hpp"

namespace app {

using host::debug_text;

namespace {

// The record's fields as one JSON object, in the order given.
template <class Record, class... Members>
Json object_of(const Record& record, const std::pair<const char*, Members Record::*>&... fields) {
  Json j = Json::object();
  ((j[fields.first] = record.*fields.second), ...);
  return j;
}

}  // namespace

Json to_json(const db::Flow& f) {
  using R = db::Flow;
  return object_of(f, std::pair{"id", &R::id}, std::pair{"name", &R::name},
                   std::pair{"data", &R::data}, std::pair{"created_at", &R::created_at},
                   std::pair{"updated_at", &R::updated_at});
}

Json to_json(const db::Chat& c) {
  using R = db::Chat;
  return object_of(c, std::pair{"id", &R::id}, std::pair{"flow_id", &R::flow_id},
                   std::pair{"messages", &R::messages}, std::pair{"created_at", &R::created_at},
                   std::pair{"updated_at", &R::updated_at});
}

Json to_json(const db::Setting& s) {
  using R = db::Setting;
  return object_of(s, std::pair{"id", &R::id}, std::pair{"key", &R::key},
                   std::pair{"value", &R::value}, std::pair{"updated_at", &R::updated_at});
}

Json to_json(const db::Prompt& p) {
  using R = db::Prompt;
  return object_of(p, std::pair{"id", &R::id}, std::pair{"name", &R::name},
                   std::pair{"prompt", &R::prompt}, std::pair{"model_provider", &R::model_provider},
                   std::pair{"model", &R::model}, std::pair{"model_config", &R::model_config},
                   std::pair{"created_at", &R::created_at},
                   std::pair{"updated_at", &R::updated_at});
}

std::size_t json_text_size(std::string_view text) {
  std::size_t n = 2;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != '"' && c != '\\')
      ++n;
    else
      n += host::json_text::short_escape(ch) ? 2 : 6;
  }
  return n;
}

void append_json_text(std::string& out, std::string_view text) {
  // Text that is not UTF-8 goes through the JSON writer, so bad bytes are replaced exactly as
  // `to_json_text` does it; the loop below copies bytes unchanged and so needs valid UTF-8.
  if (!platform::is_utf8(text)) {
    out += to_json_text(Json(std::string(text)));  // the writer's own replacement of bad bytes
    return;
  }
  out += '"';
  // `run` is the first byte not yet copied. Plain bytes are copied in one chunk at each escape and
  // once more at the end, not one by one.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    if (const char* escaped = host::json_text::short_escape(static_cast<char>(c))) {
      out += escaped;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(text, run, std::string_view::npos);
  out += '"';
}

namespace {

void append_number(std::string& out, std::int64_t n) {
  // Any int64 fits in 24 characters; the longest is -9223372036854775808, at 20.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

}  // namespace

void append_flow_json(std::string& out, std::string_view id, std::string_view name,
                      std::string_view data, std::int64_t created_at, std::int64_t updated_at) {
  // The keys come in the same order as in `to_json(db::Flow)`, so a listing written here matches
  // one built as a tree.
  out += "{\"id\":";
  append_json_text(out, id);
  out += ",\"name\":";
  append_json_text(out, name);
  out += ",\"data\":";
  append_json_text(out, data);
  out += ",\"created_at\":";
  append_number(out, created_at);
  out += ",\"updated_at\":";
  append_number(out, updated_at);
  out += '}';
}

std::string debug_form(const db::Result<std::vector<db::Flow>>& result) {
  if (!result.ok()) return "Err(" + debug_text(result.error()) + ")";
  std::string out = "Ok([";
  bool first = true;
  for (const auto& f : result.value()) {
    // The separator goes before every element except the first.
    if (!first) out += ", ";
    first = false;
    out += "Flow { id: " + debug_text(f.id) + ", name: " + debug_text(f.name) +
           ", data: " + debug_text(f.data) + ", created_at: " + std::to_string(f.created_at) +
           ", updated_at: " + std::to_string(f.updated_at) + " }";
  }
  return out + "])";
}

}  // namespace app
