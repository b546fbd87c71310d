/*
 * Expands a capability's permission strings against the catalogue into a count of allowing
 * permissions per command, then removes every denied command. Each permission splits at its last
 * colon into a service and a name. A default, a named set or core's default recurses into its
 * listed permissions. An allow- or deny- name is matched against each command's hyphenated form.
 */
#include "host/capability_resolve.hpp"

#include <algorithm>
#include <stdexcept>

namespace host {

namespace {

using nlohmann::json;

std::string kebab(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

void expand(const json& catalogue, const std::string& permission, ResolvedCapability& out,
            std::set<std::string>& denied, int depth) {
  // Depths 0 to 8 are taken, nine levels from the capability's own list, so a set that names
  // itself ends here with an error rather than recursing without end.
  if (depth > 8) throw std::runtime_error("permission sets nest too deep at " + permission);
  const auto colon = permission.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("permission without a service: " + permission);
  std::string service = permission.substr(0, colon);
  const std::string name = permission.substr(colon + 1);
  // "core:dialog:allow-x" splits into service "core:dialog" and loses the prefix to become
  // "dialog", while "core:default" splits into service "core" and takes the branch below.
  if (service.rfind("core:", 0) == 0) service = service.substr(5);
  if (service == "core") {
    if (name != "default") throw std::runtime_error("unknown permission " + permission);
    for (const auto& p : catalogue.at("groups").at("core")) expand(catalogue, p.get<std::string>(), out, denied, depth + 1);
    return;
  }
  const json& services = catalogue.at("services");
  const auto entry = services.find(service);
  if (entry == services.end()) throw std::runtime_error("unknown service in " + permission);
  if (name == "default") {
    for (const auto& p : entry->at("default"))
      expand(catalogue, service + ":" + p.get<std::string>(), out, denied, depth + 1);
    return;
  }
  if (entry->contains("sets") && entry->at("sets").contains(name)) {
    for (const auto& p : entry->at("sets").at(name))
      expand(catalogue, service + ":" + p.get<std::string>(), out, denied, depth + 1);
    return;
  }
  for (const auto& command : entry->at("commands")) {
    const std::string c = command.get<std::string>();
    // A command "open_file" matches "allow-open-file", but the grants key keeps the underscore
    // form, "dialog.open_file"; each further allow reached raises its count.
    if (name == "allow-" + kebab(c)) {
      ++out.grants[service + "." + c];
      return;
    }
    if (name == "deny-" + kebab(c)) {
      denied.insert(service + "." + c);
      return;
    }
  }
  // A name that is no default, no set and no allow or deny of a listed command is refused.
  throw std::runtime_error("unknown permission " + permission);
}

}  // namespace

ResolvedCapability resolve_capability(const json& catalogue, const json& capability) {
  ResolvedCapability out;
  out.windows = capability.value("windows", std::vector<std::string>{});
  out.webviews = capability.value("webviews", std::vector<std::string>{});
  std::set<std::string> denied;
  for (const auto& p : capability.at("permissions")) expand(catalogue, p.get<std::string>(), out, denied, 0);
  // Denials are applied only after every permission is expanded, so a deny removes the command
  // whatever order the permissions come in.
  for (const auto& d : denied) out.grants.erase(d);
  return out;
}

}  // namespace host
