#pragma once
// One program per data folder: a later start on the folder hands over to the one that owns it.
// The owner holds a lock on a file in the folder for its whole run (the decision, also without a
// session bus) and a name on the session bus derived from the folder (the way to reach it).

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// The lock file in the data folder; it holds nothing.
inline constexpr const char* kInstanceLockFile = "instance.lock";

// A valid well-known bus name standing for the data folder: the same for every path that leads to
// the same folder, different for different folders ("com.cobaltrelay.app.data_" and 32 hex
// digits of the digest of the folder's canonical path).
std::string instance_bus_name(const std::filesystem::path& data_folder);

// The line a later start prints before it ends, when the owner presented its window or when it
// could not be reached (`why`).
std::string handed_over_text(const std::filesystem::path& data_folder);
std::string not_raised_text(const std::filesystem::path& data_folder, std::string_view why);

}  // namespace app
