#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "main/commands.hpp"
#include "main/list_answers.hpp"
#include "main/peer_limits.hpp"
#include "net/http.hpp"

namespace app {

namespace {

constexpr const char* kSearchBase = "https://api.perplexity.ai";
// Points the command at another server (a loopback stand-in in the tests).
constexpr const char* kSearchBaseVariable = "COBALT_SEARCH_BASE_URL";

std::string search_url() {
  const char* base = std::getenv(kSearchBaseVariable);
  return std::string(base && *base ? base : kSearchBase) + "/search";
}

// Written while the answer is read, as a models list is: the reply, and no tree of the answer.
Outcome results_from(const net::Response& response) {
  auto reply = search_reply(response.body);
  if (!reply) return Outcome::fail(reply.error());
  return Outcome::written(std::move(*reply));
}

}  // namespace

void run_perplexity_search(Frame& f) {
  auto query = f.text("query");
  auto max_results = f.u32("maxResults");
  auto api_key = f.text("apiKey");
  if (f.refused()) return;

  // std::map keeps the keys sorted: max_results before query.
  nlohmann::json body = {{"max_results", *max_results}, {"query", *query}};
  net::Request request;
  request.method = "POST";
  request.url = search_url();
  request.headers = {{"Authorization", "Bearer " + *api_key}, {"Content-Type", "application/json"}};
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.proxy = net::ProxyUse::environment;
  const PeerLimits limits = peer_limits();
  request.max_body = limits.answer;
  request.answer_timeout_ms = limits.silent_server_ms;
  request.stall_timeout_ms = limits.stalled_body_ms;
  net::send(std::move(request), [reply = f.detach()](net::Result result) {
    if (result.response && (result.response->status < 200 || result.response->status > 299))
      return reply(
          Outcome::fail("Search request failed: " + net::status_text(result.response->status)));
    if (!result.ok()) return reply(Outcome::fail(result.error->describe()));
    reply(results_from(*result.response));
  });
}

}  // namespace app
