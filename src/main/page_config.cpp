#include "main/page_config.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console.hpp"

namespace app {

namespace {

struct CloudVariable {
  const char* provider;
  const char* name;
};

constexpr CloudVariable kCloudVariables[] = {
    {"openai", "COBALT_OPENAI_BASE_URL"},
    {"anthropic", "COBALT_ANTHROPIC_BASE_URL"},
    {"gemini", "COBALT_GEMINI_BASE_URL"},
    {"perplexity", "COBALT_PERPLEXITY_BASE_URL"},
};

bool is_web_address(std::string_view value) {
  return value.starts_with("http://") || value.starts_with("https://");
}

}  // namespace

nlohmann::json page_config_from_environment(host::Acceleration drawing) {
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
  config["softwareDrawing"] = drawing == host::Acceleration::never;
  config["rawArgs"] = true;
  return config;
}

}  // namespace app
