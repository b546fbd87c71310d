/*
 * Runs HTTP requests for the page in steps: `fetch` parses a client config into a `Pending` stored
 * under a fresh id, `fetch_send` moves its request to `net::send`, and the completion answers
 * status, headers and final address together with a second id for the body, which
 * `fetch_read_body` hands out once. `fetch_cancel` flags a pending request and cancels its
 * transfer once the transfer has an id. All ids, pending requests and unread bodies live in one
 * `State` behind one mutex, held by shared pointer so that completions still find it after the
 * service is gone.
 */
#include "host/http_service.hpp"

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http.hpp"

namespace host {

namespace {

using nlohmann::json;

// A prepared request until its transfer completes. `transfer` is 0 until the client named it.
struct Pending {
  // Moved out by `send`, so it is empty once `sent` is true.
  net::Request request;
  // Set under the lock by `send`, so a second `fetch_send` of the same id is refused.
  bool sent = false;
  // Set by `cancel` at any step: before `send` it makes `send` refuse, and between `net::send` and
  // the storing of `transfer` it makes `send` cancel right after.
  bool cancelled = false;
  net::TransferId transfer = 0;
};

// Shared with the completions, which may run after the service is gone.
struct State {
  // Guards every field, since `complete` runs on the HTTP client's thread while commands run
  // elsewhere.
  std::mutex mutex;
  // One counter for request ids and body ids alike, so the two never collide: a `fetch` answered 1
  // has its body under 2 and the next `fetch` gets 3.
  std::uint64_t next_rid = 1;
  // From `fetch` until the transfer completes, or until `send` finds the request cancelled before
  // it went out.
  std::map<std::uint64_t, std::shared_ptr<Pending>> requests;
  // Kept until `read_body` takes them; a body nobody reads stays here.
  std::map<std::uint64_t, std::string> bodies;
};

// Headers as an array of [name, value] arrays, keeping their order and any repeated names.
json pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  json out = json::array();
  for (const auto& [k, v] : list) out.push_back({k, v});
  return out;
}

// Erases the pending entry first, so a later `fetch_cancel` finds nothing to flag. Errors are
// answered after unlocking; a cancelled transfer gives the same text as a refused send.
void complete(State& state, std::uint64_t rid, const ResponderPtr& responder, net::Result result) {
  std::unique_lock lock(state.mutex);
  state.requests.erase(rid);
  if (result.error) {
    lock.unlock();
    if (result.error->kind == net::ErrorKind::cancelled)
      return responder->reject("Request cancelled");
    return responder->reject(result.error->describe());
  }
  net::Response& response = *result.response;
  // Taken under the same lock as the other ids, so it cannot repeat one handed out by `fetch`.
  const auto body_rid = state.next_rid++;
  json reply = {{"status", response.status},
                {"statusText", std::string(net::reason_phrase(response.status))},
                {"headers", pairs(response.headers)},
                {"url", response.url},
                {"rid", body_rid}};
  // Stored before the answer goes out, so a `fetch_read_body` sent in reply to it already finds
  // the bytes.
  state.bodies[body_rid] = std::move(response.body);
  // The responder is never called while the mutex is held.
  lock.unlock();
  responder->resolve(reply.dump());
}

class HttpService final : public Service {
 public:
  std::string_view name() const override { return "http"; }

  // Answers false only for a command this service does not know; each known command answers its
  // responder itself.
  bool handle(std::string_view command, Invocation& call) override {
    if (command == "fetch")
      fetch(call);
    else if (command == "fetch_send")
      send(call);
    else if (command == "fetch_read_body")
      read_body(call);
    else if (command == "fetch_cancel")
      cancel(call);
    else
      return false;
    return true;
  }

 private:
  // On a missing `rid`, or one that is not an unsigned integer (negative, fractional, text), the
  // call is rejected here and callers just return.
  std::optional<std::uint64_t> rid_of(std::string_view command, Invocation& call) {
    auto it = call.args.find("rid");
    if (it == call.args.end()) {
      call.responder->reject(missing_arg(command, "rid"));
      return std::nullopt;
    }
    if (!it->is_number_unsigned()) {
      call.responder->reject(wrong_arg(command, "rid", "u32", *it));
      return std::nullopt;
    }
    return it->get<std::uint64_t>();
  }

