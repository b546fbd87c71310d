/*
 * Tests the commands that talk to a model server over HTTP: `check_ollama`, `list_ollama_models`
 * and `generate_ollama_text`. The fixture runs commands through a service pool with a given number
 * of workers. It can start a loopback HTTP server that records each request, while other tests use
 * raw servers that send cut-short bodies or silent servers that never answer. The tests pin exact
 * reply payloads and which failures are printed. They also cover how long, repeated or malformed
 * answers are read or refused, and the size limits changed through `set_peer_limits`. Last, they
 * show that waiting calls hold neither a pool worker nor a thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "main/commands.hpp"
#include "main/json_fields.hpp"
#include "main/peer_limits.hpp"
#include "support/net_fixture.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Ollama : public test::NetBackend {
 protected:
  // `workers` is the size of the command pool; four lets tests run several calls side by side.
  explicit Ollama(std::size_t workers = 4) : NetBackend(workers) {}

  // Answers every path with `body` and `status`, noting what was asked.
  void serve(std::string body, int status = 200, std::string type = "application/json") {
    // The handler runs on the server's own threads, so the recorded vectors are filled under the
    // mutex.
    auto handler = [this, body, status, type](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      paths.push_back(req.path);
      bodies.push_back(req.body);
      accept.push_back(req.get_header_value("Accept"));
      content_type.push_back(req.get_header_value("Content-Type"));
      res.status = status;
      res.set_content(body, type.c_str());
    };
    // `.*` matches every path, so both GET and POST requests are answered with the same body and
    // status.
    server.server.Get(".*", handler);
    server.server.Post(".*", handler);
    server.start();
  }

  test::LoopbackServer server;
  // Parallel vectors with one entry per request, in the order the requests arrived.
  std::vector<std::string> paths, bodies, accept, content_type;

 private:
  std::mutex mutex_;
};

TEST_F(Ollama, CheckIsAvailableOnAnyStatus) {
  // The check needs only an answer: 404 and 500 count as available just as 200 does.
  for (int status : {200, 404, 500}) {
    test::LoopbackServer s;
    s.server.Get("/api/version", [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content("{\"version\":\"0.5.1\"}", "application/json");
    });
    s.start();
    auto a = run("check_ollama", {{"address", s.base()}});
    ASSERT_TRUE(a.ok) << status << ": " << a.payload;
    EXPECT_EQ(a.payload, "\"available\"") << status;
  }
}

TEST_F(Ollama, CheckSendsThePathAppendedAsWritten) {
  serve("{}");
  ASSERT_EQ(run("check_ollama", {{"address", server.base() + "/"}}).payload, "\"available\"");
  ASSERT_EQ(paths.size(), 1u);
  // The address's trailing slash is kept, so the path starts with a doubled slash; the address is
  // not normalised.
  EXPECT_EQ(paths[0], "//api/version");
  EXPECT_EQ(accept[0], "*/*");
}

TEST_F(Ollama, CheckWithoutServerIsUnavailableAndPrinted) {
  std::string base = test::closed_address();
  struct Case {
    std::string address;
    std::string line_start;
  } cases[] = {
      {"", "Ollama check error: builder error"},
      {"localhost:11434", "Ollama check error: builder error"},
      {base, "Ollama check error: error sending request for url (" + base +
                 "/api/version): connection refused"},
  };
  // An empty address, or one without a scheme, fails while building the request, and a closed port
  // fails on connect. All three still reply ok with "unavailable" and print exactly one line.
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto a = run_printing("check_ollama", {{"address", c.address}}, lines);
    ASSERT_TRUE(a.ok) << c.address;
    EXPECT_EQ(a.payload, "\"unavailable\"");
    ASSERT_EQ(lines.size(), 1u) << c.address;
    // `rfind(x, 0) == 0` is a prefix test: only the start of the line is fixed.
    EXPECT_EQ(lines[0].rfind(c.line_start, 0), 0u) << lines[0];
  }
}

// The page takes a text that names the connection as "no server there".
TEST_F(Ollama, ClosedPortFailuresNameTheConnection) {
  std::string base = test::closed_address();
  struct Case {
    const char* command;
    json args;
    std::string path, line;
  } cases[] = {
      {"list_ollama_models", {{"address", base}}, "/api/tags", "Ollama list models error: "},
      {"generate_ollama_text",
       {{"address", base}, {"model", "m"}, {"prompt", "p"}},
       "/api/generate",
       "Ollama generate error: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto a = run_printing(c.command, c.args, lines);
    // The reply is exactly the text the printed line shows after its prefix.
    const std::string text =
        "error sending request for url (" + base + c.path + "): connection refused";
    ASSERT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.payload, text) << c.command;
    EXPECT_EQ(lines, std::vector<std::string>{c.line + text}) << c.command;
  }
}

