#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "net/http_causes.hpp"
#include "net/http_checks.hpp"
#include "platform/sizes.hpp"
#include "platform/utf8.hpp"

namespace net {

using detail::check_url;
using detail::header_name_ok;
using detail::header_value_ok;
using detail::iequals;
using detail::method_ok;
using detail::trim;

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

using Clock = std::chrono::steady_clock;

// How much of an address a failure quotes, in bytes.
constexpr std::size_t kQuotedUrl = 300;

// One transfer from hand-over to completion. The easy handle is declared after the header list
// so that it is cleaned up first, as libcurl asks.
struct Transfer {
  TransferId id = 0;
  Request request;
  Completion done;
  SlistPtr headers;
  EasyPtr easy;
  char errbuf[CURL_ERROR_SIZE] = {};
  Response response;
  long head_status = 0;  // status of the head being received
  bool head_has_location = false;
  long redirects_seen = 0;
  bool final_head = false;  // the head of the response that is not followed further is complete
  std::optional<std::string> body_refused;  // why the body was not taken whole
  Clock::time_point handed_over{};
  Clock::time_point last_piece{};  // of the final head or its body
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  if (line.substr(0, 5) == "HTTP/") {
    t->response.headers.clear();
    t->head_has_location = false;
    t->head_status = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      t->head_status = code;
    }
    return len;
  }
  if (trim(line).empty()) {
    long code = t->head_status;
    if (code >= 100 && code < 200) return len;  // an interim head; the real one follows
    // A redirect is never the final head while redirects are followed: libcurl follows it or
    // fails with too many redirects.
    if (is_followed_redirect(code) && t->head_has_location && t->request.max_redirects > 0) {
      ++t->redirects_seen;
      return len;
    }
    t->final_head = true;
    t->last_piece = Clock::now();
    t->response.status = code;
    // Returning short aborts the transfer; the completion treats that as success.
    return t->request.head_only ? 0 : len;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = trim(line.substr(0, colon));
  std::string_view value = trim(line.substr(colon + 1));
  if (iequals(name, "location")) t->head_has_location = true;
  t->response.headers.emplace_back(std::string(name), std::string(value));
  return len;
}

// The announced length when it is a plain decimal number; one too large to count is SIZE_MAX.
std::optional<std::size_t> announced_length(const Response& response) {
  auto length = response.header("content-length");
  if (!length) return std::nullopt;
  const auto n = platform::decimal_size(*length);
  if (!n) return std::nullopt;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*n, SIZE_MAX));
}

// "30 s", or "250 ms" for a bound of no whole seconds.
std::string duration_text(long ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string too_large_text(std::size_t limit) {
  return "the response body is larger than the limit of " + platform::size_text(limit);
}

// Ends the transfer's body: nothing of it is kept.
size_t refuse_body(Transfer& t, std::string why) {
  t.body_refused = std::move(why);
  std::string().swap(t.response.body);
  return 0;
}

// A body of announced length is kept in one piece of that size rather than grown by doubling,
// which would hold up to twice the body while it moves; one that comes unannounced grows by
// doubling, but never past the limit. A length past the cap is not trusted.
bool reserve_for(Transfer& t, std::size_t more) {
  constexpr std::size_t kCap = std::size_t{1} << 30;
  const std::size_t limit = t.request.max_body;
  std::string& body = t.response.body;
  if (body.empty()) {
    const auto length = announced_length(t.response);
    // An announced length over the limit is refused before any of the body is held.
    if (limit && length && *length > limit) return false;
    if (length && *length > 0 && *length <= kCap) {
      try {
        body.reserve(*length);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  if (!limit) return true;
  if (more > limit - body.size()) return false;
  const std::size_t need = body.size() + more;
  if (need > body.capacity()) body.reserve(std::min(std::max(need, body.capacity() * 2), limit));
  return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  t->last_piece = Clock::now();
  if (t->request.body_sink) {
    // A followed redirect's own body is no part of the answer.
    if (!t->final_head) return len;
    return t->request.body_sink(t->response, std::string_view(data, len)) ? len : 0;
  }
  // An exception must not cross libcurl.
  try {
    if (!reserve_for(*t, len)) return refuse_body(*t, too_large_text(t->request.max_body));
    t->response.body.append(data, len);
  } catch (const std::exception& e) {
    return refuse_body(*t,
                       std::string("the response body could not be held in memory: ") + e.what());
  }
  return len;
}

std::string effective_url(CURL* easy, const std::string& fallback) {
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url && *url) return url;
  return fallback;
}

void finish(Transfer& t, CURLcode code) {
  Result result;
  std::string url = effective_url(t.easy.get(), t.request.url);
  t.response.url = url;
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.request.head_only && t.final_head)) {
    if (t.response.status == 0) {
      long status = 0;
      curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      t.response.status = status;
    }
    result.response = std::move(t.response);
  } else {
    long os_errno = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_OS_ERRNO, &os_errno);
    std::string cause = detail::failure_cause(
        code, os_errno,
        t.errbuf[0] ? std::string_view(t.errbuf) : std::string_view(curl_easy_strerror(code)));
    ErrorKind kind = ErrorKind::request;
    if (code == CURLE_TOO_MANY_REDIRECTS ||
        (t.redirects_seen > 0 && code == CURLE_UNSUPPORTED_PROTOCOL))
      kind = ErrorKind::redirect;
    else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
      kind = ErrorKind::builder;
    else if (t.final_head)
      kind = ErrorKind::body;
    if (t.body_refused) {
      kind = ErrorKind::body;
      cause = std::move(*t.body_refused);
    }
    if (t.final_head) result.response = std::move(t.response);
    result.error = Error{kind, url, std::move(cause)};
  }
  try {
    t.done(std::move(result));
  } catch (...) {
  }
}

