#include <atomic>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "main/commands.hpp"
#include "main/json_fields.hpp"
#include "main/records_json.hpp"
#include "net/http.hpp"
#include "platform/console.hpp"

namespace app {

namespace {

constexpr const char* kInvalidFormat = "Invalid response format";

std::atomic<std::size_t> g_answer_limit{kMaxOllamaAnswer};

net::Request ollama_get(const std::string& address, const char* path) {
  net::Request r;
  r.url = address + path;
  r.headers = {{"Accept", "*/*"}};
  r.proxy = net::ProxyUse::none;
  r.max_body = ollama_answer_limit();
  return r;
}

Json model_entry(const nlohmann::json& entry) {
  Json m = Json::object();
  m["name"] = text_field(entry, "name");
  m["modified_at"] = u64_field(entry, "modified_at");
  m["size"] = u64_field(entry, "size");
  return m;
}

Outcome models_from(const net::Result& result) {
  auto parsed = parse_json(net::body_text(*result.response));
  if (!parsed) return Outcome::fail(parsed.error());
  const nlohmann::json& answer = *parsed;
  if (!answer.is_object()) return Outcome::fail(kInvalidFormat);
  auto models = answer.find("models");
  if (models == answer.end() || !models->is_array()) return Outcome::fail(kInvalidFormat);
  Json list = Json::array();
  for (const auto& entry : *models) list.push_back(model_entry(entry));
  return Outcome::ok(std::move(list));
}

// The answer can be the size of a book: its body is parsed once and dropped, and the text moves
// from the parsed value into the reply's JSON without another copy of it in between.
Outcome generation_from(net::Result& result) {
  std::string text;
  platform::Result<nlohmann::json> parsed =
      parse_json_taking(net::body_text(std::move(*result.response)), "response", text);
  if (!parsed) return Outcome::fail(parsed.error());
  nlohmann::json& answer = *parsed;
  if (answer.is_object()) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string())
      return Outcome::fail(error->get<std::string>());
  }
  Json details = Json::object();
  details["total_duration"] = f64_field(answer, "total_duration");
  details["load_duration"] = f64_field(answer, "load_duration");
  details["prompt_eval_count"] = u64_field(answer, "prompt_eval_count");
  details["eval_count"] = u64_field(answer, "eval_count");
  details["model"] = text_field(answer, "model");
  answer = nullptr;

  const std::string details_json = to_json_text(details);
  std::string reply;
  reply.reserve(json_text_size(text) + details_json.size() + 32);
  reply += "{\"text\":";
  append_json_text(reply, text);
  text = std::string();
  reply += ",\"details\":";
  reply += details_json;
  reply += '}';
  return Outcome::written(std::move(reply));
}

}  // namespace

std::size_t ollama_answer_limit() { return g_answer_limit.load(std::memory_order_relaxed); }

void set_ollama_answer_limit(std::size_t bytes) {
  g_answer_limit.store(bytes, std::memory_order_relaxed);
}

void run_check_ollama(Frame& f) {
  auto address = f.text("address");
  if (f.refused()) return;
  net::Request request = ollama_get(*address, "/api/version");
  // Any answer at all means a server is there; its body is of no interest.
  request.head_only = true;
  net::send(std::move(request), [reply = f.detach()](net::Result result) {
    if (result.ok()) return reply(Outcome::ok("available"));
    platform::out_line("Ollama check error: " + result.error->describe());
    reply(Outcome::ok("unavailable"));
  });
}

void run_list_ollama_models(Frame& f) {
  auto address = f.text("address");
  if (f.refused()) return;
  net::send(ollama_get(*address, "/api/tags"), [reply = f.detach()](net::Result result) {
    if (!result.ok()) {
      std::string description = result.error->describe();
      if (!result.response) platform::out_line("Ollama list models error: " + description);
      return reply(Outcome::fail(std::move(description)));
    }
    reply(models_from(result));
  });
}

void run_generate_ollama_text(Frame& f) {
  auto address = f.text("address");
  auto model = f.text("model");
  auto prompt = f.text("prompt");
  if (f.refused()) return;

  // std::map keeps the keys sorted, which is the order the server is sent.
  nlohmann::json body = {
      {"model", *model},
      {"options", {{"temperature", 0.7}, {"top_k", 40}, {"top_p", 0.9}}},
      {"prompt", *prompt},
      {"stream", false},
  };
  net::Request request;
  request.method = "POST";
  request.url = *address + "/api/generate";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.proxy = net::ProxyUse::none;
  request.max_body = ollama_answer_limit();
  net::send(std::move(request), [reply = f.detach()](net::Result result) {
    if (!result.ok()) {
      std::string description = result.error->describe();
      if (!result.response) platform::out_line("Ollama generate error: " + description);
      return reply(Outcome::fail(std::move(description)));
    }
    reply(generation_from(result));
  });
}

}  // namespace app
