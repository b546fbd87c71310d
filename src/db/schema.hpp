#pragma once
// The columns of the current `settings` table, shared by its creation and its migration.

#include <string_view>

namespace db {

inline constexpr std::string_view kSettingsColumns =
    " (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    key TEXT NOT NULL UNIQUE,\n"
    "    value TEXT NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ")";

}  // namespace db
