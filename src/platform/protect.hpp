#pragma once
// Per-user data protection for secrets kept in the database.
//
// A secret is sealed with libsodium's secretbox under a key that belongs to the user account:
// 32 random bytes in "$XDG_CONFIG_HOME/cobalt-relay/protection.key" (else
// "~/.config/cobalt-relay/protection.key"), created 0600 on first use, outside the data folder.
// A database copied to another account, or kept after the key file is lost, cannot be read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Where this user's key file lives; none without a home folder and without $XDG_CONFIG_HOME.
std::optional<std::filesystem::path> protection_key_path();

// True when `stored` is in the protected form made by `protect`.
bool is_protected(std::string_view stored);

// Each failure's text is its cause and never holds the secret.

// The protected form of `plain`: a marker and the Base64 of nonce and sealed bytes. Creates the
// key file when it does not exist yet. Thread-safe.
Result<std::string> protect(std::string_view plain);

// The plain text of a value made by `protect` under this user's key. Thread-safe.
Result<std::string> unprotect(std::string_view stored);

}  // namespace platform
