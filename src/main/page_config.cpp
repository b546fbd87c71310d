#include "main/page_config.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "host/csp.hpp"
#include "main/peer_limits.hpp"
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

const char* given_address(const CloudVariable& variable) {
  const char* value = std::getenv(variable.name);
  return value && *value ? value : nullptr;
}

// The longest a whole cloud call may take: image models and long completions take minutes.
constexpr long kCloudTimeoutMs = 600000;

}  // namespace

nlohmann::json page_config_from_environment(host::Acceleration drawing) {
  nlohmann::json urls = nlohmann::json::object();
  for (const auto& variable : kCloudVariables) {
    const char* value = given_address(variable);
    if (!value) continue;
    if (auto origin = host::read_web_origin(value); !origin) {
      platform::err_line(std::string("Ignoring ") + variable.name + ": " + origin.error());
      continue;
    }
    urls[variable.provider] = value;
  }
  nlohmann::json config = nlohmann::json::object();
  if (!urls.empty()) config["cloudBaseUrls"] = std::move(urls);
  // The page's cloud calls: a bound on the whole call, and the backend's own on a body that stops
  // arriving.
  config["cloudTimeoutMs"] =
      bound_from_environment("COBALT_CLOUD_TIMEOUT_MS").value_or(kCloudTimeoutMs);
  config["stalledBodyMs"] = peer_limits().stalled_body_ms;
  config["softwareDrawing"] = drawing == host::Acceleration::never;
  config["rawArgs"] = true;
  return config;
}

std::vector<std::string> cloud_api_addresses() {
  std::vector<std::string> addresses;
  for (const auto& variable : kCloudVariables) {
    const char* value = given_address(variable);
    addresses.emplace_back(value && is_web_address(value) ? value : variable.public_address);
  }
  return addresses;
}

}  // namespace app
