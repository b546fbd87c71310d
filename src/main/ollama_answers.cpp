#include "main/ollama_answers.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/json_text.hpp"
#include "main/records_json.hpp"

namespace app {

namespace {

constexpr const char* kInvalidFormat = "Invalid response format";

// Writes the reply while the reader walks the answer, one element at a time, so a list costs its
// reply and no tree of what it holds. The last `models` member of the outermost object is the
// one read, as a whole reading keeps it.
class ModelsReply {
 public:
  using json = nlohmann::json;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(v); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool string(json::string_t& v) {
    if (in_entry_ && depth_ == 3 && field_ == Field::name) {
      entry_.name = std::move(v);
      field_ = Field::other;
      return true;
    }
    return scalar();
  }
  bool binary(json::binary_t&) { return scalar(); }
  bool key(json::string_t& k) {
    if (depth_ == 1) {
      at_models_ = k == "models";
      if (at_models_) {
        list_.clear();
        have_list_ = false;
      }
    } else if (in_entry_ && depth_ == 3) {
      field_ = k == "name"          ? Field::name
               : k == "modified_at" ? Field::modified_at
               : k == "size"        ? Field::size
                                    : Field::other;
    }
    return true;
  }
  bool start_object(std::size_t) {
    const bool entry = in_list_ && depth_ == 2;
    open(entry);
    if (entry) {
      entry_ = Entry{};
      in_entry_ = true;
    }
    return true;
  }
  bool start_array(std::size_t) {
    const bool list = depth_ == 1 && at_models_;
    open(false);
    if (list) {
      in_list_ = true;
      list_ = "[";
    }
    return true;
  }
  bool end_object() {
    --depth_;
    if (in_entry_ && depth_ == 2) {
      add(entry_);
      in_entry_ = false;
    }
    return true;
  }
  bool end_array() {
    --depth_;
    if (in_list_ && depth_ == 1) {
      list_ += ']';
      in_list_ = false;
      have_list_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = host::json_text::description(e);
    return false;
  }

  // The reply: the list, or why there is none.
  platform::Result<std::string> result() && {
    if (error_) return platform::failure(std::move(*error_));
    if (!have_list_) return platform::failure(kInvalidFormat);
    return std::move(list_);
  }

 private:
  enum class Field { other, name, modified_at, size };
  struct Entry {
    std::string name;
    std::uint64_t modified_at = 0, size = 0;
  };

  // A value ends the member it belongs to. Inside an entry it sets the field it names, where one
  // of the wrong kind gives the neutral value (the last of a name counts); an element of the
  // list that is no object is an entry of neutral fields.
  bool scalar(std::optional<std::uint64_t> number = std::nullopt) {
    if (depth_ == 1) at_models_ = false;
    if (in_list_ && depth_ == 2) add(Entry{});
    if (in_entry_ && depth_ == 3) set_field(number);
    return true;
  }
  // A structured value is a value too; only an object in the list is an entry with fields.
  void open(bool entry) {
    if (!entry) scalar();
    if (depth_ == 1) at_models_ = false;
    ++depth_;
  }
  void set_field(std::optional<std::uint64_t> number) {
    if (field_ == Field::name) entry_.name.clear();
    if (field_ == Field::modified_at) entry_.modified_at = number.value_or(0);
    if (field_ == Field::size) entry_.size = number.value_or(0);
    field_ = Field::other;
  }
  void add(const Entry& e) {
    if (list_.size() > 1) list_ += ',';
    list_ += "{\"name\":";
    append_json_text(list_, e.name);
    list_ += ",\"modified_at\":";
    list_ += std::to_string(e.modified_at);
    list_ += ",\"size\":";
    list_ += std::to_string(e.size);
    list_ += '}';
  }

  std::size_t depth_ = 0;
  bool at_models_ = false;  // the outermost object's member being read is `models`
  bool in_list_ = false;    // inside that member, an array
  bool have_list_ = false;  // the last `models` so far is an array, written whole
  bool in_entry_ = false;   // inside an object element of that array
  Field field_ = Field::other;
  Entry entry_;
  std::string list_;
  std::optional<std::string> error_;
};

}  // namespace

platform::Result<std::string> models_reply(std::string_view answer) {
  ModelsReply reply;
  nlohmann::json::sax_parse(answer, &reply);
  return std::move(reply).result();
}

}  // namespace app
