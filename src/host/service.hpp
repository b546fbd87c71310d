#pragma once
// A host service (plugin): a named set of commands the page reaches as "<service>.<command>",
// with an optional script put into every page. Calls arrive on the event-loop thread after the
// ACL check; a service may answer later, from any thread, through the call's responder.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/bridge.hpp"

namespace host {

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Runs before the first page: the service's own settings from the configuration (or null).
  virtual void configure(const nlohmann::json& /*settings*/) {}
  virtual std::string_view page_script() const { return {}; }
  // Takes the call when it has the command; false leaves it to the host ("not found").
  virtual bool handle(std::string_view command, Invocation& call) = 0;
};
using ServicePtr = std::unique_ptr<Service>;

// The argument errors of service commands, in the same words as the program's commands.
std::string missing_arg(std::string_view command, std::string_view key);
std::string wrong_arg(std::string_view command, std::string_view key, std::string_view expected,
                      const nlohmann::json& got);

// The file-system service: configured and present, but the capability grants none of its
// commands, so it carries none.
ServicePtr make_fs_service();

}  // namespace host
