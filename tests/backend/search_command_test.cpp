#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "main/peer_limits.hpp"
#include "support/net_fixture.hpp"

namespace {

using nlohmann::json;

class Search : public test::NetBackend {
 protected:
  void TearDown() override { ::unsetenv("COBALT_SEARCH_BASE_URL"); }

  // The search API stand-in, answering every search with `body` and `status`.
  void serve(std::string body, int status = 200) {
    server.server.Post(".*",
                       [this, body, status](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard lock(mutex_);
                         path = req.path;
                         sent = req.body;
                         authorization = req.get_header_value("Authorization");
                         content_type = req.get_header_value("Content-Type");
                         res.status = status;
                         res.set_content(body, "application/json");
                       });
    server.start();
    ::setenv("COBALT_SEARCH_BASE_URL", server.base().c_str(), 1);
  }

  test::Answer search(json max_results = 5, std::string key = "k-123") {
    return run("perplexity_search", {{"query", "q"}, {"maxResults", max_results}, {"apiKey", key}});
  }

  test::LoopbackServer server;
  std::string path, sent, authorization, content_type;

 private:
  std::mutex mutex_;
};

TEST_F(Search, SendsTheKeySortedBodyAndMapsHits) {
  serve(
      R"({"results":[{"title":"T","url":"https://e.x","snippet":"S","date":"2024"},{"title":3,"url":"u"},7]})");
  auto a = search();
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(
      a.payload,
      R"({"results":[{"title":"T","url":"https://e.x","snippet":"S"},{"title":"","url":"u","snippet":""},{"title":"","url":"","snippet":""}]})");
  EXPECT_EQ(path, "/search");
  EXPECT_EQ(sent, R"({"max_results":5,"query":"q"})");
  EXPECT_EQ(authorization, "Bearer k-123");
  EXPECT_EQ(content_type, "application/json");
}

TEST_F(Search, AnswersThatAreNoResults) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    bool ok;
    std::string want;  // the reply, or the error text (or its start, for parser texts)
  } cases[] = {
      {"empty results", R"({"results":[]})", 200, true, R"({"results":[]})"},
      {"no results", R"({"answer":1})", 200, false, "Invalid response format"},
      {"results no array", R"({"results":"none"})", 200, false, "Invalid response format"},
      {"unauthorized", R"({"results":[]})", 401, false, "Search request failed: 401 Unauthorized"},
      {"code without a phrase", "{}", 599, false,
       "Search request failed: 599 <unknown status code>"},
      {"not json", "<html>", 200, false, "error decoding response body: "},
      // The hits are written as the answer is read; they must come out as a whole reading has them.
      {"the last results count, a value of the wrong kind resets a field",
       R"({"results":[{"title":"a"}],"results":[{"title":"b","title":5,"url":{"u":1}},[],)"
       R"({"snippet":"s","results":[{"title":"inner"}]}],"x":{"results":[]}})",
       200, true,
       R"({"results":[{"title":"","url":"","snippet":""},{"title":"","url":"","snippet":""},)"
       R"({"title":"","url":"","snippet":"s"}]})"},
      {"a fault after the results", R"({"results":[],"x":tru})", 200, false,
       "error decoding response body: parse error at line 1, column 22: "},
      {"a number past a sane length", R"({"results":[{"n":1)" + std::string(200, '0') + "}]}", 200,
       false,
       "error decoding response body: parse error at line 1, column 18: number longer than the "
       "limit of 100 characters"},
  };
  for (const auto& c : cases) {
    test::LoopbackServer s;
    s.server.Post("/search", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    s.start();
    ::setenv("COBALT_SEARCH_BASE_URL", s.base().c_str(), 1);
    auto a = search();
    EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.payload;
    EXPECT_EQ(a.payload.substr(0, c.want.size()), c.want) << c.name;
    if (c.want.back() == ' ') {
      EXPECT_GT(a.payload.size(), c.want.size()) << c.name;
    }
  }
}

TEST_F(Search, ArgumentAndClientErrors) {
  serve(R"({"results":[]})");
  EXPECT_EQ(search(-1).payload,
            "invalid args `maxResults` for command `perplexity_search`: invalid value: integer "
            "`-1`, expected u32");
  EXPECT_EQ(search(json::parse("4294967296")).payload,
            "invalid args `maxResults` for command `perplexity_search`: invalid value: integer "
            "`4294967296`, "
            "expected u32");

  // A key that a header cannot carry is refused before sending, and never shown.
  auto a = search(5, "secret\r\nX-Evil: 1");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload.rfind("builder error", 0), 0u) << a.payload;
  EXPECT_EQ(a.payload.find("secret"), std::string::npos);

  std::string base = test::closed_address();
  ::setenv("COBALT_SEARCH_BASE_URL", base.c_str(), 1);
  a = search();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload.rfind("error sending request for url (" + base + "/search): ", 0), 0u)
      << a.payload;
  EXPECT_EQ(a.payload.find("k-123"), std::string::npos);
}

TEST_F(Search, UsesTheEnvironmentProxyUnlessBypassed) {
  serve(R"({"results":[{"title":"direct"}]})");
  test::LoopbackServer proxy;
  std::atomic<int> proxied{0};
  proxy.server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content(R"({"results":[{"title":"proxied"}]})", "application/json");
  });
  proxy.start();
  ::setenv("http_proxy", proxy.base().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto via_proxy = search();
  ::setenv("no_proxy", "127.0.0.1", 1);
  auto bypassed = search();
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  EXPECT_EQ(via_proxy.json()["results"][0]["title"], "proxied") << via_proxy.payload;
  EXPECT_EQ(bypassed.json()["results"][0]["title"], "direct") << bypassed.payload;
  EXPECT_EQ(proxied, 1);
}

// The answer limit of a generation, and entries in proportion to it: an element of two bytes is a
// record of some forty in the reply.
TEST_F(Search, AnAnswerPastItsLimitsFails) {
  const std::size_t over = app::kMaxOllamaAnswer + 1;
  test::RawServer announced("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(over) +
                            "\r\n\r\n{\"results\":[");
  ::setenv("COBALT_SEARCH_BASE_URL", announced.base().c_str(), 1);
  EXPECT_EQ(search().payload, "request or response body error for url (" + announced.base() +
                                  "/search): the response body is larger than the limit of "
                                  "67108864 bytes (64 MiB)");

  // Sent in chunks, it is cut off at the limit.
  test::LoopbackServer endless;
  endless.server.Post("/search", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/json", [](std::size_t offset, httplib::DataSink& sink) {
          static const std::string piece(64 * 1024, ' ');
          if (offset == 0) return sink.write("{\"results\":[", 12);
          return offset < (std::size_t{4} << 20) && sink.write(piece.data(), piece.size());
        });
  });
  endless.start();
  app::PeerLimits limits;
  limits.answer = std::size_t{1} << 20;
  app::set_peer_limits(limits);
  ::setenv("COBALT_SEARCH_BASE_URL", endless.base().c_str(), 1);
  auto a = search();
  app::set_peer_limits({});
  EXPECT_EQ(a.payload, "request or response body error for url (" + endless.base() +
                           "/search): the response body is larger than the limit of 1048576 "
                           "bytes (1 MiB)");

  std::string hits = "0";
  for (int i = 1; i < 10001; ++i) hits += ",0";
  serve(R"({"results":[)" + hits + "]}");
  a = search();
  EXPECT_EQ(a.payload, "the answer holds more than 10000 results");
}

}  // namespace
