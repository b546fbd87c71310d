// The HTTP client beyond GET and POST: any method with its headers and body, refused methods,
// and cancelling a transfer in flight.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "net/http_causes.hpp"
#include "support/http_server.hpp"

namespace {

using namespace std::chrono_literals;

// Loopback servers are reached directly, whatever proxy the environment names.
const bool proxies_cleared = [] {
  // The immediately-invoked lambda runs during static initialisation, before any test. The bool
  // exists only to make it run.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                        "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(v);
  return true;
}();

// One request as the loopback server received it. probe is the value of the x-probe header the
// tests send.
struct Seen {
  std::string method, path, probe, body;
};

// Records every request the loopback server gets and answers 200 "done".
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on server threads, so the record is appended under the mutex. The reply
    // always carries x-answer: yes and the body "done".
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.push_back({req.method, req.path, req.get_header_value("x-probe"), req.body});
      }
      res.set_header("x-answer", "yes");
      res.set_content("done", "text/plain");
    };
    // HEAD has no route of its own. The method test expects it answered through the GET route,
    // with an empty body.
    server.server.Get("/r", record);
    server.server.Put("/r", record);
    server.server.Patch("/r", record);
    server.server.Delete("/r", record);
    server.server.Options("/r", record);
    server.server.Post("/r", record);
    server.start();
  }

  // Returns the newest record, or an empty Seen when nothing has arrived.
  Seen last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? Seen{} : seen.back();
  }

  // The server is declared before the mutex and the record list.
  test::LoopbackServer server;
  std::mutex mutex;
  std::vector<Seen> seen;
};

// Sends and waits for the completion; a missing one fails the test.
struct Sent {
  // A zero id means send refused the request without starting a transfer.
  net::TransferId id = 0;
  std::future<net::Result> result;
};

// Turns send's completion callback into a future. The promise is held by a shared_ptr so the
// callback keeps it alive when it runs on another thread after start has returned.
Sent start(net::Request request) {
  auto promise = std::make_shared<std::promise<net::Result>>();
  Sent s;
  s.result = promise->get_future();
  s.id =
      net::send(std::move(request), [promise](net::Result r) { promise->set_value(std::move(r)); });
  return s;
}

net::Result wait(Sent& s) {
  // Bounded at 10 seconds. On timeout, the failure is recorded and a default-constructed result is
  // returned.
  if (s.result.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return {};
  }
  return s.result.get();
}

TEST_F(HttpClient, AnyMethodCarriesItsHeadersAndBody) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    // A HEAD reply carries no body, so the expected text is empty.
    const char* answer_body;  // HEAD reads none
  };
  // PATCH sends an empty-string body while OPTIONS and GET send none. Both must arrive at the
  // server as an empty body (value_or("")).
  const Case cases[] = {
      {"PUT", "put body", "done"},       {"PATCH", "", "done"},         {"DELETE", "gone", "done"},
      {"OPTIONS", std::nullopt, "done"}, {"GET", std::nullopt, "done"}, {"HEAD", std::nullopt, ""},
      {"POST", "posted", "done"},
  };
  for (const auto& c : cases) {
    net::Request request;
    request.method = c.method;
    request.url = server.base() + "/r";
    request.headers = {{"x-probe", c.method}};
    request.body = c.body;
    Sent s = start(std::move(request));
    EXPECT_NE(s.id, 0u);
    net::Result r = wait(s);
    ASSERT_TRUE(r.ok()) << c.method << ": " << r.error->describe();
    EXPECT_EQ(r.response->status, 200) << c.method;
    // The server set "x-answer", so looking up "X-Answer" shows header lookup ignores case.
    EXPECT_EQ(r.response->header("X-Answer"), "yes") << c.method;
    EXPECT_EQ(r.response->body, c.answer_body) << c.method;
    Seen got = last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.probe, c.method);
    EXPECT_EQ(got.body, c.body.value_or("")) << c.method;
  }
}

TEST_F(HttpClient, AMethodThatIsNoTokenIsRefusedBeforeSending) {
  // A method must be an HTTP token. An empty string, an inner space, an embedded CRLF and a
  // parenthesis are all refused.
  for (const char* method : {"", "GE T", "GET\r\nX-Evil: 1", "P(UT"}) {
    net::Request request;
    request.method = method;
    request.url = server.base() + "/r";
    Sent s = start(std::move(request));
    EXPECT_EQ(s.id, 0u);
    // Ready after a zero wait means send ran the callback before it returned.
    ASSERT_EQ(s.result.wait_for(0s), std::future_status::ready) << "completes at once";
    net::Result r = s.result.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->describe(), "builder error: invalid HTTP method");
  }
  // No refused request reached the server.
  EXPECT_TRUE(seen.empty());
}