// Each entry keeps only name, modified_at and size. A missing or mistyped field becomes "" or 0, a
// non-object entry becomes an all-default record, and only a whole non-negative integer counts as
// a number.
TEST_F(Ollama, ListMapsEntriesLeniently) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string want;  // reply JSON, or the error text
  } cases[] = {
      {"full entries",
       R"({"models":[{"name":"llama3","modified_at":1700000000,"size":4661224676,"digest":"x"}]})",
       true, R"([{"name":"llama3","modified_at":1700000000,"size":4661224676}])"},
      {"text time stamp, no size, number name",
       R"({"models":[{"name":"a","modified_at":"2024-05-01T10:00:00Z"},{"name":7,"size":12},"junk"]})",
       true,
       R"([{"name":"a","modified_at":0,"size":0},{"name":"","modified_at":0,"size":12},{"name":"","modified_at":0,"size":0}])"},
      {"fractions, exponents and negatives are no counts",
       R"({"models":[{"name":"b","modified_at":1.5,"size":-3},{"name":"c","size":1e3}]})", true,
       R"([{"name":"b","modified_at":0,"size":0},{"name":"c","modified_at":0,"size":0}])"},
      {"empty list", R"({"models":[]})", true, "[]"},
      {"only an error", R"({"error":"boom"})", false, "Invalid response format"},
      {"models no array", R"({"models":{}})", false, "Invalid response format"},
      {"an array answer", R"([1,2])", false, "Invalid response format"},
      {"a size past a double", R"({"models":[{"name":"a","size":1e400}]})", false,
       "number overflow parsing '1e400'"},
      // The list is read as it arrives; it must come out as a whole reading would have it.
      {"the last of a name counts, a value of the wrong kind resets it",
       R"({"models":[{"name":"a"}],"models":[{"name":"b","name":{"x":1}},[{"name":"c"}],)"
       R"({"size":2,"size":-1,"modified_at":[3]},{"size":"x","size":5,"name":"d"}]})",
       true,
       R"([{"name":"","modified_at":0,"size":0},{"name":"","modified_at":0,"size":0},)"
       R"({"name":"","modified_at":0,"size":0},{"name":"d","modified_at":0,"size":5}])"},
      {"a later models no array", R"({"models":[1],"models":"x"})", false,
       "Invalid response format"},
      {"members inside an entry are not the entry's",
       R"({"models":"x","models":[{"name":"n","details":{"name":"inner","size":9,)"
       R"("models":[1]},"tags":[{"size":4}]}],"extra":{"models":[]}})",
       true, R"([{"name":"n","modified_at":0,"size":0}])"},
      {"models deeper down only", R"({"x":{"models":[1]}})", false, "Invalid response format"},
      {"names are written back as JSON", R"({"models":[{"name":"a\"b\u00e9\n\u0001/"}]})", true,
       "[{\"name\":\"a\\\"b\u00e9\\n\\u0001/\",\"modified_at\":0,\"size\":0}]"},
      {"a fault after the list", R"({"models":[],"x":tru})", false,
       app::parse_json(R"({"models":[],"x":tru})").error()},
  };
  for (const auto& c : cases) {
    test::LoopbackServer s;
    // `c` is captured by reference; the server is destroyed at the end of the iteration, before
    // `c` changes.
    s.server.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 500;  // the body decides, not the status
      res.set_content(c.body, "application/json");
    });
    s.start();
    auto a = run("list_ollama_models", {{"address", s.base()}});
    EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.payload;
    EXPECT_EQ(a.payload, c.want) << c.name;
  }
}

