// The readings of Ollama's answers that build less than a whole tree, against the plain reading
// of the same text: the same verdict and description of a fault, and the same value. A
// generation answer with its big member taken out (the member itself when it is a string, the
// value once it is put back), also with only some members built; and a models list written as
// it is read against one mapped from the whole tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "main/json_fields.hpp"
#include "main/ollama_answers.hpp"

namespace {

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for %zu bytes: %.*s\n", what, text.size(), int(text.size()),
               text.data());
  std::abort();
}

// The plain reading cut down as a filtered reading builds it.
nlohmann::json kept_of(const nlohmann::json& value, app::Members keep) {
  if (!value.is_object()) return nullptr;
  nlohmann::json kept = nlohmann::json::object();
  for (std::string_view name : keep) {
    auto it = value.find(std::string(name));
    if (it != value.end()) kept[it.key()] = it->is_structured() ? nullptr : *it;
  }
  return kept;
}

// The models list as the whole tree maps it.
std::string models_of(const nlohmann::json& value) {
  auto models = value.is_object() ? value.find("models") : value.end();
  if (models == value.end() || !models->is_array()) return "Invalid response format";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : *models) {
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["name"] = app::text_field(entry, "name");
    m["modified_at"] = app::u64_field(entry, "modified_at");
    m["size"] = app::u64_field(entry, "size");
    list.push_back(std::move(m));
  }
  return list.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto plain = app::parse_json(text);
  std::string taken = "left over";
  auto read = app::parse_json_taking(std::string(text), "response", taken);
  std::string kept_taken = "left over";
  const app::Members keep = {"response", "error", "eval_count", "model"};
  auto kept = app::parse_json_taking(std::string(text), "response", kept_taken, keep);
  const auto models = app::models_reply(text);
  if (plain.ok() != read.ok() || plain.ok() != kept.ok()) fail("verdicts differ", text);
  if (!plain) {
    if (plain.error() != read.error() || plain.error() != kept.error() || models.ok() ||
        plain.error() != models.error())
      fail("descriptions differ", text);
    return 0;
  }
  const std::string want_models = models_of(*plain);
  if ((models ? *models : models.error()) != want_models) fail("models lists differ", text);
  nlohmann::json kept_value = *kept;
  if (kept_value.is_object() && kept_value.contains("response") && kept_value["response"] == "")
    kept_value["response"] = kept_taken;
  if (kept_value != kept_of(*plain, keep)) fail("kept members differ", text);
  nlohmann::json value = *read;
  const nlohmann::json& want = *plain;
  auto member = want.is_object() ? want.find("response") : want.end();
  if (member != want.end() && member->is_string()) {
    if (taken != member->get<std::string>()) fail("taken text differs", text);
    if (value["response"] != "") fail("member not emptied", text);
    value["response"] = taken;
  } else if (!taken.empty()) {
    fail("text taken from no text member", text);
  }
  if (value != want) fail("values differ", text);
  return 0;
}
