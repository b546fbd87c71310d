/*
 * Checks the page configuration built from the environment: which of four base-address variables
 * appear under cloudBaseUrls, the softwareDrawing and rawArgs flags that come with them, and the
 * script that publishes the result as a frozen global. The fixture unsets every variable before
 * and after each test, and each case clears them again, so no value carries from one case to the
 * next.
 */
#include "host/page_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main/page_config.hpp"

namespace {

using nlohmann::json;

// The fixture clears exactly these names, so a case only starts from an empty environment for
// variables listed here.
const std::vector<std::string> kVariables = {"COBALT_OPENAI_BASE_URL", "COBALT_ANTHROPIC_BASE_URL",
                                             "COBALT_GEMINI_BASE_URL",
                                             "COBALT_PERPLEXITY_BASE_URL"};

class PageConfig : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const auto& name : kVariables) ::unsetenv(name.c_str());
  }
};

TEST_F(PageConfig, NamesOnlyTheAddressesThatAreSet) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    json want;
  };
  // Each case pairs environment settings with the expected cloudBaseUrls part. A variable set to
  // an empty string counts as unset, and with no addresses the key is absent altogether.
  const std::vector<Case> cases = {
      {{}, json::object()},
      {{{"COBALT_OPENAI_BASE_URL", ""}}, json::object()},
      {{{"COBALT_OPENAI_BASE_URL", "http://127.0.0.1:9/openai/v1"},
        {"COBALT_GEMINI_BASE_URL", "https://gemini.test"}},
       {{"cloudBaseUrls",
         {{"openai", "http://127.0.0.1:9/openai/v1"}, {"gemini", "https://gemini.test"}}}}},
      {{{"COBALT_ANTHROPIC_BASE_URL", "http://a/v1"}, {"COBALT_PERPLEXITY_BASE_URL", "http://p"}},
       {{"cloudBaseUrls", {{"anthropic", "http://a/v1"}, {"perplexity", "http://p"}}}}},
      // Anything but a web address is left out, so the public address applies.
      {{{"COBALT_OPENAI_BASE_URL", "javascript:alert(1)"},
        {"COBALT_ANTHROPIC_BASE_URL", "file:///etc/passwd"}},
       json::object()},
  };
  for (const auto& c : cases) {
    clear();
    for (const auto& [name, value] : c.env) ::setenv(name.c_str(), value.c_str(), 1);
    json want = c.want;
    // Both flags are added to every expectation: web_view_default gives softwareDrawing false, and
    // rawArgs is expected true whatever addresses are set.
    want["softwareDrawing"] = false;
    want["rawArgs"] = true;
    EXPECT_EQ(app::page_config_from_environment(host::Acceleration::web_view_default), want)
        << want.dump();
  }
}

TEST_F(PageConfig, SaysWhetherTheViewDrawsInSoftware) {
  EXPECT_EQ(app::page_config_from_environment(host::Acceleration::never).at("softwareDrawing"),
            true);
  EXPECT_EQ(
      app::page_config_from_environment(host::Acceleration::web_view_default).at("softwareDrawing"),
      false);
}

TEST_F(PageConfig, ScriptDefinesTheFrozenGlobalWithAnEscapedLiteral) {
  const json config = {{"cloudBaseUrls", {{"openai", "http://x/\u2028</script>\"'"}}}};
  const std::string script = host::page_config_script(config);
  EXPECT_NE(script.find("'__HOST_PAGE_CONFIG__'"), std::string::npos);
  EXPECT_NE(script.find("writable: false"), std::string::npos);
  EXPECT_NE(script.find("configurable: false"), std::string::npos);
  // Only ASCII reaches the script, and the literal reads back as the same JSON.
  for (unsigned char ch : script) EXPECT_LT(ch, 0x80);
  const auto start = script.find("freeze({");
  const auto end = script.rfind("}),");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // start + 7 skips the seven characters of "freeze(" to land on the opening brace, and end + 1
  // keeps the closing brace, so the slice is exactly the object literal. It must parse back to
  // config despite the U+2028, </script> and quotes in it.
  EXPECT_EQ(json::parse(script.substr(start + 7, end + 1 - (start + 7))), config);
}

}  // namespace
