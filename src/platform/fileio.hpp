#pragma once
// File-system steps whose failures read as "<system message> (os error N)".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The system's message for `err` followed by " (os error " err ")".
std::string os_error_text(int err);

// Creates or replaces the file with exactly `bytes`; missing parent folders are not created.
// A failure is its cause.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing parent; an existing folder is success, an empty path too.
Result<void> create_dir_all(const std::filesystem::path& path);

// Whether the entry's attributes can be read, following links.
bool entry_exists(const std::filesystem::path& path);

}  // namespace platform
