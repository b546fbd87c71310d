#include "net/http.hpp"

#include "platform/utf8.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace net {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the client refuses before anything is sent: no absolute http(s) URL with a host.
std::optional<Error> check_url(const std::string& url) {
  std::size_t colon = url.find(':');
  auto scheme_char = [](char c, bool first) {
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  bool has_scheme = colon != std::string::npos && colon > 0;
  for (std::size_t i = 0; has_scheme && i < colon; ++i) has_scheme = scheme_char(url[i], i == 0);
  if (!has_scheme) return Error{ErrorKind::builder, "", "relative URL without a base"};
  std::string_view scheme(url.data(), colon);
  if (!iequals(scheme, "http") && !iequals(scheme, "https"))
    return Error{ErrorKind::builder, url, "URL scheme is not allowed"};
  std::string_view rest(url);
  rest.remove_prefix(colon + 1);
  if (rest.substr(0, 2) != "//") return Error{ErrorKind::builder, "", "empty host"};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto c = host.find(':'); c != std::string_view::npos) {
    host = host.substr(0, c);
  }
  if (host.empty()) return Error{ErrorKind::builder, "", "empty host"};
  return std::nullopt;
}

bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// Control characters (line breaks among them) could end the header and start another.
bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool method_ok(std::string_view method) { return header_name_ok(method); }

bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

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

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * count);
  return size * count;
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
    std::string cause = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
    ErrorKind kind = ErrorKind::request;
    if (code == CURLE_TOO_MANY_REDIRECTS ||
        (t.redirects_seen > 0 && code == CURLE_UNSUPPORTED_PROTOCOL))
      kind = ErrorKind::redirect;
    else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
      kind = ErrorKind::builder;
    else if (t.final_head)
      kind = ErrorKind::body;
    if (t.final_head) result.response = std::move(t.response);
    result.error = Error{kind, url, std::move(cause)};
  }
  try {
    t.done(std::move(result));
  } catch (...) {
  }
}

void finish_cancelled(Transfer& t) {
  Result result;
  result.error = Error{ErrorKind::cancelled, effective_url(t.easy.get(), t.request.url), ""};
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
        by_id_.emplace(t->id, easy);
        active_.emplace(easy, std::move(t));
      }
      // A transfer handed over in the same round is active by now, so its cancel finds it.
      for (TransferId id : cancels) {
        auto found = by_id_.find(id);
        if (found == by_id_.end()) continue;
        CURL* easy = found->second;
        by_id_.erase(found);
        auto it = active_.find(easy);
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_.get(), easy);
        finish_cancelled(*t);
      }
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        auto it = active_.find(easy);
        if (it == active_.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        by_id_.erase(t->id);
        curl_multi_remove_handle(multi_.get(), easy);
        finish(*t, code);
      }
      curl_multi_poll(multi_.get(), nullptr, 0, 60000, nullptr);
    }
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

// The single-byte charsets that a Content-Type commonly names; all read as windows-1252, as
// browsers do.
bool is_latin1_label(std::string_view label) {
  for (std::string_view l :
       {"iso-8859-1", "latin1", "l1", "iso8859-1", "iso_8859-1", "windows-1252", "cp1252",
        "us-ascii", "ascii", "cp819", "ibm819", "x-cp1252"})
    if (iequals(label, l)) return true;
  return false;
}

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const char* replacement = "\xef\xbf\xbd";
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      cp = c & 0x0f;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < in.size(); ++j) {
      auto b = static_cast<unsigned char>(in[i + j]);
      if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xbf)) break;
      cp = (cp << 6) | (b & 0x3f);
    }
    if (j == need + 1) {
      platform::append_utf8(out, cp);
      i += j;
    } else {
      // A broken sequence becomes one replacement for the bytes that started it.
      out += replacement;
      i += j;
    }
  }
  return out;
}

std::string windows1252(std::string_view in) {
  static constexpr char32_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) platform::append_utf8(out, c >= 0x80 && c < 0xa0 ? high[c - 0x80] : char32_t(c));
  return out;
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
  if (!url.empty()) text += " for url (" + url + ")";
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

std::string_view reason_phrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string status_text(long code) {
  std::string_view phrase = reason_phrase(code);
  return std::to_string(code) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

std::string body_text(const Response& response) {
  if (auto type = response.header("content-type")) {
    std::string_view t = *type;
    std::size_t at = 0;
    while ((at = t.find(';', at)) != std::string_view::npos) {
      std::string_view param = trim(t.substr(at + 1, t.find(';', at + 1) - at - 1));
      ++at;
      if (param.size() > 8 && iequals(param.substr(0, 8), "charset=")) {
        std::string_view label = param.substr(8);
        if (label.size() >= 2 && label.front() == '"' && label.back() == '"')
          label = label.substr(1, label.size() - 2);
        if (is_latin1_label(label)) return windows1252(response.body);
        break;
      }
    }
  }
  return utf8_lossy(response.body);
}

}  // namespace net
