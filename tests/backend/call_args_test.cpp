// Reading a call's arguments: the direct scan must give exactly what the JSON reader gives, and
// every body it does not take must get the reader's own result or error text.

#include <gtest/gtest.h>

#include <string>

#include "host/call_args.hpp"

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
  for (int i = 0; i < 20000; ++i) doc += "{\"prompt\":\"Grüße 世界 😀 \\\"q\\\" \\\\ " + std::to_string(i) + "\\n\"},";
  const json body = {{"id", "big"}, {"name", "Big"}, {"data", doc}};
  const json got = host::parse_call_args(body.dump());
  EXPECT_EQ(got.at("data").get<std::string>(), doc);
  EXPECT_EQ(got, body);
}

TEST(CallArgs, MalformedBodiesGetTheReaderText) {
  const std::string bodies[] = {
      R"({"a":"\ud800"})",           // lone high surrogate
      R"({"a":"\udc00x"})",          // lone low surrogate
      "{\"a\":\"\xff\"}",            // not UTF-8
      "{\"a\":\"\xed\xa0\x80\"}",    // encoded surrogate
      "{\"a\":\"tab\tinside\"}",     // control character
      R"({"a":"\x"})",               // unknown escape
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

TEST(CallArgs, NonObjectsAreLeftToTheReader) {
  for (const std::string body : {"[1,2]", "\"text\"", "42", "null"})
    EXPECT_EQ(host::parse_call_args(body), json::parse(body)) << body;
}

}  // namespace
