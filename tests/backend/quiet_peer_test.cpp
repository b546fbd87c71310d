// A server that goes quiet ends every network call within its bound: one that never begins its
// answer, and one that stops in the middle of its body. A generation is the exception before
// the head: the server prepares the whole answer first.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/peer_limits.hpp"
#include "support/net_fixture.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr long kBound = 300;

class QuietPeer : public test::NetBackend {
 protected:
  void SetUp() override {
    NetBackend::SetUp();
    app::PeerLimits limits;
    limits.silent_server_ms = kBound;
    limits.stalled_body_ms = kBound;
    app::set_peer_limits(limits);
  }
  void TearDown() override {
    app::set_peer_limits({});
    ::unsetenv("COBALT_SEARCH_BASE_URL");
  }

  // The command's call against `base`, answered within `within` or not at all.
  std::optional<test::Answer> call(const std::string& command, const std::string& base,
                                   std::chrono::milliseconds within,
                                   std::vector<std::string>* lines = nullptr) {
    json args = {{"address", base}};
    if (command == "generate_ollama_text")
      args = {{"address", base}, {"model", "m"}, {"prompt", "p"}};
    if (command == "perplexity_search") {
      ::setenv("COBALT_SEARCH_BASE_URL", base.c_str(), 1);
      args = {{"query", "q"}, {"maxResults", 3}, {"apiKey", "k"}};
    }
    if (lines) ::testing::internal::CaptureStdout();
    auto answer = test::send(services, command, std::move(args));
    const bool came = answer.wait_for(within) == std::future_status::ready;
    if (lines) {
      std::istringstream out(::testing::internal::GetCapturedStdout());
      for (std::string line; std::getline(out, line);) lines->push_back(line);
    }
    if (!came) return std::nullopt;
    return answer.get();
  }
};

std::string head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TEST_F(QuietPeer, EveryCallEndsWhenTheServerStopsSending) {
  struct Case {
    const char* command;
    const char* path;
    std::string prefix;  // what the server sends before it goes quiet
    std::string reply;   // the reply; "" for a failure that names the bound
    std::string line;    // printed before the failure's text; "" for nothing printed
  } cases[] = {
      {"check_ollama", "/api/version", "", "\"unavailable\"", "Ollama check error: "},
      // The head is all a check waits for.
      {"check_ollama", "/api/version", head(100) + "{\"version\"", "\"available\"", ""},
      {"list_ollama_models", "/api/tags", "", "", "Ollama list models error: "},
      {"list_ollama_models", "/api/tags", head(100) + "{\"models\":", "", ""},
      {"generate_ollama_text", "/api/generate", head(100) + "{\"respons", "", ""},
      {"perplexity_search", "/search", "", "", ""},
      {"perplexity_search", "/search", head(100) + "{\"results\"", "", ""},
  };
  for (const auto& c : cases) {
    test::StallingServer server(c.prefix);
    std::vector<std::string> lines;
    const auto answer = call(c.command, server.base(), 5s, &lines);
    ASSERT_TRUE(answer) << c.command << " after " << c.prefix.size() << " bytes: still waiting";
    const std::string url = server.base() + c.path;
    const std::string failure =
        c.prefix.empty()
            ? "error sending request for url (" + url + "): the server did not answer within 300 ms"
            : "request or response body error for url (" + url +
                  "): no part of the response body came for 300 ms";
    EXPECT_EQ(answer->ok, !c.reply.empty()) << c.command << ": " << answer->payload;
    EXPECT_EQ(answer->payload, c.reply.empty() ? failure : c.reply) << c.command;
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{c.line + failure})
        << c.command;
  }
}

TEST_F(QuietPeer, AGenerationWaitsOutTheServerThinking) {
  // Nothing at all for three bounds: a long generation, not a quiet peer.
  test::StallingServer thinking("");
  EXPECT_FALSE(
      call("generate_ollama_text", thinking.base(), 3 * std::chrono::milliseconds(kBound)));

  // An answer that takes twice the bound to begin is taken.
  test::LoopbackServer slow;
  slow.server.Post("/api/generate", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2 * std::chrono::milliseconds(kBound));
    res.set_content(R"({"response":"late"})", "application/json");
  });
  slow.start();
  const auto answer = call("generate_ollama_text", slow.base(), 5s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->payload;
  EXPECT_EQ(answer->json()["text"], "late");
}

