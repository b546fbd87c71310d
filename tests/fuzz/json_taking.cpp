// The readings of answers that build less than a whole tree, against the plain reading of the
// same text: the same verdict and description of a fault, and the same value. A generation
// answer with its big member taken out of its own buffer (the value once it is put back) and only
// some members built; and a models list and search hits written as they are read against those
// mapped from the whole tree, with a small limit on their entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "main/json_fields.hpp"
#include "main/list_answers.hpp"
#include "main/peer_limits.hpp"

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

constexpr std::size_t kEntries = 3;

// The models list as the whole tree maps it.
std::string models_of(const nlohmann::json& value) {
  auto models = value.is_object() ? value.find("models") : value.end();
  if (models == value.end() || !models->is_array()) return "Invalid response format";
  if (models->size() > kEntries) return "the models list holds more than 3 models";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : *models) {
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["name"] = app::text_field(entry, "name");
    if (m["name"].get_ref<const std::string&>().size() > app::kMaxPeerName)
      return "a model name in the list is longer than 1024 bytes";
    m["modified_at"] = app::u64_field(entry, "modified_at");
    m["size"] = app::u64_field(entry, "size");
    list.push_back(std::move(m));
  }
  return list.dump();
}

// The search hits as the whole tree maps them.
std::string hits_of(const nlohmann::json& value) {
  auto results = value.is_object() ? value.find("results") : value.end();
  if (results == value.end() || !results->is_array()) return "Invalid response format";
  if (results->size() > kEntries) return "the answer holds more than 3 results";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& hit : *results) {
    nlohmann::ordered_json h = nlohmann::ordered_json::object();
    for (const char* field : {"title", "url", "snippet"}) h[field] = app::text_field(hit, field);
    list.push_back(std::move(h));
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["results"] = std::move(list);
  return reply.dump();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  app::PeerLimits limits;
  limits.list_entries = kEntries;
  app::set_peer_limits(limits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto plain = app::parse_json(text);
  std::string kept_taken = "left over";
  const app::Members keep = {"response", "error", "eval_count", "model"};
  auto kept = app::parse_json_taking(std::string(text), "response", kept_taken, keep);
  const auto models = app::models_reply(text);
  const auto hits = app::search_reply(text);
  if (plain.ok() != kept.ok()) fail("verdicts differ", text);
  if (!plain) {
    if (plain.error() != kept.error() || models.ok() || plain.error() != models.error() ||
        hits.ok() || hits.error() != "error decoding response body: " + plain.error())
      fail("descriptions differ", text);
    return 0;
  }
  if ((models ? *models : models.error()) != models_of(*plain)) fail("models lists differ", text);
  if ((hits ? *hits : hits.error()) != hits_of(*plain)) fail("search hits differ", text);
  nlohmann::json kept_value = *kept;
  const nlohmann::json& want = *plain;
  auto member = want.is_object() ? want.find("response") : want.end();
  if (member != want.end() && member->is_string()) {
    if (kept_taken != member->get<std::string>()) fail("taken text differs", text);
    if (kept_value["response"] != "") fail("member not emptied", text);
    kept_value["response"] = kept_taken;
  } else if (!kept_taken.empty()) {
    fail("text taken from no text member", text);
  }
  if (kept_value != kept_of(want, keep)) fail("kept members differ", text);
  return 0;
}
