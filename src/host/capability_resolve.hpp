#pragma once
// Resolution of a capability file against the host's permission catalogue (run by the build
// tool; kept here so it is tested with the rest of the host).

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

struct ResolvedCapability {
  std::map<std::string, int> grants;  // "dialog.message" -> number of allowing permissions reached
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// Expands "service:default", named sets, "core:default" and "service:allow-x"/"deny-x"; a denied
// command is granted nothing. Throws std::runtime_error on a permission the catalogue lacks.
ResolvedCapability resolve_capability(const nlohmann::json& catalogue, const nlohmann::json& capability);

}  // namespace host
