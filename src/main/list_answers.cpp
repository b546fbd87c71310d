#include "main/list_answers.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/json_text.hpp"
#include "main/json_fields.hpp"
#include "main/peer_limits.hpp"
#include "main/records_json.hpp"
#include "net/http.hpp"

namespace app {

namespace {

constexpr const char* kInvalidFormat = "Invalid response format";

// What a list's records hold: up to three fields, each a text (a JSON string, else "") or a
// count (a non-negative integer, else 0).
struct Shape {
  enum class Kind { text, count };
  struct Field {
    std::string_view name;
    Kind kind;
  };
  std::string_view member;  // of the outermost object, holding the list
  std::array<Field, 3> fields;
  std::string_view head, tail;  // around the list in the reply
  // A list past the limit fails with "<whole> holds more than <limit> <entries>".
  std::string_view whole, entries;
  std::size_t longest_first = 0;  // a first field of more bytes fails the list (0: no limit)
  std::string_view first;         // what that field is, in the failure
  // The reader's fault is given as the HTTP client's failure to decode the body.
  bool fault_as_decode = false;
};

// Writes the reply while the reader walks the answer, one element at a time. The last `member`
// of the outermost object is the one read, as a whole reading keeps it.
class EntryList final : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  EntryList(const Shape& shape, std::size_t most) : shape_(shape), most_(most) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(json::number_integer_t) override { return scalar(); }
  bool number_unsigned(json::number_unsigned_t v) override { return scalar(v); }
  bool number_float(json::number_float_t, const json::string_t&) override { return scalar(); }
  bool string(json::string_t& v) override {
    if (in_entry_ && depth_ == 3 && field_ && kind(*field_) == Shape::Kind::text) {
      entry_.texts[*field_] = std::move(v);
      field_.reset();
      return true;
    }
    return scalar();
  }
  bool binary(json::binary_t&) override { return scalar(); }
  bool key(json::string_t& k) override {
    if (depth_ == 1) {
      at_member_ = k == shape_.member;
      if (at_member_) {
        list_.clear();
        have_list_ = false;
        count_ = 0;
        too_long_ = false;
      }
    } else if (in_entry_ && depth_ == 3) {
      field_.reset();
      for (std::size_t i = 0; i < shape_.fields.size(); ++i)
        if (!shape_.fields[i].name.empty() && k == shape_.fields[i].name) field_ = i;
    }
    return true;
  }
  bool start_object(std::size_t) override {
    const bool entry = in_list_ && depth_ == 2;
    open(entry);
    if (entry) {
      entry_ = Entry{};
      in_entry_ = true;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    const bool list = depth_ == 1 && at_member_;
    open(false);
    if (list) {
      in_list_ = true;
      list_ = shape_.head;
      list_ += '[';
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    if (in_entry_ && depth_ == 2) {
      add(entry_);
      in_entry_ = false;
    }
    return true;
  }
  bool end_array() override {
    --depth_;
    if (in_list_ && depth_ == 1) {
      list_ += ']';
      list_ += shape_.tail;
      in_list_ = false;
      have_list_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = host::json_text::description(e);
    return false;
  }

  // The reply: the list, or why there is none.
  platform::Result<std::string> result() && {
    if (error_)
      return platform::failure(
          shape_.fault_as_decode
              ? net::Error{net::ErrorKind::decode, "", std::move(*error_)}.describe()
              : std::move(*error_));
    if (!have_list_) return platform::failure(kInvalidFormat);
    if (count_ > most_)
      return platform::failure(std::string(shape_.whole) + " holds more than " +
                               std::to_string(most_) + " " + std::string(shape_.entries));
    if (too_long_)
      return platform::failure(std::string(shape_.first) + " is longer than " +
                               std::to_string(shape_.longest_first) + " bytes");
    return std::move(list_);
  }

 private:
  struct Entry {
    std::array<std::string, 3> texts;
    std::array<std::uint64_t, 3> counts{};
  };

  Shape::Kind kind(std::size_t field) const { return shape_.fields[field].kind; }

  // A value ends the member it belongs to. Inside an entry it sets the field it names, where one
  // of the wrong kind gives the neutral value (the last of a name counts); an element of the
  // list that is no object is an entry of neutral fields.
  bool scalar(std::optional<std::uint64_t> number = std::nullopt) {
    if (depth_ == 1) at_member_ = false;
    if (in_list_ && depth_ == 2) add(Entry{});
    if (in_entry_ && depth_ == 3) set_field(number);
    return true;
  }
  // A structured value is a value too; only an object in the list is an entry with fields.
  void open(bool entry) {
    if (!entry) scalar();
    if (depth_ == 1) at_member_ = false;
    ++depth_;
  }
  void set_field(std::optional<std::uint64_t> number) {
    if (field_) {
      if (kind(*field_) == Shape::Kind::text)
        entry_.texts[*field_].clear();
      else
        entry_.counts[*field_] = number.value_or(0);
    }
    field_.reset();
  }
  // Past the limit the list is only counted: it fails, unless a later member replaces it.
  void add(const Entry& e) {
    if (++count_ > most_) return;
    if (shape_.longest_first && e.texts[0].size() > shape_.longest_first) too_long_ = true;
    if (count_ > 1) list_ += ',';
    char separator = '{';
    for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
      const auto& field = shape_.fields[i];
      if (field.name.empty()) continue;
      list_ += separator;
      separator = ',';
      list_ += '"';
      list_ += field.name;
      list_ += "\":";
      if (field.kind == Shape::Kind::text)
        append_json_text(list_, e.texts[i]);
      else
        list_ += std::to_string(e.counts[i]);
    }
    list_ += '}';
  }

  const Shape& shape_;
  const std::size_t most_;
  std::size_t depth_ = 0;
  bool at_member_ = false;  // the outermost object's member being read is the list's
  bool in_list_ = false;    // inside that member, an array
  bool have_list_ = false;  // the last such member so far is an array, read whole
  bool in_entry_ = false;   // inside an object element of that array
  std::size_t count_ = 0;   // elements of the list being read
  bool too_long_ = false;
  std::optional<std::size_t> field_;
  Entry entry_;
  std::string list_;
  std::optional<std::string> error_;
};

platform::Result<std::string> list_reply(std::string_view answer, const Shape& shape) {
  EntryList list(shape, peer_limits().list_entries);
  read_json_events(answer, list);
  return std::move(list).result();
}

}  // namespace

platform::Result<std::string> models_reply(std::string_view answer) {
  static const Shape shape = {
      "models",
      {{{"name", Shape::Kind::text},
        {"modified_at", Shape::Kind::count},
        {"size", Shape::Kind::count}}},
      "",
      "",
      "the models list",
      "models",
      kMaxPeerName,
      "a model name in the list",
  };
  return list_reply(answer, shape);
}

platform::Result<std::string> search_reply(std::string_view answer) {
  static const Shape shape = {
      "results",
      {{{"title", Shape::Kind::text}, {"url", Shape::Kind::text}, {"snippet", Shape::Kind::text}}},
      "{\"results\":",
      "}",
      "the answer",
      "results",
      0,
      "",
      true,
  };
  return list_reply(answer, shape);
}

}  // namespace app