// What a server sent is quoted in a failure to a few hundred bytes however long it is, and a
// number, a name or a list past a sane length is refused with the limit named.
TEST_F(Ollama, AnswersPastSaneLengthsFailShortly) {
  // Runs of 100000 bytes put these numbers and texts far past any limit the reader has.
  const std::string digits(100000, '7');
  const std::string text(100000, 'x');
  // The details an answer gives when it carries only "response"; each case appends its model value
  // and the closing braces.
  const std::string details =
      R"("details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":)";
  // `zeros(3)` gives "0,0,0": the inside of a models array of n entries.
  auto zeros = [](std::size_t n) {
    std::string list = "0";
    for (std::size_t i = 1; i < n; ++i) list += ",0";
    return list;
  };
  // `records(n)` is the reply expected for n entries that each become all defaults.
  auto records = [](std::size_t n) {
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i)
      list += std::string(i ? "," : "") + R"({"name":"","modified_at":0,"size":0})";
    return list + "]";
  };
  // The reader's kind of fault at the number that starts with `start`.
  auto long_number = [](const std::string& body, const std::string& start) {
    // Every body here is on one line, so the column is the 1-based offset of the number's first
    // character. A number starting at index 40 is reported at column 41.
    return "parse error at line 1, column " + std::to_string(body.find(start) + 1) +
           ": number longer than the limit of 100 characters";
  };
  struct Case {
    const char* name;
    const char* command;
    std::string body;
    std::string want;  // the reply, or the failure
  } cases[] = {
      {"a duration of a hundred thousand digits", "generate_ollama_text",
       R"({"response":"ok","total_duration":1)" + digits + "}", ""},
      {"101 characters in a context", "generate_ollama_text",
       R"({"response":"ok","context":[1,0.)" + std::string(99, '1') + "]}", ""},
      {"100 characters are a number", "generate_ollama_text",
       R"({"response":"ok","context":[0.)" + std::string(98, '1') + "]}",
       R"({"text":"ok",)" + details + R"(""}})"},
      {"a size of a hundred thousand digits", "list_ollama_models",
       R"({"models":[{"name":"a","size":1)" + digits + "}]}", ""},
      {"a control character after a long text", "generate_ollama_text",
       "{\"response\":\"" + text + "\x01\"}",
       app::parse_json("{\"response\":\"" + text + "\x01\"}").error()},
      {"the server's own error, a hundred thousand bytes", "generate_ollama_text",
       R"({"error":")" + text + R"("})", std::string(150, 'x') + "\u2026" + std::string(150, 'x')},
      {"a model name past 1024 bytes", "generate_ollama_text",
       R"({"response":"ok","model":")" + std::string(1025, 'm') + R"("})",
       "the model name in the answer is longer than 1024 bytes"},
      {"a model name of 1024 bytes", "generate_ollama_text",
       R"({"response":"ok","model":")" + std::string(1024, 'm') + R"("})",
       R"({"text":"ok",)" + details + "\"" + std::string(1024, 'm') + "\"}}"},
      {"a name in the list past 1024 bytes", "list_ollama_models",
       R"({"models":[{"name":")" + std::string(1025, 'n') + R"("}]})",
       "a model name in the list is longer than 1024 bytes"},
      {"more than ten thousand models", "list_ollama_models",
       R"({"models":[)" + zeros(10001) + "]}", "the models list holds more than 10000 models"},
      {"ten thousand models", "list_ollama_models", R"({"models":[)" + zeros(10000) + "]}",
       records(10000)},
      {"a later list in place of one past the limit", "list_ollama_models",
       R"({"models":[)" + zeros(10001) + R"(],"models":[]})", "[]"},
  };
  // Cases 0, 1 and 3 need their body to locate the long number, so their `want` is filled in once
  // the table exists. "1777" marks where the long duration or size begins.
  cases[0].want = long_number(cases[0].body, "1777");
  // "0." plus 99 ones is 101 characters, one past the limit. Case 2's "0." plus 98 ones is exactly
  // 100 and is read, and the context then does not appear in the reply.
  cases[1].want = long_number(cases[1].body, "0.111");
  cases[3].want = long_number(cases[3].body, "1777");
  for (const auto& c : cases) {
    test::LoopbackServer s;
    s.server.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, "application/json");
    });
    s.server.Post("/api/generate", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, "application/json");
    });
    s.start();
    auto a = run(c.command, {{"address", s.base()}, {"model", "m"}, {"prompt", "p"}});
    // The first 300 bytes are compared first, so a mismatch shows a readable prefix before any
    // full 100000-byte text.
    EXPECT_EQ(a.payload.substr(0, 300), c.want.substr(0, 300)) << c.name;
    EXPECT_EQ(a.payload, c.want) << c.name;
    if (!a.ok) {
      // A quoted text is cut to 150 bytes, a mark and 150 bytes, so a failure stays within 310
      // bytes.
      EXPECT_LE(a.payload.size(), 310u) << c.name;
    }
  }

  // An address the server sends, a redirect to a closed port, is quoted by its ends.
  const std::string closed = test::closed_address();
  // The redirect points at a closed port with a 100000-byte path, so the error quotes the URL by
  // its first and last 150 bytes.
  const std::string far = closed + "/" + text;
  test::LoopbackServer redirecting;
  redirecting.server.Get(
      "/api/tags", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(far); });
  redirecting.start();
  std::vector<std::string> lines;
  auto a = run_printing("list_ollama_models", {{"address", redirecting.base()}}, lines);
  EXPECT_EQ(a.payload, "error sending request for url (" + far.substr(0, 150) + "\u2026" +
                           far.substr(far.size() - 150) + "): connection refused");
  EXPECT_EQ(lines, std::vector<std::string>{"Ollama list models error: " + a.payload});
}

