#pragma once
// The user's home folder, in place of the profile known folder.

#include <filesystem>
#include <optional>

namespace platform {

// $HOME when set and not empty, else the password database's entry for this user; none when
// neither gives a folder. Thread-safe.
std::optional<std::filesystem::path> home_dir();

}  // namespace platform
