#include "host/csp.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "main/page_config.hpp"
#include "support/cloud_env.hpp"

namespace {

using Policy = test::CloudVariablesCleared;

// directive name -> its sources, as a browser splits the text.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream all(policy);
  std::string part;
  while (std::getline(all, part, ';')) {
    std::stringstream words(part);
    std::string name;
    if (!(words >> name)) continue;
    EXPECT_EQ(out.count(name), 0u) << "repeated directive " << name;
    auto& sources = out[name];
    for (std::string word; words >> word;) sources.push_back(word);
  }
  return out;
}

std::string policy_for_environment() {
  return host::content_security_policy(app::cloud_api_addresses());
}

TEST_F(Policy, PageGetsItsOwnScriptsStylesAndImagesAndNothingElse) {
  const auto d = directives(policy_for_environment());
  using Sources = std::vector<std::string>;
  EXPECT_EQ(d.at("default-src"), Sources{"'none'"});
  EXPECT_EQ(d.at("script-src"), Sources{"'self'"});
  EXPECT_EQ(d.at("style-src"), (Sources{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(d.at("img-src"), (Sources{"'self'", "data:", "blob:"}));
  for (const char* none : {"frame-src", "child-src", "worker-src", "object-src", "base-uri",
                           "form-action", "frame-ancestors"})
    EXPECT_EQ(d.at(none), Sources{"'none'"}) << none;
}

TEST_F(Policy, ConnectsToTheAppTheCallChannelAndTheCloudAddressesInForce) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> want;  // after 'self' and ipc://localhost
  };
  const std::vector<Case> cases = {
      {{},
       {"https://api.openai.com", "https://api.anthropic.com",
        "https://generativelanguage.googleapis.com", "https://api.perplexity.ai"}},
      // A stand-in replaces its provider's address only; one server for two providers is named
      // once.
      {{{"COBALT_OPENAI_BASE_URL", "http://127.0.0.1:41000/openai/v1"},
        {"COBALT_PERPLEXITY_BASE_URL", "http://127.0.0.1:41000/perplexity"}},
       {"http://127.0.0.1:41000", "https://api.anthropic.com",
        "https://generativelanguage.googleapis.com"}},
      {{{"COBALT_GEMINI_BASE_URL", "HTTP://Gemini.Test:8443?x#y"}},
       {"https://api.openai.com", "https://api.anthropic.com", "http://gemini.test:8443",
        "https://api.perplexity.ai"}},
      // Text that would add sources or directives is no address: the public one applies.
      {{{"COBALT_OPENAI_BASE_URL", "http://x; script-src 'unsafe-inline'"},
        {"COBALT_ANTHROPIC_BASE_URL", "http://a b"},
        {"COBALT_GEMINI_BASE_URL", "http://g:port"},
        {"COBALT_PERPLEXITY_BASE_URL", "javascript:alert(1)"}},
       {"https://api.openai.com", "https://api.anthropic.com",
        "https://generativelanguage.googleapis.com", "https://api.perplexity.ai"}},
      // Nor is one that the page would read otherwise or not fetch.
      {{{"COBALT_GEMINI_BASE_URL", "http://User:Secret@gemini.test:8443"},
        {"COBALT_ANTHROPIC_BASE_URL", "http://[::1]:9/v1"}},
       {"https://api.openai.com", "https://api.anthropic.com",
        "https://generativelanguage.googleapis.com", "https://api.perplexity.ai"}},
  };
  for (const auto& c : cases) {
    clear();
    for (const auto& [name, value] : c.env) ::setenv(name.c_str(), value.c_str(), 1);
    const std::string policy = policy_for_environment();
    std::vector<std::string> want = {"'self'", "ipc://localhost"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(directives(policy).at("connect-src"), want) << policy;
    EXPECT_EQ(directives(policy).at("script-src"), std::vector<std::string>{"'self'"}) << policy;
  }
}

// The origin, or the reason an address has none (the "Ignoring …" line's text).
TEST(WebOrigin, KeepsSchemeHostAndPortOnly) {
  const std::string not_web = "not an http or https address";
  const std::string user_info = "has user information (user:pw@)";
  const std::string backslash = "could be read two ways (a backslash)";
  const std::string ipv6 = "could be read two ways (an IPv6 literal)";
  const std::string port = "could be read two ways (a port past 65535)";
  const std::string numeric =
      "could be read two ways (a numeric host that is not plain dotted IPv4)";
  struct Case {
    std::string address;
    std::optional<std::string> want;  // nothing: refused for `why`
    std::string why;                  // empty for an origin
  };
  const std::vector<Case> cases = {
      {"https://api.openai.com/v1", "https://api.openai.com", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
      {"https://Host.Example/path?q=1", "https://host.example", ""},
      {"ftp://h.test/", std::nullopt, not_web},
      {"file:///etc/passwd", std::nullopt, not_web},
      {"https://", std::nullopt, not_web},
      {"https://h.test:", std::nullopt, not_web},
      {"https://h.test:8o", std::nullopt, not_web},
      {"https://h'.test", std::nullopt, not_web},
      {"h.test", std::nullopt, not_web},
      // Read as the page's URL reader reads them, or refused.
      {"https://h.test:65535", "https://h.test:65535", ""},
      {"https://h.test:65536", std::nullopt, port},
      {"https://h.test:123456", std::nullopt, port},
      {"http://10.0.0.255/v1", "http://10.0.0.255", ""},
      {"http://x.1a/", "http://x.1a", ""},
      // A backslash is a "/" to the page: the host is 127.0.0.1 (port 9), then u, then h.test.
      {"http://127.0.0.1:9\\@evil.test:80/v1", std::nullopt, backslash},
      {"http://evil.test\\@127.0.0.1/v1", std::nullopt, backslash},
      {"http://u\\p@h.test/", std::nullopt, backslash},
      {"https://h.test/v1\\x", std::nullopt, backslash},
      // User information (even empty): the page's fetch refuses an address that carries it.
      {"https://u@h.test/", std::nullopt, user_info},
      {"http://user:pw@127.0.0.1:9/v1", std::nullopt, user_info},
      {"http://@h.test/", std::nullopt, user_info},
      {"http://u@p@h.test/", std::nullopt, user_info},
      {"http://u\t@h.test/", std::nullopt, user_info},
      // IPv6 literals: the policy has no form for one, and the page writes [0:0::1] as [::1].
      {"http://[fe80::1]/", std::nullopt, ipv6},
      {"http://[::1]:8080/v1", std::nullopt, ipv6},
      {"http://[0:0::1]:8080", std::nullopt, ipv6},
      {"https://[::1", std::nullopt, ipv6},
      {"https://[::1]x", std::nullopt, ipv6},
      // Numbers the page reads as the IPv4 address 127.0.0.1, or refuses.
      {"http://127.1:9/", std::nullopt, numeric},
      {"http://0x7f.0.0.1/", std::nullopt, numeric},
      {"http://2130706433/", std::nullopt, numeric},
      {"http://127.0.0.01/", std::nullopt, numeric},
      {"http://127.0.0.1./", std::nullopt, numeric},
      {"http://1.2.3.256/", std::nullopt, numeric},
      {"http://a.b.1/", std::nullopt, numeric},
      {"http://h.0X/", std::nullopt, numeric},
  };
  for (const auto& c : cases) {
    const auto origin = host::read_web_origin(c.address);
    EXPECT_EQ(host::web_origin(c.address), c.want) << c.address;
    EXPECT_EQ(origin ? std::string() : origin.error(), c.why) << c.address;
  }
}

}  // namespace
