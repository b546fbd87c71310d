#include "main/page_config.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "host/csp.hpp"
#include "platform/console.hpp"

namespace app {

namespace {

struct CloudVariable {
  const char* provider;
  const char* name;
  // The page's own address when none is given (ui/src/components/providers/cloudProvider.js).
  const char* public_address;
};

constexpr CloudVariable kCloudVariables[] = {
    {"openai", "COBALT_OPENAI_BASE_URL", "https://api.openai.com/v1"},
    {"anthropic", "COBALT_ANTHROPIC_BASE_URL", "https://api.anthropic.com/v1"},
    {"gemini", "COBALT_GEMINI_BASE_URL", "https://generativelanguage.googleapis.com"},
    {"perplexity", "COBALT_PERPLEXITY_BASE_URL", "https://api.perplexity.ai"},
};

// The page's policy must be able to name the address, so both use the same test.
bool is_web_address(std::string_view value) { return host::web_origin(value).has_value(); }

}  // namespace

nlohmann::json page_config_from_environment() {
  nlohmann::json urls = nlohmann::json::object();
  for (const auto& variable : kCloudVariables) {
    const char* value = std::getenv(variable.name);
    if (!value || !*value) continue;
    if (!is_web_address(value)) {
      platform::err_line(std::string("Ignoring ") + variable.name +
                         ": not an http or https address");
      continue;
    }
    urls[variable.provider] = value;
  }
  nlohmann::json config = nlohmann::json::object();
  if (!urls.empty()) config["cloudBaseUrls"] = std::move(urls);
  return config;
}

std::vector<std::string> cloud_api_addresses(const nlohmann::json& page_config) {
  std::vector<std::string> addresses;
  const auto urls = page_config.find("cloudBaseUrls");
  for (const auto& variable : kCloudVariables) {
    std::string address = variable.public_address;
    if (urls != page_config.end() && urls->is_object()) {
      const auto given = urls->find(variable.provider);
      if (given != urls->end() && given->is_string() && !given->get<std::string>().empty())
        address = given->get<std::string>();
    }
    addresses.push_back(std::move(address));
  }
  return addresses;
}

}  // namespace app