TEST_F(Ollama, ListFailuresPrintOnlyWhenTheSendFails) {
  // A 200 answer with a text body: the reply is a parse error, and nothing is printed for it.
  serve("this is not json", 200, "text/plain");
  std::vector<std::string> lines;
  auto a = run_printing("list_ollama_models", {{"address", server.base()}}, lines);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.payload.find("parse error"), std::string::npos) << a.payload;
  EXPECT_TRUE(lines.empty());

  // An empty address fails while building the request, which counts as a send failure and prints
  // the reply with its prefix.
  a = run_printing("list_ollama_models", {{"address", ""}}, lines);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload.rfind("builder error", 0), 0u) << a.payload;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Ollama list models error: " + a.payload);
}

TEST_F(Ollama, ListDecodesTheNamedCharset) {
  // `\xe9` is one byte in the declared charset; the reply holds it converted to the two UTF-8
  // bytes shown below.
  serve("{\"models\":[{\"name\":\"caf\xe9\"}]}", 200, "application/json; charset=ISO-8859-1");
  auto a = run("list_ollama_models", {{"address", server.base()}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.json()[0]["name"], "caf\xc3\xa9");
}

TEST_F(Ollama, GenerateSendsTheSortedCompactBody) {
  serve(
      R"({"response":"hi","model":"llama3:latest","total_duration":5,"load_duration":2.5,"prompt_eval_count":3,"eval_count":4})");
  // The prompt holds a quote and a newline, so the body's escaping is checked too.
  auto a = run("generate_ollama_text",
               {{"address", server.base()}, {"model", "m"}, {"prompt", "say \"hi\"\n"}});
  ASSERT_TRUE(a.ok) << a.payload;
  // Integer durations come back written as 5.0 while counts stay integers. The model comes from
  // the answer, not from the request.
  EXPECT_EQ(
      a.payload,
      R"({"text":"hi","details":{"total_duration":5.0,"load_duration":2.5,"prompt_eval_count":3,"eval_count":4,"model":"llama3:latest"}})");
  ASSERT_EQ(bodies.size(), 1u);
  // The body is compact with its keys sorted, and it carries fixed sampling options and `stream`
  // false.
  EXPECT_EQ(
      bodies[0],
      R"({"model":"m","options":{"temperature":0.7,"top_k":40,"top_p":0.9},"prompt":"say \"hi\"\n","stream":false})");
  EXPECT_EQ(paths[0], "/api/generate");
  EXPECT_EQ(content_type[0], "application/json");
  EXPECT_EQ(accept[0], "*/*");
}

