// Reading a call's arguments: the direct scan must give exactly what the JSON reader gives, and
// every body it does not take must get the reader's own result or error text.

#include "host/call_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string reader_error(const std::string& body) {
  try {
    json ignored = json::parse(body);
    (void)ignored;
  } catch (const json::exception& e) {
    return e.what();
  }
  return "";
}

std::string our_error(const std::string& body) {
  try {
    json ignored = host::parse_call_args(body);
    (void)ignored;
  } catch (const json::exception& e) {
    return e.what();
  }
  return "";
}

TEST(CallArgs, SameValueAsTheReader) {
  const std::string bodies[] = {
      R"({})",
      R"(  { }  )",
      R"({"id":"a","name":"Flow","data":"{\"nodes\":[],\"edges\":[]}"})",
      R"({"text":"quote \" back \\ slash \/ b\b f\f n\n r\r t\t"})",
      R"({"u":"\u00e9\u4e16\ud83d\ude00 Grüße 世界 😀"})",
      R"({"n":5,"f":-1.5e3,"t":true,"z":false,"x":null})",
      R"({"items":[{"path":"a,b}","is_binary":false},[1,[2,{"k":"]"}]]],"after":"x"})",
      R"({ "spaced" : "v" , "o" : { "a" : [ 1 , 2 ] } })",
      R"({"dup":"first","dup":"second"})",
      R"({"":""})",
      R"({"nested":{"s":"\"}"}})",
  };
  for (const auto& body : bodies) EXPECT_EQ(host::parse_call_args(body), json::parse(body)) << body;
}

TEST(CallArgs, ABigDocumentSurvivesByteForByte) {
  std::string doc;
  for (int i = 0; i < 20000; ++i)
    doc += "{\"prompt\":\"Grüße 世界 😀 \\\"q\\\" \\\\ " + std::to_string(i) + "\\n\"},";
  const json body = {{"id", "big"}, {"name", "Big"}, {"data", doc}};
  const json got = host::parse_call_args(body.dump());
  EXPECT_EQ(got.at("data").get<std::string>(), doc);
  EXPECT_EQ(got, body);
}

TEST(CallArgs, MalformedBodiesGetTheReaderText) {
  const std::string bodies[] = {
      R"({"a":"\ud800"})",         // lone high surrogate
      R"({"a":"\udc00x"})",        // lone low surrogate
      "{\"a\":\"\xff\"}",          // not UTF-8
      "{\"a\":\"\xed\xa0\x80\"}",  // encoded surrogate
      "{\"a\":\"tab\tinside\"}",   // control character
      R"({"a":"\x"})",             // unknown escape
      R"({"a":"open)",
      R"({"a":1} trailing)",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":tru})",
      R"({"a":[1,2})",
      R"({a:1})",
      "",
  };
  for (const auto& body : bodies) {
    const std::string want = reader_error(body);
    ASSERT_FALSE(want.empty()) << body;
    EXPECT_EQ(our_error(body), want) << body;
  }
}

// The value as compact JSON without recursing: the library's own writer needs a stack frame per
// level, more than a thread has for 20000 levels under the address sanitizer.
std::string flat_dump(const json& root) {
  std::string out;
  struct Open {
    const json* value;
    json::const_iterator next;
  };
  std::vector<Open> stack;
  auto enter = [&](const json& v) {
    if (v.is_array() || v.is_object()) {
      out += v.is_array() ? '[' : '{';
      stack.push_back({&v, v.begin()});
    } else {
      out += v.dump();
    }
  };
  enter(root);
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.value->end()) {
      out += top.value->is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.next != top.value->begin()) out += ',';
    const auto it = top.next++;
    if (top.value->is_object()) out += json(it.key()).dump() + ':';
    enter(*it);
  }
  return out;
}

// What the reader would take: its value, or its error text.
std::string reader_outcome(const std::string& body) {
  try {
    return "value " + flat_dump(json::parse(body));
  } catch (const json::exception& e) {
    return std::string("error ") + e.what();
  }
}

