#include "host/http_service.hpp"

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace host {

namespace {

using nlohmann::json;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long connect_timeout_ms = 0;
  long max_redirections = -1;  // -1: the client's default
  std::atomic<bool> cancelled{false};
};

struct Response {
  long status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string url;
  std::string body;
};

struct Resource {
  std::shared_ptr<Request> request;
  std::shared_ptr<Response> response;
};

std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Response*>(user)->body.append(data, size * count);
  return size * count;
}

// Keeps only the headers of the last response when redirects are followed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Response*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    r->headers.clear();
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    r->status_text = second == std::string::npos ? "" : trim(line.substr(second + 1));
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    r->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(user)->cancelled.load() ? 1 : 0;
}

// Sends one prepared request; the error text is curl's own description.
std::variant<Response, std::string> perform(Request& request) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::string("the HTTP client could not start");
  Response response;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers)
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirections == 0 ? 0L : 1L);
  if (request.max_redirections > 0) curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirections);
  if (request.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &request);
  const CURLcode code = curl_easy_perform(c);
  if (request.cancelled.load()) return std::string("Request cancelled");
  if (code != CURLE_OK) return std::string(curl_easy_strerror(code));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective ? effective : request.url;
  return response;
}

json pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  json out = json::array();
  for (const auto& [k, v] : list) out.push_back({k, v});
  return out;
}

class HttpService final : public Service {
 public:
  explicit HttpService(Runtime& runtime) : runtime_(runtime) { curl_global_init(CURL_GLOBAL_DEFAULT); }

  std::string_view name() const override { return "http"; }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "fetch") fetch(call);
    else if (command == "fetch_send") send(call);
    else if (command == "fetch_read_body") read_body(call);
    else if (command == "fetch_cancel") cancel(call);
    else return false;
    return true;
  }

 private:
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

  void fetch(Invocation& call) {
    auto it = call.args.find("clientConfig");
    if (it == call.args.end()) return call.responder->reject(missing_arg("fetch", "clientConfig"));
    if (!it->is_object()) return call.responder->reject(wrong_arg("fetch", "clientConfig", "struct ClientConfig", *it));
    const json& config = *it;
    auto request = std::make_shared<Request>();
    try {
      request->url = config.at("url").get<std::string>();
      request->method = config.value("method", std::string("GET"));
      for (auto& ch : request->method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (auto h = config.find("headers"); h != config.end() && h->is_array())
        for (const auto& pair : *h) request->headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
      if (auto d = config.find("data"); d != config.end() && !d->is_null()) {
        if (d->is_string()) request->body = d->get<std::string>();
        else
          for (const auto& byte : *d) request->body.push_back(static_cast<char>(byte.get<int>()));
      }
      if (auto t = config.find("connectTimeout"); t != config.end() && t->is_number())
        request->connect_timeout_ms = t->get<long>();
      if (auto r = config.find("maxRedirections"); r != config.end() && r->is_number())
        request->max_redirections = r->get<long>();
    } catch (const json::exception& e) {
      return call.responder->reject(std::string("invalid args `clientConfig` for command `fetch`: ") + e.what());
    }
    if (request->url.rfind("http://", 0) != 0 && request->url.rfind("https://", 0) != 0)
      return call.responder->reject("url scheme not supported: " + request->url);
    std::lock_guard lock(mutex_);
    const auto rid = next_rid_++;
    resources_[rid] = Resource{std::move(request), nullptr};
    call.responder->resolve(std::to_string(rid));
  }

  void send(Invocation& call) {
    const auto rid = rid_of("fetch_send", call);
    if (!rid) return;
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(mutex_);
      auto it = resources_.find(*rid);
      if (it == resources_.end() || !it->second.request) return call.responder->reject("invalid request id");
      request = it->second.request;
    }
    runtime_.spawn([this, rid = *rid, request, responder = call.responder] {
      auto result = perform(*request);
      std::lock_guard lock(mutex_);
      resources_.erase(rid);
      if (auto* error = std::get_if<std::string>(&result)) return responder->reject(*error);
      auto response = std::make_shared<Response>(std::move(std::get<Response>(result)));
      const auto body_rid = next_rid_++;
      json reply = {{"status", response->status}, {"statusText", response->status_text},
                    {"headers", pairs(response->headers)}, {"url", response->url}, {"rid", body_rid}};
      resources_[body_rid] = Resource{nullptr, std::move(response)};
      responder->resolve(reply.dump());
    });
  }

  void read_body(Invocation& call) {
    const auto rid = rid_of("fetch_read_body", call);
    if (!rid) return;
    std::shared_ptr<Response> response;
    {
      std::lock_guard lock(mutex_);
      auto it = resources_.find(*rid);
      if (it == resources_.end() || !it->second.response) return call.responder->reject("invalid response id");
      response = std::move(it->second.response);
      resources_.erase(it);
    }
    json bytes = json::array();
    for (unsigned char c : response->body) bytes.push_back(c);
    call.responder->resolve(bytes.dump());
  }

  void cancel(Invocation& call) {
    const auto rid = rid_of("fetch_cancel", call);
    if (!rid) return;
    std::lock_guard lock(mutex_);
    if (auto it = resources_.find(*rid); it != resources_.end() && it->second.request)
      it->second.request->cancelled = true;
    call.responder->resolve("null");
  }

  Runtime& runtime_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Resource> resources_;
};

}  // namespace

ServicePtr make_http_service(Runtime& runtime) { return std::make_unique<HttpService>(runtime); }

}  // namespace host