// Ends a transfer that libcurl has not finished; a head already in stays with the failure.
void finish_early(Transfer& t, ErrorKind kind, std::string cause) {
  Result result;
  result.error = Error{kind, effective_url(t.easy.get(), t.request.url), std::move(cause)};
  if (t.final_head && kind != ErrorKind::cancelled) result.response = std::move(t.response);
  try {
    t.done(std::move(result));
  } catch (...) {
  }
}

// Builds the easy handle; a failure is the builder error the caller gets.
std::optional<Error> prepare(Transfer& t) {
  const Request& r = t.request;
  if (auto e = check_url(r.url)) return e;
  if (!method_ok(r.method)) return Error{ErrorKind::builder, "", "invalid HTTP method"};
  for (const auto& [name, value] : r.headers)
    if (!header_name_ok(name) || !header_value_ok(value))
      return Error{ErrorKind::builder, "", "failed to parse header value"};

  t.easy.reset(curl_easy_init());
  if (!t.easy) return Error{ErrorKind::builder, "", "failed to create the HTTP client"};
  CURL* h = t.easy.get();

  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  };
  bool listed = true;
  for (const auto& [name, value] : r.headers) listed = listed && append(name + ": " + value);
  // No "Expect: 100-continue" round trip for large bodies.
  listed = listed && append("Expect:");
  t.headers.reset(list);
  if (!listed) return Error{ErrorKind::builder, "", "failed to create the HTTP client"};

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, r.max_redirects);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Each call is its own client: its connection is not kept for another call.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  // A peer that vanishes without a word (its machine gone, a link down) is found out within about
  // two minutes, also while a long answer is being prepared.
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 10L);
  // No time limit: libcurl has no "never" for connecting, so the longest it takes.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   r.connect_timeout_ms > 0 ? r.connect_timeout_ms : static_cast<long>(INT_MAX));
  if (r.decompress) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (r.proxy == ProxyUse::none) curl_easy_setopt(h, CURLOPT_PROXY, "");
  auto set_body = [&] {
    const std::string& body = r.body ? *r.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body ? r.body->data() : "");
  };
  if (r.method == "POST") {
    // A POST redirected by 301, 302 or 303 goes on as a GET, as browsers do.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    set_body();
  } else if (r.method == "GET" && !r.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.body) set_body();
  }
  return std::nullopt;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

