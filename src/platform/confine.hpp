#pragma once
// The rule that keeps names from the page inside the Downloads folder.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True when `name` is absolute, starts with a root ("/" or "\") or a drive ("C:"), or has a ".."
// component; "/" and "\" both count as separators, so Windows-style names are judged alike.
bool escapes_folder(std::string_view name);

// The refusal text for a name that escapes, or none when the name may be used.
std::optional<std::string> refuse_outside_downloads(std::string_view name);

}  // namespace platform
