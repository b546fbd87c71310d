#include "host/page_config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/page_config.hpp"
#include "main/peer_limits.hpp"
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
    want["cloudTimeoutMs"] = 600000;
    want["stalledBodyMs"] = 30000;
    want["softwareDrawing"] = false;
    want["rawArgs"] = true;
    EXPECT_EQ(app::page_config_from_environment(host::Acceleration::web_view_default), want)
        << want.dump();
  }
}

// A value the page would read as another host than the policy names, or would not fetch, is
// refused with its line, which names the reason.
TEST_F(PageConfig, RefusesWhatThePageReadsOtherwise) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:9\\@evil.test:80/v1", "could be read two ways (a backslash)"},
      {"http://127.1:9/v1",
       "could be read two ways (a numeric host that is not plain dotted IPv4)"},
      {"http://[::1]:8080/v1", "could be read two ways (an IPv6 literal)"},
      {"http://127.0.0.1:65536/v1", "could be read two ways (a port past 65535)"},
      {"http://user:pw@127.0.0.1:9/v1", "has user information (user:pw@)"},
      {"http://@127.0.0.1:9/v1", "has user information (user:pw@)"},
      {"javascript:alert(1)", "not an http or https address"},
  };
  for (const auto& [value, why] : cases) {
    clear();
    ::setenv("COBALT_OPENAI_BASE_URL", value.c_str(), 1);
    ::testing::internal::CaptureStderr();
    const json config = app::page_config_from_environment(host::Acceleration::web_view_default);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Ignoring COBALT_OPENAI_BASE_URL: " + why + "\n")
        << value;
    EXPECT_FALSE(config.contains("cloudBaseUrls")) << value;
    EXPECT_EQ(app::cloud_api_addresses().front(), "https://api.openai.com/v1") << value;
  }
}

// The bounds on the page's cloud calls, each set alone (the other keeps its default); a value
// that is not a whole number of milliseconds a page timer can wait is refused with its line, and
// the default applies.
TEST_F(PageConfig, HandsOnTheCloudCallBounds) {
  const json defaults = {{"cloudTimeoutMs", 600000}, {"stalledBodyMs", 30000}};
  const std::map<std::string, std::string> key_of = {{"COBALT_CLOUD_TIMEOUT_MS", "cloudTimeoutMs"},
                                                     {"COBALT_STALLED_BODY_MS", "stalledBodyMs"}};
  struct Case {
    std::string name;
    std::string value;
    std::optional<int64_t> want;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"COBALT_CLOUD_TIMEOUT_MS", "1500", 1500},
      {"COBALT_CLOUD_TIMEOUT_MS", "2147483647", 2147483647},
      {"COBALT_STALLED_BODY_MS", "1", 1},
      {"COBALT_STALLED_BODY_MS", "0250", 250},
      {"COBALT_STALLED_BODY_MS", "", 30000},
      {"COBALT_CLOUD_TIMEOUT_MS", "0", std::nullopt},
      {"COBALT_CLOUD_TIMEOUT_MS", "-5", std::nullopt},
      {"COBALT_CLOUD_TIMEOUT_MS", "2147483648", std::nullopt},
      {"COBALT_CLOUD_TIMEOUT_MS", "10s", std::nullopt},
      {"COBALT_STALLED_BODY_MS", "99999999999999999999", std::nullopt},
      {"COBALT_STALLED_BODY_MS", "1.5", std::nullopt},
      {"COBALT_STALLED_BODY_MS", " 100", std::nullopt},
      {"COBALT_STALLED_BODY_MS", "+100", std::nullopt},
      {"COBALT_STALLED_BODY_MS", "abc", std::nullopt},
  };
  clear();
  for (const auto& [key, value] : defaults.items())
    EXPECT_EQ(app::page_config_from_environment(host::Acceleration::web_view_default).at(key),
              value);
  for (const auto& c : cases) {
    clear();
    ::setenv(c.name.c_str(), c.value.c_str(), 1);
    ::testing::internal::CaptureStderr();
    app::read_peer_limits_from_environment();
    const json config = app::page_config_from_environment(host::Acceleration::web_view_default);
    const std::string err = ::testing::internal::GetCapturedStderr();
    app::set_peer_limits({});
    json want = defaults;
    if (c.want) want[key_of.at(c.name)] = *c.want;
    EXPECT_EQ(err, c.want ? ""
                          : "Ignoring " + c.name +
                                ": not a whole number of milliseconds from 1 to 2147483647\n")
        << c.name << "=" << c.value;
    for (const auto& [key, value] : want.items())
      EXPECT_EQ(config.at(key), value) << c.name << "=" << c.value;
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
