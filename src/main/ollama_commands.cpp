#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "main/commands.hpp"
#include "main/json_fields.hpp"
#include "main/list_answers.hpp"
#include "main/peer_limits.hpp"
#include "main/records_json.hpp"
#include "net/http.hpp"
#include "platform/console.hpp"
#include "platform/result.hpp"
#include "platform/sizes.hpp"
#include "platform/utf8.hpp"

namespace app {

namespace {

net::Request ollama_request(const std::string& address, const char* path, std::size_t limit) {
  const PeerLimits limits = peer_limits();
  net::Request r;
  r.url = address + path;
  r.headers = {{"Accept", "*/*"}};
  r.proxy = net::ProxyUse::none;
  r.max_body = limit;
  r.answer_timeout_ms = limits.silent_server_ms;
  r.stall_timeout_ms = limits.stalled_body_ms;
  return r;
}

// A check or a list is over in moments; one still going after the whole bound ends as one whose
// server never answered.
net::Request quick_request(const std::string& address, const char* path, std::size_t limit) {
  net::Request r = ollama_request(address, path, limit);
  r.total_timeout_ms = peer_limits().slow_server_ms;
  return r;
}

Outcome models_from(net::Result& result) {
  auto list = models_reply(net::body_text(std::move(*result.response)));
  if (!list) return Outcome::fail(list.error());
  return Outcome::written(std::move(*list));
}

// The answer can be the size of a book: its text is decoded in the body's own buffer, only the
// members the reply holds are built (a `context` of millions of numbers is walked past), and
// the text moves into the reply without another copy of it in between.
Outcome generation_from(net::Result& result) {
  // The limit holds for the text too: a byte that does not decode is three in it.
  const std::size_t limit = peer_limits().answer;
  const std::string url = result.response->url;
  std::optional<std::string> body = net::body_text(std::move(*result.response), limit);
  if (!body)
    return Outcome::fail(net::Error{net::ErrorKind::body, url,
                                    "the response body is larger than the limit of " +
                                        platform::size_text(limit) + " once decoded"}
                             .describe());
  std::string text;
  platform::Result<nlohmann::json> parsed =
      parse_json_taking(std::move(*body), "response", text,
                        Members{"response", "error", "total_duration", "load_duration",
                                "prompt_eval_count", "eval_count", "model"});
  if (!parsed) return Outcome::fail(parsed.error());
  nlohmann::json& answer = *parsed;
  if (answer.is_object()) {
    auto error = answer.find("error");
    // The server's own words, as much of them as a person reads in a failure.
    if (error != answer.end() && error->is_string())
      return Outcome::fail(
          platform::elide_middle(error->get_ref<const std::string&>(), kPeerQuote));
  }
  Json details = Json::object();
  details["total_duration"] = f64_field(answer, "total_duration");
  details["load_duration"] = f64_field(answer, "load_duration");
  details["prompt_eval_count"] = u64_field(answer, "prompt_eval_count");
  details["eval_count"] = u64_field(answer, "eval_count");
  details["model"] = text_field(answer, "model");
  answer = nullptr;
  if (details["model"].get_ref<const std::string&>().size() > kMaxPeerName)
    return Outcome::fail("the model name in the answer is longer than " +
                         std::to_string(kMaxPeerName) + " bytes");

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

void run_check_ollama(Frame& f) {
  auto address = f.text("address");
  if (f.refused()) return;
  net::Request request = quick_request(*address, "/api/version", 0);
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
  net::send(quick_request(*address, "/api/tags", peer_limits().model_list),
            [reply = f.detach()](net::Result result) {
              if (!result.ok()) {
                std::string description = result.error->describe();
                if (!result.response)
                  platform::out_line("Ollama list models error: " + description);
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
  net::Request request = ollama_request(*address, "/api/generate", peer_limits().answer);
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // With `stream` false nothing comes until the whole answer is ready, which may take long.
  request.answer_timeout_ms = 0;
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
