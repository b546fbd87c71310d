// The host's HTTP service over a loopback server: prepare, send, read the body once, cancel,
// and the errors its commands answer.

#include "host/http_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/runtime.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Seen {
  std::string method, path, probe, body;
};

// Calls the service's handle directly. /moved answers 302 pointing at /final; /final answers 201
// with x-answer: yes and a body holding a multi-byte sequence. Every request is recorded under the
// mutex.
class HttpService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared in each SetUp so requests to the loopback server go direct.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(v);
    // Shared by both handlers, which run on server threads.
    auto record = [this](const httplib::Request& req) {
      std::lock_guard lock(mutex);
      seen.push_back({req.method, req.path, req.get_header_value("x-probe"), req.body});
    };
    auto moved = [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Location", "/final");
    };
    auto final_answer = [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 201;
      res.set_header("x-answer", "yes");
      res.set_content("h\xc3\xa9llo", "text/plain");
    };
    server.server.Post("/moved", moved);
    server.server.Get("/moved", moved);
    server.server.Get("/final", final_answer);
    server.server.Post("/final", final_answer);
    server.server.Put("/final", final_answer);
    server.server.Delete("/final", final_answer);
    server.start();
  }

  // Wraps the command as "http.<command>" with a promise-backed responder. handle must return
  // true, meaning the service took the command; the answer arrives later through the future.
  std::future<test::Answer> start(const std::string& command, json args) {
    auto responder = std::make_shared<test::PromiseResponder>();
    auto future = responder->future();
    host::Invocation call{"http." + command, std::move(args), responder};
    EXPECT_TRUE(service->handle(command, call)) << command;
    return future;
  }

  test::Answer wait(std::future<test::Answer>& f) {
    if (f.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      // On timeout, returns a failed answer with a marker payload so later comparisons fail
      // visibly.
      return {false, "<timeout>"};
    }
    return f.get();
  }

  test::Answer run(const std::string& command, json args) {
    auto f = start(command, std::move(args));
    return wait(f);
  }

  // `fetch` for the config; the id it answers.
  std::uint64_t prepare(json config) {
    test::Answer a = run("fetch", {{"clientConfig", std::move(config)}});
    EXPECT_TRUE(a.ok) << a.payload;
    // fetch answers the new request id as a JSON number. 0 stands for a failed prepare.
    return a.ok ? a.json().get<std::uint64_t>() : 0;
  }

  Seen last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? Seen{} : seen.back();
  }

  // A single worker, so a task that held it would stall every other command.
  host::Runtime runtime{1};
  host::ServicePtr service = host::make_http_service();
  test::LoopbackServer server;
  std::mutex mutex;
  std::vector<Seen> seen;
};

TEST_F(HttpService, SendFollowsTheRedirectAndTheBodyIsReadOnce) {
  // The method is accepted in lower case. Headers are name/value pairs, and data is a list of byte
  // values: 104 and 105 arrive as "hi" below.
  const auto rid = prepare({{"method", "post"},
                            {"url", server.base() + "/moved"},
                            {"headers", json::array({json::array({"x-probe", "p1"})})},
                            {"data", {104, 105}}});
  test::Answer sent = run("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(sent.ok) << sent.payload;
  // Holds status, statusText, the final url after redirects, headers as name/value pairs, and a
  // response rid distinct from the request rid.
  json reply = sent.json();
  EXPECT_EQ(reply["status"], 201);
  EXPECT_EQ(reply["statusText"], "Created");
  EXPECT_EQ(reply["url"], server.base() + "/final");
  bool answered = false;
  for (const auto& pair : reply["headers"])
    answered = answered || (pair[0] == "x-answer" && pair[1] == "yes");
  EXPECT_TRUE(answered) << reply["headers"].dump();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].probe, "p1");
    EXPECT_EQ(seen[0].body, "hi");
    // Redirected by 302, the POST goes on as a GET.
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].path, "/final");
  }

  // The body is read by the response rid and comes back as byte values. A second read finds the id
  // spent.
  test::Answer body = run("fetch_read_body", {{"rid", reply["rid"]}});
  ASSERT_TRUE(body.ok) << body.payload;
  // 0xc3 and 0xa9 are the two bytes of the multi-byte sequence in the answer.
  EXPECT_EQ(body.json(), json({104, 0xc3, 0xa9, 108, 108, 111}));
  test::Answer again = run("fetch_read_body", {{"rid", reply["rid"]}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.payload, "invalid response id");
  // The request id is spent once its transfer completed.
  EXPECT_EQ(run("fetch_send", {{"rid", rid}}).payload, "invalid request id");
}

// Data given as a string goes out as text. DELETE sends no body. A missing method means GET.
// maxRedirections 0 stops at the 302 and reports /moved as the url.
TEST_F(HttpService, MethodsBodiesAndRedirectLimit) {
  struct Case {
    json config;
    int status;
    std::string method, body, path;
  };
  const std::string base = server.base();
  const Case cases[] = {
      {{{"method", "PUT"}, {"url", base + "/final"}, {"data", "as text"}},
       201,
       "PUT",
       "as text",
       "/final"},
      {{{"method", "DELETE"}, {"url", base + "/final"}}, 201, "DELETE", "", "/final"},
      {{{"url", base + "/final"}}, 201, "GET", "", "/final"},
      {{{"url", base + "/moved"}, {"maxRedirections", 0}}, 302, "GET", "", "/moved"},
  };
  for (const auto& c : cases) {
    const auto rid = prepare(c.config);
    test::Answer sent = run("fetch_send", {{"rid", rid}});
    ASSERT_TRUE(sent.ok) << c.config.dump() << ": " << sent.payload;
    EXPECT_EQ(sent.json()["status"], c.status) << c.config.dump();
    EXPECT_EQ(sent.json()["url"], base + c.path) << c.config.dump();
    Seen got = last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.path, c.path);
  }
}

