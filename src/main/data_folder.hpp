#pragma once
// The program's data folder under the home folder: the database and the error logs live there.

namespace app {

inline constexpr const char* kDataFolderName = ".vesper";

}  // namespace app