  // Only prepares the request; nothing goes out until `fetch_send`. The answer is the new id as a
  // bare JSON number.
  void fetch(Invocation& call) {
    auto it = call.args.find("clientConfig");
    if (it == call.args.end()) return call.responder->reject(missing_arg("fetch", "clientConfig"));
    if (!it->is_object())
      return call.responder->reject(wrong_arg("fetch", "clientConfig", "struct ClientConfig", *it));
    const json& config = *it;
    auto pending = std::make_shared<Pending>();
    net::Request& request = pending->request;
    // Compressed answers arrive undone, as they did when the service drove libcurl itself.
    request.decompress = true;
    // Every JSON type error below becomes one rejection: a missing or non-string `url`, a header
    // pair without two strings, a non-number byte in `data`.
    try {
      request.url = config.at("url").get<std::string>();
      request.method = config.value("method", std::string("GET"));
      // Upper-cased so that "post" meets the POST, PUT and PATCH test below.
      for (auto& ch : request.method)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // A `headers` that is not an array is ignored rather than refused.
      if (auto h = config.find("headers"); h != config.end() && h->is_array())
        for (const auto& pair : *h)
          request.headers.emplace_back(pair.at(0).get<std::string>(),
                                       pair.at(1).get<std::string>());
      std::string body;
      bool has_body = false;
      // `data` is either text or an array of byte numbers, each taken as an int and cast to char.
      if (auto d = config.find("data"); d != config.end() && !d->is_null()) {
        if (d->is_string())
          body = d->get<std::string>();
        else
          for (const auto& byte : *d) body.push_back(static_cast<char>(byte.get<int>()));
        // Empty `data` counts as no body, so a GET with "" carries none.
        has_body = !body.empty();
      }
      // These methods always carry a body, an empty one when none is given.
      if (has_body || request.method == "POST" || request.method == "PUT" ||
          request.method == "PATCH")
        request.body = std::move(body);
      if (auto t = config.find("connectTimeout"); t != config.end() && t->is_number())
        request.connect_timeout_ms = t->get<long>();
      // A negative `maxRedirections` is ignored, leaving the request's own default.
      if (auto r = config.find("maxRedirections"); r != config.end() && r->is_number()) {
        const long max = r->get<long>();
        if (max >= 0) request.max_redirects = max;
      }
    } catch (const json::exception& e) {
      return call.responder->reject(
          std::string("invalid args `clientConfig` for command `fetch`: ") + e.what());
    }
    if (request.url.rfind("http://", 0) != 0 && request.url.rfind("https://", 0) != 0)
      return call.responder->reject("url scheme not supported: " + request.url);
    // The id is drawn only after every check passes, so a rejected `fetch` consumes none.
    std::lock_guard lock(state_->mutex);
    const auto rid = state_->next_rid++;
    state_->requests[rid] = std::move(pending);
    call.responder->resolve(std::to_string(rid));
  }

  void send(Invocation& call) {
    const auto rid = rid_of("fetch_send", call);
    if (!rid) return;
    std::shared_ptr<Pending> pending;
    net::Request request;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->requests.find(*rid);
      // An unknown id and one already sent get the same refusal.
      if (it == state_->requests.end() || it->second->sent)
        return call.responder->reject("invalid request id");
      pending = it->second;
      // Cancelled before it went out: no completion will ever erase it, so it is erased here.
      if (pending->cancelled) {
        state_->requests.erase(it);
        return call.responder->reject("Request cancelled");
      }
      pending->sent = true;
      // Moved out under the lock so that `cancel` never sees a half-moved request.
      request = std::move(pending->request);
    }
    // Outside the lock: a request the client cannot build completes right here.
    const net::TransferId transfer =
        net::send(std::move(request),
                  [state = state_, rid = *rid, responder = call.responder](net::Result result) {
                    complete(*state, rid, responder, std::move(result));
                  });
    // Covers a `fetch_cancel` that ran between the two locked sections: it set `cancelled` but
    // read a `transfer` of 0.
    bool cancel_now = false;
    {
      std::lock_guard lock(state_->mutex);
      // The entry may already be erased by `complete`; `pending` keeps the record alive for this
      // store.
      pending->transfer = transfer;
      cancel_now = pending->cancelled;
    }
    // A cancel that came while the transfer had no id yet.
    if (cancel_now) net::cancel(transfer);
  }

  // Takes the body out, so a second read of the same id gets "invalid response id". The bytes go
  // as a JSON array of numbers: "hi" answers [104,105].
  void read_body(Invocation& call) {
    const auto rid = rid_of("fetch_read_body", call);
    if (!rid) return;
    std::string body;
    {
      std::lock_guard lock(state_->mutex);
      auto it = state_->bodies.find(*rid);
      if (it == state_->bodies.end()) return call.responder->reject("invalid response id");
      body = std::move(it->second);
      state_->bodies.erase(it);
    }
    json bytes = json::array();
    for (unsigned char c : body) bytes.push_back(c);
    call.responder->resolve(bytes.dump());
  }

  // Answers null whether or not the id is known; the flag is what `send` checks when the transfer
  // has no id yet.
  void cancel(Invocation& call) {
    const auto rid = rid_of("fetch_cancel", call);
    if (!rid) return;
    net::TransferId transfer = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (auto it = state_->requests.find(*rid); it != state_->requests.end()) {
        it->second->cancelled = true;
        transfer = it->second->transfer;
      }
    }
    net::cancel(transfer);
    call.responder->resolve("null");
  }

  // Shared with every completion lambda, which holds its own copy of the pointer.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

ServicePtr make_http_service() { return std::make_unique<HttpService>(); }

}  // namespace host