TEST_F(Ollama, GenerateReadsAnswers) {
  // Only a string "error" fails; other kinds are ignored. Only top-level members count, a repeated
  // name takes its last value, and a last value of the wrong kind resets to the default. Escaped
  // names are decoded before matching, and a fault anywhere returns the full parser's error text.
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string want;
  } cases[] = {
      {"error text is the failure", R"({"error":"model 'x' not found"})", false,
       "model 'x' not found"},
      {"error object is ignored", R"({"error":{"code":1},"response":"ok"})", true,
       R"({"text":"ok","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
      {"missing counts and mistyped fields",
       R"({"response":5,"eval_count":-1,"total_duration":"7","model":1})", true,
       R"({"text":"","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
      {"no object at all", R"("just text")", true,
       R"({"text":"","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
      {"a whole answer",
       R"({"model":"llama3","response":"hi","total_duration":5,"load_duration":1.5,"prompt_eval_count":3,"eval_count":7})",
       true,
       R"({"text":"hi","details":{"total_duration":5.0,"load_duration":1.5,"prompt_eval_count":3,"eval_count":7,"model":"llama3"}})"},
      {"a nested member is not the answer", R"({"x":{"response":"inner"},"response":"outer"})",
       true,
       R"({"text":"outer","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
      {"only a nested member", R"({"x":[{"response":"inner"}]})", true,
       R"({"text":"","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
      {"a later member replaces an earlier", R"({"response":"first","response":"second"})", true,
       R"({"text":"second","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
      {"a later member that is no text", R"({"response":"first","response":null})", true,
       R"({"text":"","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
      {"escapes in the text", R"({"response":"q\"b\\s\nl\u0001c\u00e9 \ud83d\ude00\/"})", true,
       "{\"text\":\"q\\\"b\\\\s\\nl\\u0001c\xc3\xa9 "
       "\xf0\x9f\x98\x80/\",\"details\":{\"total_duration\":0.0,"
       "\"load_duration\":0.0,\"prompt_eval_count\":0,\"eval_count\":0,\"model\":\"\"}}"},
      {"something after the answer", R"({"response":"x"} x)", false,
       app::parse_json(R"({"response":"x"} x)").error()},
      {"an answer cut short", R"({"response":"x)", false,
       app::parse_json(R"({"response":"x)").error()},
      {"a number past a double", R"({"response":"x","total_duration":1e400})", false,
       "number overflow parsing '1e400'"},
      {"a fault after the text", R"({"response":"long text","x":tru})", false,
       app::parse_json(R"({"response":"long text","x":tru})").error()},
      {"an unknown escape in the text", R"({"response":"bad \q"})", false,
       app::parse_json(R"({"response":"bad \q"})").error()},
      {"a control character in the text", "{\"response\":\"a\x01b\"}", false,
       app::parse_json("{\"response\":\"a\x01b\"}").error()},
      {"a lone surrogate in the text", R"({"response":"\ud800 x"})", false,
       app::parse_json(R"({"response":"\ud800 x"})").error()},
      {"the name spelled with an escape", R"({"respons\u0065":"spelled"})", true,
       R"({"text":"spelled","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
      {"white space around names and values",
       "{ \"respons\\u0065\"" + std::string(120, ' ') + ": \"spaced\" ,\n\"eval_count\"\t:\r7 }",
       true,
       R"({"text":"spaced","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":7,"model":""}})"},
      {"a NUL escape", R"({"response":"a\u0000b"})", true,
       R"({"text":"a\u0000b","details":{"total_duration":0.0,"load_duration":0.0,"prompt_eval_count":0,"eval_count":0,"model":""}})"},
  };
  for (const auto& c : cases) {
    test::LoopbackServer s;
    s.server.Post("/api/generate", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, "application/json");
    });
    s.start();
    // The request's model "x" never shows in the reply; only the answer's own model does.
    auto a = run("generate_ollama_text", {{"address", s.base()}, {"model", "x"}, {"prompt", "p"}});
    EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.payload;
    EXPECT_EQ(a.payload, c.want) << c.name;
  }
}

TEST_F(Ollama, GenerateFailures) {
  // 503 with HTML: the status is ignored, the body fails to parse, and a body failure prints
  // nothing.
  serve("<html>busy</html>", 503, "text/html");
  std::vector<std::string> lines;
  auto a = run_printing("generate_ollama_text",
                        {{"address", server.base()}, {"model", "m"}, {"prompt", "p"}}, lines);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.payload.find("parse error"), std::string::npos) << a.payload;
  EXPECT_TRUE(lines.empty());

  a = run_printing("generate_ollama_text", {{"address", ""}, {"model", "m"}, {"prompt", "p"}},
                   lines);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "builder error: relative URL without a base");
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Ollama generate error: builder error: relative URL without a base"});

  // A missing prompt is refused by the command layer with this text before any request is sent.
  a = run("generate_ollama_text", {{"address", server.base()}, {"model", "m"}});
  EXPECT_EQ(a.payload,
            "invalid args `prompt` for command `generate_ollama_text`: command "
            "generate_ollama_text missing "
            "required key prompt");
}

TEST_F(Ollama, ProxiesAreNeverUsed) {
  serve("{\"models\":[]}");
  test::LoopbackServer proxy;
  std::atomic<int> proxied{0};
  proxy.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("{\"models\":[{\"name\":\"proxy\"}]}", "application/json");
  });
  proxy.start();
  ::setenv("http_proxy", proxy.base().c_str(), 1);
  ::setenv("ALL_PROXY", proxy.base().c_str(), 1);
  // Both proxy variables point at the recording proxy during the call. The reply comes from the
  // real server, and the proxy counts no request.
  auto a = run("list_ollama_models", {{"address", server.base()}});
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(a.payload, "[]");
  EXPECT_EQ(proxied, 0);
}

