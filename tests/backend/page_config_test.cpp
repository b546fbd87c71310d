#include "host/page_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main/page_config.hpp"
#include "support/cloud_env.hpp"

namespace {

using nlohmann::json;

using PageConfig = test::CloudVariablesCleared;

TEST_F(PageConfig, NamesOnlyTheAddressesThatAreSet) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    json want;
  };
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
    want["softwareDrawing"] = false;
    want["rawArgs"] = true;
    EXPECT_EQ(app::page_config_from_environment(host::Acceleration::web_view_default), want)
        << want.dump();
  }
}

// A value the page would read as another host than the policy names is refused, with its line.
TEST_F(PageConfig, RefusesWhatThePageReadsOtherwise) {
  for (const char* value : {"http://127.0.0.1:9\\@evil.test:80/v1", "http://127.1:9/v1"}) {
    clear();
    ::setenv("COBALT_OPENAI_BASE_URL", value, 1);
    ::testing::internal::CaptureStderr();
    const json config = app::page_config_from_environment(host::Acceleration::web_view_default);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Ignoring COBALT_OPENAI_BASE_URL: not an http or https address\n")
        << value;
    EXPECT_FALSE(config.contains("cloudBaseUrls")) << value;
    EXPECT_EQ(app::cloud_api_addresses().front(), "https://api.openai.com/v1") << value;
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
  EXPECT_EQ(json::parse(script.substr(start + 7, end + 1 - (start + 7))), config);
}

}  // namespace
