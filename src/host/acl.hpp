#pragma once
// The permission check of the host's service commands against the resolved capability.

#include <span>
#include <string_view>

#include "host/context.hpp"

namespace host {

// The services and core command sets whose calls the check covers; a name is theirs when it
// starts with one of them and a point ("dialog.confirm", "app.version").
bool is_service_command(std::string_view name);

// A glob over window labels: "*" any run, "?" one character, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// True when at least one grant of the identifier matches the sending window's label and the
// page's execution context.
bool acl_allows(std::span<const CapabilityEntry> capability, std::string_view identifier,
                std::string_view window_label, ExecutionContext context);

}  // namespace host
