#pragma once
// The rule that keeps names from the page inside the Downloads folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// True when `name` is absolute, starts with a root ("/" or "\") or a drive ("C:"), or has a ".."
// component; "/" and "\" both count as separators, so Windows-style names are judged alike.
bool escapes_folder(std::string_view name);

// The refusal text for a name that leaves the Downloads folder.
std::string outside_downloads_text(std::string_view name);

// Success when the name may be used, else the refusal text.
Result<void> refuse_outside_downloads(std::string_view name);

// As above, and also refused when an existing link on the way out of `beneath` (a name below
// `downloads`, `name` itself unless given) leads out of the folder. Creates nothing.
Result<void> refuse_outside_downloads(const std::filesystem::path& downloads, std::string_view name,
                                      std::optional<std::string_view> beneath = {});

}  // namespace platform