TEST_F(HttpService, ArgumentAndIdErrors) {
  const auto rid = prepare({{"url", server.base() + "/final"}});
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"fetch_send", json::object(),
       "invalid args `rid` for command `fetch_send`: command fetch_send missing required key rid"},
      {"fetch_send",
       {{"rid", "1"}},
       "invalid args `rid` for command `fetch_send`: invalid type: string \"1\", expected u32"},
      {"fetch_send", {{"rid", 999999u}}, "invalid request id"},
      {"fetch_read_body", {{"rid", rid}}, "invalid response id"},
      {"fetch", json::object(),
       "invalid args `clientConfig` for command `fetch`: command fetch missing required key "
       "clientConfig"},
      {"fetch",
       {{"clientConfig", {{"url", "ftp://127.0.0.1/x"}}}},
       "url scheme not supported: ftp://127.0.0.1/x"},
      {"fetch",
       {{"clientConfig", {{"url", "file:///etc/passwd"}}}},
       "url scheme not supported: file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    test::Answer a = run(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.payload, c.error) << c.command << " " << c.args.dump();
  }
  // None of the failing commands reached the server.
  EXPECT_TRUE(seen.empty());
}

TEST_F(HttpService, AFailedTransferAnswersTheClientsDescription) {
  // A port that was free a moment ago: nothing listens there any more.
  std::string closed;
  {
    // The silent server is destroyed at the end of this block, leaving its port with no listener.
    test::SilentServer gone;
    closed = gone.base();
  }
  const auto rid = prepare({{"url", closed + "/x"}});
  test::Answer a = run("fetch_send", {{"rid", rid}});
  EXPECT_FALSE(a.ok);
  // Only the prefix is checked, since the cause depends on the system.
  EXPECT_EQ(a.payload.rfind("error sending request for url (" + closed + "/x): ", 0), 0u)
      << a.payload;
  // A header that would break the request line never leaves.
  const auto bad = prepare({{"url", server.base() + "/final"},
                            {"headers", json::array({json::array({"x-a", "1\r\nx-b: 2"})})}});
  EXPECT_EQ(run("fetch_send", {{"rid", bad}}).payload,
            "builder error: failed to parse header value");
  EXPECT_TRUE(seen.empty());
}

// While a transfer is in flight its request id cannot be sent again. Cancel answers null and makes
// the pending send answer "Request cancelled".
TEST_F(HttpService, CancelEndsATransferThatNeverAnswers) {
  test::SilentServer silent;
  const auto rid = prepare({{"url", silent.base() + "/never"}});
  auto sent = start("fetch_send", {{"rid", rid}});
  EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout) << "still waiting";
  // In flight, the id cannot be sent a second time.
  EXPECT_EQ(run("fetch_send", {{"rid", rid}}).payload, "invalid request id");
  test::Answer cancelled = run("fetch_cancel", {{"rid", rid}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.payload, "null");
  test::Answer a = wait(sent);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Request cancelled");
  // Cancelling again, or an id never given, is answered all the same.
  EXPECT_EQ(run("fetch_cancel", {{"rid", rid}}).payload, "null");
  EXPECT_EQ(run("fetch_cancel", {{"rid", 424242u}}).payload, "null");
}

// A cancel before sending marks the request. The first send answers cancelled without contacting
// the server, and that send spends the id.
TEST_F(HttpService, ACancelBeforeSendingEndsTheRequest) {
  const auto rid = prepare({{"url", server.base() + "/final"}});
  EXPECT_TRUE(run("fetch_cancel", {{"rid", rid}}).ok);
  EXPECT_EQ(run("fetch_send", {{"rid", rid}}).payload, "Request cancelled");
  EXPECT_EQ(run("fetch_send", {{"rid", rid}}).payload, "invalid request id");
  EXPECT_TRUE(seen.empty());
}

// Transfers wait on the client's reactor, not on the one worker: with several silent ones in
// flight, another request and a worker task are still answered.
TEST_F(HttpService, TransfersInFlightHoldNoWorker) {
  // Four silent transfers are in flight on a one-worker runtime. A spawned task still runs and
  // another fetch still completes, so pending transfers occupy no worker.
  test::SilentServer silent;
  std::vector<std::uint64_t> rids;
  std::vector<std::future<test::Answer>> waiting;
  for (int i = 0; i < 4; ++i) {
    rids.push_back(prepare({{"url", silent.base() + "/" + std::to_string(i)}}));
    waiting.push_back(start("fetch_send", {{"rid", rids.back()}}));
  }
  std::promise<void> ran;
  runtime.spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  const auto rid = prepare({{"url", server.base() + "/final"}});
  test::Answer a = run("fetch_send", {{"rid", rid}});
  EXPECT_TRUE(a.ok) << a.payload;
  for (std::size_t i = 0; i < rids.size(); ++i) {
    // Each silent transfer stays pending until its own cancel.
    EXPECT_EQ(waiting[i].wait_for(0s), std::future_status::timeout) << i;
    run("fetch_cancel", {{"rid", rids[i]}});
    EXPECT_EQ(wait(waiting[i]).payload, "Request cancelled") << i;
  }
}

}  // namespace