// The silent server never answers, so only cancel can end the transfer.
TEST(HttpClientCancel, EndsATransferThatNeverAnswers) {
  test::SilentServer silent;
  net::Request request;
  request.url = silent.base() + "/never";
  Sent s = start(std::move(request));
  ASSERT_NE(s.id, 0u);
  // 200 ms without an answer shows the transfer is still pending before the cancel.
  EXPECT_EQ(s.result.wait_for(200ms), std::future_status::timeout) << "still waiting";
  net::cancel(s.id);
  net::Result r = wait(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, net::ErrorKind::cancelled);
  EXPECT_FALSE(r.response.has_value());
  // The description format is "request cancelled for url (<url>)".
  EXPECT_EQ(r.error->describe(), "request cancelled for url (" + silent.base() + "/never)");
  net::cancel(s.id);  // a second cancel finds nothing: the completion ran exactly once
  // Id 0, which a refused send returns, is also accepted by cancel.
  net::cancel(0);
}

// Four pending transfers are sent; cancelling the first must end only that one.
TEST(HttpClientCancel, RightAfterSendingAndOnlyTheNamedTransfer) {
  test::SilentServer silent;
  std::vector<Sent> sent;
  for (int i = 0; i < 4; ++i) {
    net::Request request;
    request.url = silent.base() + "/" + std::to_string(i);
    sent.push_back(start(std::move(request)));
  }
  // Cancelled before the reactor had taken it over, most likely.
  net::cancel(sent[0].id);
  net::Result first = wait(sent[0]);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error->kind, net::ErrorKind::cancelled);
  // Each of the other three must stay pending for a further 100 ms, then ends only when cancelled
  // by its own id.
  for (std::size_t i = 1; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].result.wait_for(100ms), std::future_status::timeout) << i;
  for (std::size_t i = 1; i < sent.size(); ++i) {
    net::cancel(sent[i].id);
    EXPECT_EQ(wait(sent[i]).error->kind, net::ErrorKind::cancelled);
  }
}

TEST_F(HttpClient, CancelAfterCompletionChangesNothing) {
  net::Request request;
  request.url = server.base() + "/r";
  // Counts completions. The promise is set only on the first, so a second completion shows up as a
  // count of 2 rather than a broken promise.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<net::Result>>();
  auto future = promise->get_future();
  const net::TransferId id = net::send(std::move(request), [calls, promise](net::Result r) {
    if (calls->fetch_add(1) == 0) promise->set_value(std::move(r));
  });
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(future.get().ok());
  // The transfer has already completed, so this id is no longer active.
  net::cancel(id);
  // A later transfer completes, so the reactor has handled the cancel by then.
  net::Request next;
  next.url = server.base() + "/r";
  Sent s = start(std::move(next));
  EXPECT_TRUE(wait(s).ok());
  // Exactly one completion, even after the late cancel.
  EXPECT_EQ(calls->load(), 1);
}

}  // namespace

// A server that cannot be reached says so in the cause, whatever the reason: callers tell an
// absent server from a bad answer by it.
TEST(HttpClientReach, FailuresToReachTheServerNameTheConnection) {
  const std::string closed = test::closed_address();
  // The "no answer" case relies on a connection to full.base() not completing within its 300 ms
  // connect timeout.
  test::FullServer full;
  struct Case {
    const char* what;
    std::string url;
    long connect_timeout_ms;
    std::string cause;
  } cases[] = {
      {"closed port", closed + "/api/version", 0, "connection refused"},
      {"unknown name", "http://nosuchhost.invalid/api/version", 0,
       "connection failed: name not found"},
      {"no answer", full.base() + "/api/version", 300, "connection timed out"},
  };
  for (const auto& c : cases) {
    net::Request request;
    request.url = c.url;
    // Bypasses any proxy for this request, whatever the environment says.
    request.proxy = net::ProxyUse::none;
    request.connect_timeout_ms = c.connect_timeout_ms;
    Sent s = start(std::move(request));
    net::Result r = wait(s);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_FALSE(r.response.has_value()) << c.what;
    // Every reach failure has the form "error sending request for url (<url>): <cause>".
    EXPECT_EQ(r.error->describe(), "error sending request for url (" + c.url + "): " + c.cause)
        << c.what;
  }
}

// What no loopback server can produce: the system's reason for a failed connection.
TEST(HttpClientReach, SystemReasonsBecomeFixedCauses) {
  // failure_cause builds the cause from libcurl's code, the system errno and libcurl's own
  // message. Known errnos map to fixed texts. Another errno gives "connection failed: " plus the
  // system's text for it, as with EACCES. errno 0 on a connect uses libcurl's text after the same
  // prefix. Receive, partial and verification failures without a known errno pass libcurl's text
  // through bare.
  struct Case {
    CURLcode code;
    long os_errno;
    std::string cause;
  } cases[] = {
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "connection refused"},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, "connection failed: no route to host"},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, "network unreachable"},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, "connection timed out"},
      {CURLE_COULDNT_CONNECT, EACCES, "connection failed: Permission denied"},
      {CURLE_COULDNT_CONNECT, 0, "connection failed: libcurl text"},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, "connection failed: proxy name not found"},
      {CURLE_GOT_NOTHING, 0, "connection closed before the response"},
      {CURLE_RECV_ERROR, ECONNRESET, "connection reset by peer"},
      {CURLE_RECV_ERROR, 0, "libcurl text"},
      {CURLE_PARTIAL_FILE, 0, "libcurl text"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "libcurl text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(net::detail::failure_cause(c.code, c.os_errno, "libcurl text"), c.cause)
        << c.code << " " << c.os_errno;
}
