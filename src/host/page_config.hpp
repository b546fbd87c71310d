#pragma once
// Configuration the program hands to its page: a JSON object the host injects, before any page
// script runs, as the read-only global `__HOST_PAGE_CONFIG__`. The host gives it no meaning.

#include <nlohmann/json.hpp>
#include <string>

namespace host {

// The document-start script that defines the global, deeply frozen. Non-ASCII text is escaped,
// so the JSON stays a valid script literal whatever it holds.
std::string page_config_script(const nlohmann::json& config);

}  // namespace host
