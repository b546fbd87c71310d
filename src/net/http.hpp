#pragma once
// The HTTP client: every transfer runs on one reactor thread (libcurl multi), so a caller hands
// over its request and is told the result in a completion callback without a thread waiting.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

enum class ProxyUse {
  none,         // no proxy at all, also none from the environment
  environment,  // the environment's proxy variables, including its bypass list
};

struct Response;

struct Request {
  std::string method = "GET";  // any token; "HEAD" reads no body
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  ProxyUse proxy = ProxyUse::environment;
  long max_redirects = 10;
  bool head_only = false;       // done once the final response head is in; the body is not read
  long connect_timeout_ms = 0;  // 0: no limit
  // Bounds on a peer that goes quiet, each 0 for none. `answer_timeout_ms` runs from the
  // hand-over until the final response head is in; `stall_timeout_ms` between the head and the
  // body's first piece and then between two pieces of it. Past either, the transfer ends: a
  // `request` error before the head, a `body` error after it, whose cause names the bound. Every
  // connection is also kept alive at the TCP level, so a peer that has vanished is found out while
  // nothing is due from it.
  long answer_timeout_ms = 0;
  long stall_timeout_ms = 0;
  // A bound on the whole transfer from the hand-over, 0 for none: past it the transfer ends with a
  // `request` error and no response, as one whose server never answered, however steadily its
  // body was trickling in.
  long total_timeout_ms = 0;
  bool decompress = false;  // offer the encodings libcurl can undo, and undo them
  // The largest body taken into `Response::body` (0: no limit). A longer one, announced or not,
  // ends the transfer with a body error that names the limit, and what came of it is freed.
  std::size_t max_body = 0;
  // When set, the final response's body goes here as it arrives instead of into
  // `Response::body`, on the reactor thread; `head` is the final response so far (status and
  // headers). Returning false ends the transfer with a body error.
  std::function<bool(const Response& head, std::string_view chunk)> body_sink;
};

struct Response {
  long status = 0;
  std::string url;                                           // where the final response came from
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, raw bytes
  std::string body;

  // The first value of the header, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind { builder, request, body, redirect, decode, cancelled };

struct Error {
  ErrorKind kind = ErrorKind::request;
  std::string url;    // empty when no URL is known
  std::string cause;  // empty when there is none

  // "error sending request for url (http://...): <cause>"; an address of more than 300 bytes
  // is quoted by its first and last 150 with "…" between.
  std::string describe() const;
};

struct Result {
  std::optional<Response>
      response;  // set once a final head arrived, also when the body then failed
  std::optional<Error> error;
  bool ok() const { return !error.has_value(); }
};

using Completion = std::function<void(Result)>;

// Names one transfer for `cancel`; 0 names none.
using TransferId = std::uint64_t;

// Starts one transfer. `done` runs exactly once: on the reactor thread, or at once on the
// caller's thread for a request that cannot be built (the id is then 0). It must not block for
// long; an exception it throws is swallowed. Thread-safe; the reactor starts on first use.
TransferId send(Request request, Completion done);

// Ends a transfer still in flight: its completion runs on the reactor thread with a `cancelled`
// error and no response. A transfer already completed, or id 0, is left alone. Thread-safe,
// also from within a completion.
void cancel(TransferId id);

// "401 Unauthorized"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long code);
std::string_view reason_phrase(long code);  // empty when there is none

// The body as UTF-8, decoded by the charset its Content-Type names (UTF-8 when none is named);
// bytes that do not decode become U+FFFD.
std::string body_text(const Response& response);
// The same, taking the body over: a UTF-8 body that needs no change is handed on as it is.
std::string body_text(Response&& response);
// The same, or none once the text is longer than `most` bytes (a byte that does not decode
// becomes three): the conversion stops there.
std::optional<std::string> body_text(Response&& response, std::size_t most);

}  // namespace net