std::string our_outcome(const std::string& body) {
  try {
    return "value " + flat_dump(host::parse_call_args(body));
  } catch (const json::exception& e) {
    return std::string("error ") + e.what();
  }
}

// Bodies damaged at random, with texts long enough to stay in the buffer: a fault found after
// such a text has been decoded in place must still be worded from the body as it came in.
TEST(CallArgs, DamagedBodiesGetTheReadersOutcome) {
  const std::string long_text(5000, 'q');
  const std::string base =
      "{\"id\":\"a\\u00e9\\/\",\"data\":\"" + long_text +
      "\\\"\\n\\ud83d\\ude00 caf\xc3\xa9\",\n \"n\":[1,{\"k\":-2.5e3}],\"more\":\"" + long_text +
      "\\t\\u0041\"}";
  ASSERT_TRUE(json::accept(base));
  const std::string alphabet = "{}[]\",:\\/ -+.eE019tfnu\n\x01\x7f\xc3\xa9\xed\xff";
  std::uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  for (int round = 0; round < 3000; ++round) {
    std::string body = base;
    for (int edits = 1 + next() % 2; edits > 0; --edits) {
      // Mostly near the structure, where the interesting faults are.
      std::size_t at = next() % 3 ? (next() % 2 ? next() % 40 : body.size() - 1 - next() % 60)
                                  : next() % body.size();
      switch (next() % 3) {
        case 0:
          body[at] = alphabet[next() % alphabet.size()];
          break;
        case 1:
          body.erase(at, 1);
          break;
        default:
          body.insert(at, 1, alphabet[next() % alphabet.size()]);
      }
    }
    ASSERT_EQ(our_outcome(body), reader_outcome(body)) << body.substr(0, 80);
  }
}

// Where cut-out pieces once went to the reader alone: each body is judged whole.
TEST(CallArgs, PiecesAreJudgedInTheirPlace) {
  const std::string refused[] = {
      std::string("{\"\":5\0}", 7),            // NUL after a value inside the object
      std::string("{\"a\":\"x\"}\0junk", 14),  // NUL after the object: the reader stops there
      std::string("{\"a\":\"x\0\"}", 9),       // NUL inside a text
      "{\"a\":\xef\xbb\xbf"
      "5}",  // byte-order mark before a value
      "{\"a\":\xef\xbb\xbf\"t\"}",
      "{\"a\":[1,\xef\xbb\xbf"
      "2]}",
      "{\"a\":1e400}",  // overflows a double
  };
  for (const auto& body : refused)
    EXPECT_THROW((void)host::parse_call_args(body), json::exception) << body;

  // The reader would take this one; the text names the NUL where the value should have ended.
  try {
    (void)host::parse_call_args(std::string("{\"a\":1}\0x", 9));
    FAIL();
  } catch (const json::parse_error& e) {
    EXPECT_STREQ(
        e.what(),
        "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while "
        "parsing value - invalid literal; last read: '<U+0000>'; expected end of input");
  }

  // A byte-order mark before the whole body is the reader's too.
  EXPECT_EQ(host::parse_call_args("\xef\xbb\xbf{\"a\":1}"), json::parse("\xef\xbb\xbf{\"a\":1}"));
}

TEST(CallArgs, LargeDeepAndEscapedValues) {
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const std::string bodies[] = {
      "{\"d\":" + deep + "}",
      "{\"d\":" + std::string(20000, '[') + std::string(19999, ']') + "}",  // one left open
      "{\"big\":\"" + std::string(3 << 20, 'x') + "\"}",                    // megabytes, no escape
      // Several long texts, the first of them not at the front, and a key given twice.
      "{\"s\":\"a\",\"one\":\"" + std::string(6000, '1') + "\",\"two\":\"" +
          std::string(7000, '2') + "\\u00e9\",\"one\":\"short\",\"three\":\"" +
          std::string(8000, '3') + "\"}",
      "{\"one\":\"" + std::string(6000, '1') + "\",\"one\":\"" + std::string(5000, '9') + "\"}",
      "{\"e\":\"" + std::string(5000, '-') +
          "\\u0000\\u001f\\ud834\\udd1e\\\"\\\\\\/\\b\\f\\n\\r\\t\"}",
      "{\"n\":[-0,0.5e-400,123456789012345678901234567890,1E+2,-9223372036854775808]}",
  };
  for (const auto& body : bodies)
    EXPECT_EQ(our_outcome(body), reader_outcome(body)) << body.substr(0, 60);
}