TEST_F(Ollama, AServerThatNeverAnswersKeepsOnlyItsOwnCallWaiting) {
  test::SilentServer silent;
  // `send` returns a future at once; both calls then wait on a server that never answers.
  auto check = test::send(services, "check_ollama", {{"address", silent.base()}});
  auto generate = test::send(services, "generate_ollama_text",
                             {{"address", silent.base()}, {"model", "m"}, {"prompt", "p"}});
  // Only generate is given 300 ms; check is then polled without waiting, so it must still be
  // pending as well.
  EXPECT_EQ(generate.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(check.wait_for(0ms), std::future_status::timeout);
  // Other calls go on meanwhile.
  auto a = run("write_file", {{"path", home.path() + "/x"}, {"contents", "QQ=="}});
  EXPECT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(check.wait_for(0ms), std::future_status::timeout);
}

// One worker only: if a waiting generation held it, nothing else could run.
class OllamaOneWorker : public Ollama {
 protected:
  // A pool of one worker: a generation that held it while waiting would block every other call.
  OllamaOneWorker() : Ollama(1) {}
};

TEST_F(OllamaOneWorker, SlowGenerationsHoldNoWorker) {
  // Each request sleeps 2 s and then echoes its prompt, so each answer shows which call it belongs
  // to.
  server.server.Post("/api/generate", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(2s);
    auto prompt = json::parse(req.body)["prompt"].get<std::string>();
    res.set_content(json{{"response", prompt}}.dump(), "application/json");
  });
  server.start();
  auto started = std::chrono::steady_clock::now();
  auto first = test::send(services, "generate_ollama_text",
                          {{"address", server.base()}, {"model", "m"}, {"prompt", "one"}});
  auto second = test::send(services, "generate_ollama_text",
                           {{"address", server.base()}, {"model", "m"}, {"prompt", "two"}});
  // Gives both generations time to be sent before the save is queued behind them.
  std::this_thread::sleep_for(100ms);

  auto save = test::send(services, "save_flow",
                         {{"id", "f1"}, {"name", "During"}, {"data", "{\"nodes\":[]}"}});
  // With one worker, the save can finish within 1.5 s only if neither waiting generation holds
  // that worker.
  ASSERT_EQ(save.wait_for(1500ms), std::future_status::ready);
  auto saved = save.get();
  EXPECT_TRUE(saved.ok) << saved.payload;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms);
  // The first generation is still pending after the save, so the save did not wait behind it.
  EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
  auto flow = run("get_flow", {{"id", "f1"}});
  ASSERT_TRUE(flow.ok) << flow.payload;
  EXPECT_EQ(flow.json()["name"], "During");
  EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);

  // Each generation takes at least 2 s, so in turn they would need 4 s; finishing within 3.9 s
  // means they overlapped.
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get().json()["text"], "one");
  EXPECT_EQ(second.get().json()["text"], "two");
  // Both waited side by side, not one after the other.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3900ms);
}

}  // namespace

namespace {

TEST_F(Ollama, BodyFailuresAreNotPrinted) {
  // Content-Length announces 50 bytes, but only the 10 bytes of `{"models":` follow, so reading
  // the body fails.
  test::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"models\":");
  for (const char* command : {"list_ollama_models", "generate_ollama_text"}) {
    std::vector<std::string> lines;
    auto a =
        run_printing(command, {{"address", cut.base()}, {"model", "m"}, {"prompt", "p"}}, lines);
    EXPECT_FALSE(a.ok) << command;
    // Body failures reply with this prefix and the URL up to its /api/ path, and unlike send
    // failures they print nothing.
    EXPECT_EQ(a.payload.rfind("request or response body error for url (" + cut.base() + "/api/", 0),
              0u)
        << a.payload;
    EXPECT_TRUE(lines.empty()) << command;
  }
  // A head alone is enough for the check.
  EXPECT_EQ(run("check_ollama", {{"address", cut.base()}}).payload, "\"available\"");
}

}  // namespace

namespace {

// The thread count of this process from Linux's /proc/self/status, or -1 if that line is not
// found.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST_F(Ollama, WaitingCallsTakeNoThreads) {
  test::SilentServer silent;
  // One finished transfer first, so that the client's own thread is counted before.
  test::RawServer answering("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(run("check_ollama", {{"address", answering.base()}}).payload, "\"available\"");
  // Counted after the first finished transfer, so the client's own lasting thread is already
  // included.
  int before = thread_count();
  std::vector<std::future<test::Answer>> waiting;
  // 64 generations against a server that never answers, each left waiting.
  for (int i = 0; i < 64; ++i)
    waiting.push_back(test::send(services, "generate_ollama_text",
                                 {{"address", silent.base()}, {"model", "m"}, {"prompt", "p"}}));
  // Every call has reached its wait once a later quick call was answered by the same pool.
  EXPECT_TRUE(run("exists_dir", {{"path", "/"}}).ok);
  EXPECT_TRUE(run("write_file", {{"path", home.path() + "/t"}, {"contents", ""}}).ok);
  // The same count as before the 64 waits: a waiting call takes no thread of its own.
  EXPECT_EQ(thread_count(), before);
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0ms), std::future_status::timeout);
}

}  // namespace

