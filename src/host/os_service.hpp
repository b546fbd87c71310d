#pragma once
// The OS-information service: platform, version, type, family, architecture, executable
// extension and locale of the machine. The host name is offered only when its switch is on.

#include <optional>
#include <string>

#include "host/service.hpp"

namespace host {

ServicePtr make_os_service();

// "en_US.UTF-8" -> "en-US"; none for an empty, "C" or "POSIX" locale.
std::optional<std::string> bcp47_locale(std::string_view posix_locale);

}  // namespace host