TEST(CallArgs, NonObjectsAreLeftToTheReader) {
  for (const std::string body : {"[1,2]", "\"text\"", "42", "null"})
    EXPECT_EQ(host::parse_call_args(body), json::parse(body)) << body;
}

// A call that carries one text raw after its arguments.
TEST(RawArg, SplitsAtTheFirstLineFeed) {
  struct Case {
    const char* what;
    std::string body;
    std::string key;
    std::string want;  // the arguments as JSON, or the start of the refusal's text
  };
  const std::string ascii = "0123456789abcdefghijk";
  const std::string doc = "{\"nodes\":[{\"t\":\"a\\nb \\\"q\\\" é\"}],\n \"edges\":[]}\n";
  const Case cases[] = {
      {"the text as it is, line feeds and escapes kept",
       R"({"id":"f","name":"F"})"
       "\n" +
           doc,
       "data", json{{"id", "f"}, {"name", "F"}, {"data", doc}}.dump()},
      {"an empty text", "{}\n", "data", R"({"data":""})"},
      {"not JSON is still a text", "{\"id\":\"x\"}\n not json", "data",
       R"({"data":" not json","id":"x"})"},
      {"no line feed", R"({"id":"f","data":"x"})", "data", "no line feed"},
      {"the key also in the head", "{\"data\":\"old\"}\nnew", "data", "the raw argument `data`"},
      {"an empty header", "{}\nx", "", "the X-Raw-Arg header"},
      {"two headers joined", "{}\nx", "data, data", "the X-Raw-Arg header"},
      {"a header with a blank", "{}\nx", "da ta", "the X-Raw-Arg header"},
      {"a text that is not UTF-8", "{}\n\xff\xfe", "data", "the raw argument is not UTF-8"},
      {"long runs of ASCII around other characters", "{}\n" + ascii + "é世😀" + ascii + "é", "data",
       json{{"data", ascii + "é世😀" + ascii + "é"}}.dump()},
      {"a cut sequence after a long run of ASCII", "{}\n" + ascii + "\xe4\xb8", "data",
       "the raw argument is not UTF-8"},
      {"an encoded surrogate", "{}\n" + ascii + "\xed\xa0\x80", "data",
       "the raw argument is not UTF-8"},
      {"a broken head gets the reader's text", "{\"id\":}\nx", "data",
       "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = host::read_call_args(c.body, c.key).dump();
    } catch (const std::exception& e) {
      got = e.what();
    }
    if (c.want.starts_with("{"))
      EXPECT_EQ(got, c.want) << c.what;
    else
      EXPECT_TRUE(got.starts_with(c.want)) << c.what << ": " << got;
  }
}

TEST(RawArg, TheTextKeepsTheBodysBuffer) {
  std::string body = R"({"id":"big","name":"Big"})"
                     "\n" +
                     std::string(20 << 20, 'x');
  const char* buffer = body.data();
  const json got = host::read_call_args(std::move(body), "data");
  const auto& text = got.at("data").get_ref<const std::string&>();
  EXPECT_EQ(text.size(), std::size_t(20) << 20);
  EXPECT_EQ(text.data(), buffer);  // moved and shifted in place, never copied
}

TEST(RawArg, WithoutTheHeaderTheBodyIsJson) {
  EXPECT_EQ(host::read_call_args("", std::nullopt), json::object());
  EXPECT_EQ(host::read_call_args("{\"a\":\"x\\ny\"}", std::nullopt), json({{"a", "x\ny"}}));
  // A non-object head is left for the caller's own refusal, not turned into an object.
  EXPECT_EQ(host::read_call_args("null\nx", "data"), json(nullptr));
  EXPECT_EQ(host::read_call_args("[1]\nx", "data"), json::array({1}));
}

}  // namespace