namespace {

// A small answer limit for the test's duration.
TEST_F(Ollama, TheModelsListHasALimitOfItsOwn) {
  // Announced one byte past each limit, then cut short: only a limit refuses it unread.
  const std::size_t list_over = app::kMaxOllamaModelList + 1;
  test::RawServer list_server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list_over) +
                              "\r\n\r\n{\"models\":[");
  auto a = run("list_ollama_models", {{"address", list_server.base()}});
  EXPECT_FALSE(a.ok);
  // 4194304 bytes is the list's limit of 4 MiB; the generation limit below is 67108864 bytes, or
  // 64 MiB.
  EXPECT_EQ(a.payload, "request or response body error for url (" + list_server.base() +
                           "/api/tags): the response body is larger than the limit of 4194304 "
                           "bytes (4 MiB)");

  const std::size_t answer_over = app::kMaxOllamaAnswer + 1;
  test::RawServer answer_server("HTTP/1.1 200 OK\r\nContent-Length: " +
                                std::to_string(answer_over) + "\r\n\r\n{\"response\":\"");
  a = run("generate_ollama_text",
          {{"address", answer_server.base()}, {"model", "m"}, {"prompt", "p"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "request or response body error for url (" + answer_server.base() +
                           "/api/generate): the response body is larger than the limit of "
                           "67108864 bytes (64 MiB)");
  // A list as long as a generation answer may be is not refused for its length alone.
  test::RawServer long_list("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list_over) +
                            "\r\n\r\n{\"models\":[");
  // The list limit is raised to the generation limit, so the same announced length is allowed; the
  // call then fails only because the body is cut short.
  app::PeerLimits limits;
  limits.model_list = app::kMaxOllamaAnswer;
  app::set_peer_limits(limits);
  a = run("list_ollama_models", {{"address", long_list.base()}});
  // A default `PeerLimits` puts back the limits the other tests expect.
  app::set_peer_limits({});
  EXPECT_EQ(a.payload.find("larger than the limit"), std::string::npos) << a.payload;
}

class OllamaLimit : public Ollama {
 protected:
  // 1 MiB, 1048576 bytes, for both answers and lists in this fixture.
  static constexpr std::size_t kLimit = std::size_t{1} << 20;
  void SetUp() override {
    Ollama::SetUp();
    app::PeerLimits limits;
    limits.answer = kLimit;
    limits.model_list = kLimit;
    app::set_peer_limits(limits);
  }
  void TearDown() override { app::set_peer_limits({}); }
};

// How every answer here begins; the rest is the text "xxx…", closed by `"}` unless endless.
const std::string kAnswerHead = "{\"response\":\"";

// A whole answer of exactly `size` bytes.
std::string answer_of(std::size_t size) {
  std::string body = kAnswerHead;
  // `size` minus the 13-byte head and the 2 closing bytes is filled with x's; a size of 100 gives
  // 85 x's.
  body.append(size - body.size() - 2, 'x');
  return body + "\"}";
}

// The limit holds for the answer once decoded too: a byte that does not decode is three bytes of
// text, which the page holds in two bytes a character.
TEST_F(OllamaLimit, AnAnswerPastTheLimitOnceDecodedFails) {
  // Ten undecodable bytes, then x's up to 100 bytes below the limit. Decoded, the ten bytes grow
  // by 20, which still leaves the answer under the limit.
  std::string few = kAnswerHead + std::string(10, '\xff');
  few += std::string(kLimit - 100 - few.size() - 2, 'x') + "\"}";
  std::string replaced;
  // What the ten bytes become in the reply, three bytes each, followed by the first x.
  for (int i = 0; i < 10; ++i) replaced += "\xef\xbf\xbd";
  replaced += 'x';
  // Half the limit of bytes that don't decode becomes 524288 × 3 = 1572864 bytes. Two thirds of
  // the limit in Latin-1 is 699050 letters, or 1398100 bytes. Both exceed 1048576 only once
  // decoded.
  struct Case {
    const char* name;
    std::string body, type;
    bool ok;
  } cases[] = {
      {"half the limit of bytes that are not UTF-8",
       kAnswerHead + std::string(kLimit / 2, '\xff') + "\"}", "application/json", false},
      {"two thirds of the limit of Latin-1 letters",
       kAnswerHead + std::string(kLimit * 2 / 3, '\xe9') + "\"}",
       "application/json; charset=ISO-8859-1", false},
      {"a few bytes that are not UTF-8", few, "application/json", true},
  };
  for (const auto& c : cases) {
    test::LoopbackServer s;
    s.server.Post("/api/generate", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, c.type.c_str());
    });
    s.start();
    auto a = run("generate_ollama_text", {{"address", s.base()}, {"model", "m"}, {"prompt", "p"}});
    EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.payload.substr(0, 200);
    if (c.ok)
      EXPECT_EQ(a.json()["text"].get<std::string>().substr(0, replaced.size()), replaced) << c.name;
    else
      EXPECT_EQ(a.payload, "request or response body error for url (" + s.base() +
                               "/api/generate): the response body is larger than the limit of "
                               "1048576 bytes (1 MiB) once decoded")
          << c.name;
  }
}