class Reactor {
 public:
  Reactor() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_.reset(curl_multi_init());
    thread_ = std::thread([this] { run(); });
  }

  ~Reactor() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    thread_.join();
    // Transfers still waiting when the process ends are dropped unanswered.
    for (auto& [easy, t] : active_) curl_multi_remove_handle(multi_.get(), easy);
    active_.clear();
  }

  TransferId hand_over(std::unique_ptr<Transfer> t) {
    TransferId id = 0;
    {
      std::lock_guard lock(mutex_);
      id = t->id = ++last_id_;
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_.get());
    return id;
  }

  void cancel(TransferId id) {
    {
      std::lock_guard lock(mutex_);
      if (id == 0 || id > last_id_) return;
      cancels_.push_back(id);
    }
    curl_multi_wakeup(multi_.get());
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      std::vector<TransferId> cancels;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        fresh.swap(incoming_);
        cancels.swap(cancels_);
      }
      for (auto& t : fresh) {
        CURL* easy = t->easy.get();
        if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
          finish(*t, CURLE_OUT_OF_MEMORY);
          continue;
        }
        t->handed_over = Clock::now();
        by_id_.emplace(t->id, easy);
        active_.emplace(easy, std::move(t));
      }
      // A transfer handed over in the same round is active by now, so its cancel finds it.
      for (TransferId id : cancels) {
        auto found = by_id_.find(id);
        if (found == by_id_.end()) continue;
        if (auto t = take(found->second)) finish_early(*t, ErrorKind::cancelled, "");
      }
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        if (auto t = take(msg->easy_handle)) finish(*t, msg->data.result);
      }
      curl_multi_poll(multi_.get(), nullptr, 0, end_overdue(), nullptr);
    }
  }

  // Takes an active transfer off the reactor, for its completion; none when it has gone already.
  std::unique_ptr<Transfer> take(CURL* easy) {
    auto it = active_.find(easy);
    if (it == active_.end()) return nullptr;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active_.erase(it);
    by_id_.erase(t->id);
    curl_multi_remove_handle(multi_.get(), easy);
    return t;
  }

  // Ends the transfers whose peer has been quiet past a bound; the time until the next bound
  // falls due, in ms (at most a minute), is how long the reactor may sleep.
  int end_overdue() {
    using std::chrono::milliseconds;
    const auto now = Clock::now();
    auto wait = milliseconds(60000);
    struct Overdue {
      CURL* easy;
      ErrorKind kind;
      std::string cause;
    };
    std::vector<Overdue> overdue;
    for (auto& [easy, t] : active_) {
      const bool head = t->final_head;
      const long bound = head ? t->request.stall_timeout_ms : t->request.answer_timeout_ms;
      const long total = t->request.total_timeout_ms;
      std::optional<Overdue> late;
      if (bound > 0) {
        const auto due = (head ? t->last_piece : t->handed_over) + milliseconds(bound);
        if (due <= now)
          late = Overdue{easy, head ? ErrorKind::body : ErrorKind::request,
                         head ? "no part of the response body came for " + duration_text(bound)
                              : "the server did not answer within " + duration_text(bound)};
        else
          wait = std::min(wait, std::chrono::ceil<milliseconds>(due - now));
      }
      if (total > 0 && !late) {
        const auto due = t->handed_over + milliseconds(total);
        if (due <= now)
          late = Overdue{easy, ErrorKind::request,
                         "the server did not send its whole answer within " + duration_text(total)};
        else
          wait = std::min(wait, std::chrono::ceil<milliseconds>(due - now));
      }
      if (late) overdue.push_back(std::move(*late));
    }
    for (auto& [easy, kind, cause] : overdue)
      if (auto t = take(easy)) {
        // Past the whole bound the answer so far is dropped, as if none had come.
        if (kind == ErrorKind::request) t->final_head = false;
        finish_early(*t, kind, std::move(cause));
      }
    return static_cast<int>(wait.count());
  }

  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<TransferId> cancels_;
  TransferId last_id_ = 0;
  bool stopping_ = false;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
  std::unordered_map<TransferId, CURL*> by_id_;
  std::thread thread_;
};

Reactor& reactor() {
  static Reactor instance;
  return instance;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::string Error::describe() const {
  std::string text;
  switch (kind) {
    case ErrorKind::builder:
      text = "builder error";
      break;
    case ErrorKind::request:
      text = "error sending request";
      break;
    case ErrorKind::body:
      text = "request or response body error";
      break;
    case ErrorKind::redirect:
      text = "error following redirect";
      break;
    case ErrorKind::decode:
      text = "error decoding response body";
      break;
    case ErrorKind::cancelled:
      text = "request cancelled";
      break;
  }
  // The address may be a server's own, from a redirect.
  if (!url.empty()) text += " for url (" + platform::elide_middle(url, kQuotedUrl) + ")";
  if (!cause.empty()) text += ": " + cause;
  return text;
}

TransferId send(Request request, Completion done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  if (auto e = prepare(*t)) {
    Result r;
    r.error = std::move(e);
    try {
      t->done(std::move(r));
    } catch (...) {
    }
    return 0;
  }
  return reactor().hand_over(std::move(t));
}

void cancel(TransferId id) {
  if (id != 0) reactor().cancel(id);
}

}  // namespace net
