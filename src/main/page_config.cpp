#include "main/page_config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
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

const char* given_address(const CloudVariable& variable) {
  const char* value = std::getenv(variable.name);
  return value && *value ? value : nullptr;
}

struct BoundVariable {
  const char* key;
  const char* name;
  std::int64_t default_ms;
};

// The bounds on the page's cloud calls: the whole call, and a body that stops arriving.
constexpr BoundVariable kBoundVariables[] = {
    {"cloudTimeoutMs", "COBALT_CLOUD_TIMEOUT_MS", 600000},
    {"stalledBodyMs", "COBALT_STALLED_BODY_MS", 30000},
};

// Past this a page timer fires at once.
constexpr std::int64_t kLongestTimerMs = 2147483647;

std::int64_t bound_from_environment(const BoundVariable& variable) {
  const char* value = std::getenv(variable.name);
  if (!value || !*value) return variable.default_ms;
  const std::string_view text(value);
  const bool digits = text.size() <= 10 &&
                      std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c); });
  const std::int64_t ms = digits ? std::stoll(std::string(text)) : 0;
  if (ms < 1 || ms > kLongestTimerMs) {
    platform::err_line(std::string("Ignoring ") + variable.name +
                       ": not a whole number of milliseconds from 1 to 2147483647");
    return variable.default_ms;
  }
  return ms;
}

}  // namespace

nlohmann::json page_config_from_environment(host::Acceleration drawing) {
  nlohmann::json urls = nlohmann::json::object();
  for (const auto& variable : kCloudVariables) {
    const char* value = given_address(variable);
    if (!value) continue;
    if (!is_web_address(value)) {
      platform::err_line(std::string("Ignoring ") + variable.name +
                         ": not an http or https address");
      continue;
    }
    urls[variable.provider] = value;
  }
  nlohmann::json config = nlohmann::json::object();
  if (!urls.empty()) config["cloudBaseUrls"] = std::move(urls);
  for (const auto& variable : kBoundVariables)
    config[variable.key] = bound_from_environment(variable);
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