TEST_F(OllamaLimit, AnAnswerPastTheLimitIsCutOffThereAndFails) {
  // The endless answer stops on its own only after 64 times the limit, or when the client goes.
  auto endless_sent = std::make_shared<std::atomic<std::size_t>>(0);
  // The first chunk is the answer's head, then 64 KiB of x's per call with the string never
  // closed. `endless_sent` keeps the running total for the final check.
  auto endless = [endless_sent](const httplib::Request&, httplib::Response& res) {
    auto filler = std::make_shared<std::string>(64 * 1024, 'x');
    res.set_chunked_content_provider(
        "application/json", [endless_sent, filler, sent = std::size_t{0}](
                                std::size_t, httplib::DataSink& sink) mutable {
          const std::string& piece = sent == 0 ? kAnswerHead : *filler;
          // It stops after more than 64 times the limit, or as soon as a write fails because the
          // client has gone.
          if (sent > 64 * kLimit || !sink.write(piece.data(), piece.size())) {
            sink.done();
            return false;
          }
          sent += piece.size();
          *endless_sent = sent;
          return true;
        });
  };
  // `whole(size, announced)` serves `answer_of(size)` with a Content-Length when announced, and
  // otherwise chunked in pieces of at most 100000 bytes.
  auto whole = [](std::size_t size, bool announced) {
    return [size, announced](const httplib::Request&, httplib::Response& res) {
      auto body = std::make_shared<std::string>(answer_of(size));
      if (announced) return res.set_content(*body, "application/json");
      res.set_chunked_content_provider(
          "application/json", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            return sink.write(body->data() + offset,
                              std::min<std::size_t>(100000, body->size() - offset));
          });
    };
  };
  server.server.Post("/endless/api/generate", endless);
  server.server.Get("/endless/api/tags", endless);
  // Each route sits under its own prefix, which becomes part of the address, so one server covers
  // every case.
  server.server.Post("/over/api/generate", whole(kLimit + 1, true));
  server.server.Post("/at/api/generate", whole(kLimit, true));
  server.server.Post("/at-chunked/api/generate", whole(kLimit, false));
  server.server.Post("/over-chunked/api/generate", whole(kLimit + 1, false));
  server.start();

  const std::string too_large =
      "the response body is larger than the limit of 1048576 bytes (1 MiB)";
  struct Case {
    std::string command, path;
    bool ok;
  } cases[] = {
      {"generate_ollama_text", "/endless", false}, {"list_ollama_models", "/endless", false},
      {"generate_ollama_text", "/over", false},    {"generate_ollama_text", "/over-chunked", false},
      {"generate_ollama_text", "/at", true},       {"generate_ollama_text", "/at-chunked", true},
  };
  for (const auto& c : cases) {
    const std::string address = server.base() + c.path;
    const std::string url =
        address + (c.command == "list_ollama_models" ? "/api/tags" : "/api/generate");
    ::testing::internal::CaptureStdout();
    // Stdout is captured around the call and its wait, to show that these body failures print
    // nothing.
    auto pending =
        test::send(services, c.command, {{"address", address}, {"model", "m"}, {"prompt", "p"}});
    // 20 s bounds the wait, so a client that read the endless answer on would fail here rather
    // than hang.
    const bool answered = pending.wait_for(20s) == std::future_status::ready;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered) << c.path;
    const test::Answer a = pending.get();
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.path << ": " << a.payload.substr(0, 200);
    if (c.ok) {
      // At exactly the limit, the text is the 1048576 bytes less the 13-byte head and 2 closing
      // bytes: 1048561 x's.
      EXPECT_EQ(a.json()["text"].get<std::string>().size(), kLimit - kAnswerHead.size() - 2);
    } else {
      EXPECT_EQ(a.payload, "request or response body error for url (" + url + "): " + too_large)
          << c.command << " " << c.path;
    }
    // None of these cases prints anything, whether it is refused or read at exactly the limit.
    EXPECT_EQ(printed, "") << c.path;
  }
  // The endless answer was stopped near the limit (what the sockets buffer aside), not read on.
  EXPECT_LT(endless_sent->load(), 32 * kLimit);
}

}  // namespace