TEST_F(QuietPeer, ABodyThatKeepsComingIsNotStalled) {
  // A byte every fifteenth of the stall bound, for longer than the bound in all: a loaded machine
  // may hold a byte back a good while, but not for the whole bound.
  constexpr long kStall = 1500;
  app::PeerLimits limits;
  limits.silent_server_ms = kBound;
  limits.stalled_body_ms = kStall;
  app::set_peer_limits(limits);
  struct Case {
    const char* command;
    std::string body;
  } cases[] = {
      {"generate_ollama_text", R"({"response":"slow but steady"})"},
      {"list_ollama_models", R"({"models":[{"name":"steady"}]})"},
  };
  for (const auto& [command, whole] : cases) {
    test::StallingServer trickling(head(whole.size()) + whole.substr(0, 5), whole.substr(5),
                                   static_cast<int>(kStall / 15));
    const auto answer = call(command, trickling.base(), 20s);
    ASSERT_TRUE(answer) << command;
    EXPECT_TRUE(answer->ok) << command << ": " << answer->payload;
  }
}

// A server that keeps its answer coming a byte at a time, each inside the stall bound, for longer
// than a check or a list may take in all: both end then as if it had never answered. A
// generation has no such bound.
TEST_F(QuietPeer, ACheckOrAListEndsWithinItsWholeBoundHoweverSteadyTheTrickle) {
  constexpr long kWhole = 1000;
  app::PeerLimits limits;
  limits.silent_server_ms = 5000;
  // Roomy, so that only the whole bound can end these on a loaded machine.
  limits.stalled_body_ms = 5000;
  limits.slow_server_ms = kWhole;
  app::set_peer_limits(limits);
  const std::string list = R"({"models":[{"name":"endless"}]})";
  const std::string answer = R"({"response":"slow but whole"})";
  const std::string trickle(40, ' ');  // a byte every 100 ms: 4 s in all
  struct Case {
    const char* command;
    const char* path;
    std::string prefix, rest;
    std::string reply;  // "" for the failure past the whole bound
    std::string line;   // printed before that failure's text
  } cases[] = {
      {"list_ollama_models", "/api/tags", head(list.size() + trickle.size()) + list, trickle, "",
       "Ollama list models error: "},
      // The head itself trickling, kept inside the bound on a silent server.
      {"list_ollama_models", "/api/tags", "HTTP/1.1 200 OK\r\n", "X-Slow: " + trickle, "",
       "Ollama list models error: "},
      {"check_ollama", "/api/version", "HTTP/1.1 200 OK\r\n", "X-Slow: " + trickle,
       "\"unavailable\"", "Ollama check error: "},
  };
  for (const auto& c : cases) {
    test::StallingServer server(c.prefix, c.rest, 100);
    std::vector<std::string> lines;
    const auto started = std::chrono::steady_clock::now();
    const auto result = call(c.command, server.base(), 5s, &lines);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << c.command << ": still going";
    EXPECT_GE(took, std::chrono::milliseconds(kWhole)) << c.command;
    // Well before the trickle would have ended.
    EXPECT_LT(took, std::chrono::milliseconds(kWhole + 2500)) << c.command;
    const std::string failure = "error sending request for url (" + server.base() + c.path +
                                "): the server did not send its whole answer within 1 s";
    EXPECT_EQ(result->payload, c.reply.empty() ? failure : c.reply) << c.command;
    EXPECT_EQ(lines, std::vector<std::string>{c.line + failure}) << c.command;
  }
  // The tests of the page shorten the whole bound through the environment, as the others.
  for (const auto& [value, want] : {std::pair<const char*, long>{"1500", 1500}, {"0", kWhole}}) {
    ::setenv("COBALT_SLOW_SERVER_MS", value, 1);
    ::testing::internal::CaptureStderr();
    app::read_peer_limits_from_environment();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("COBALT_SLOW_SERVER_MS");
    EXPECT_EQ(app::peer_limits().slow_server_ms, want) << value;
    EXPECT_EQ(err, want == kWhole ? "Ignoring COBALT_SLOW_SERVER_MS: not a whole number of "
                                    "milliseconds from 1 to 2147483647\n"
                                  : "")
        << value;
    app::set_peer_limits(limits);
  }

  // A generation's answer may take as long as it keeps coming.
  test::StallingServer steady(head(answer.size() + trickle.size()) + answer, trickle,
                              static_cast<int>(kBound / 3));
  const auto generated = call("generate_ollama_text", steady.base(), 10s);
  ASSERT_TRUE(generated);
  EXPECT_TRUE(generated->ok) << generated->payload;
  EXPECT_EQ(generated->json()["text"], "slow but whole");
}

}  // namespace
