#pragma once
// File steps beneath one folder that never follow a link out of it. Names are relative and
// "/"-separated; "" names the folder itself. A link whose target stays beneath the folder is
// followed; an absolute target, or one that climbs above the folder, counts as leaving it.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Why a step beneath the folder did not happen.
struct BeneathFailure {
  bool escapes = false;  // the name leads out of the folder (through ".." or a link)
  std::string cause;     // otherwise the system's text, "<message> (os error N)"
};

// How names are resolved: the kernel's openat2 with RESOLVE_BENEATH, or a walk of one
// component at a time with O_NOFOLLOW opens from a directory descriptor (the fallback when
// openat2 is missing; the two agree).
enum class Resolver { kernel, walk };

// Success, or why the step did not happen.
using Beneath = Result<void, BeneathFailure>;

// Opens `name` beneath the directory descriptor `dir` like openat(dir, name, flags, mode).
// Returns the new descriptor (the caller closes it) or the failure. `kernel` falls back to the
// walk when the system has no openat2.
Result<int, BeneathFailure> open_beneath(int dir, std::string_view name, int flags, mode_t mode,
                                         Resolver how);

// Fails only when an existing part of `name` beneath `root` leads out of it; a missing part ends
// the look-up. Creates nothing. A missing `root` is no failure.
Beneath check_beneath(const std::filesystem::path& root, std::string_view name);

// Creates or replaces the file `name` beneath `root` with exactly `bytes`; missing parent folders
// are not created.
Beneath write_beneath(const std::filesystem::path& root, std::string_view name,
                      std::string_view bytes);

// Creates the folder `name` beneath `root` and every missing folder on the way; an existing
// folder is success.
Beneath create_dirs_beneath(const std::filesystem::path& root, std::string_view name);

// Whether any entry, a link included, is at `name` beneath `root` (links on the way are followed
// while they stay beneath it; the last part is not followed).
bool entry_beneath(const std::filesystem::path& root, std::string_view name);

// A file written beneath `root` under a hidden temporary name in the folder of `name`, and moved
// to `name` only when complete: until then nothing is at `name` that was not there before, and a
// file never committed is removed. It is locked (flock) while it is written. The move replaces what
// is at `name`, a link itself rather than where it points.
class StagedFile {
 public:
  static Result<StagedFile, BeneathFailure> create(const std::filesystem::path& root,
                                                   std::string_view name);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  Beneath write(std::string_view bytes);
  // Closes the file and moves it to its name; afterwards the object holds nothing.
  Beneath commit();

 private:
  StagedFile(int dir, int file, std::string temp, std::string base);
  void discard();

  int dir_ = -1;
  int file_ = -1;
  std::string temp_;  // the temporary name in `dir_`
  std::string base_;  // the last part of the name
};

// Whether `name` is of the form StagedFile gives its files: ".cr-download-" + 8 lower-case hex
// digits + ".part".
bool is_staged_name(std::string_view name);

// Removes from `folder` itself (not its sub-folders) the staged files that transfers left behind
// when a program ended before them: the user's own regular files of the staged form that no
// running transfer holds. A transfer holds its file locked until it has its name, in this
// program or in another instance running beside it. Links (never followed), folders, other
// kinds of entries and every other name stay. Returns how many were removed.
std::size_t remove_abandoned_staged_files(const std::filesystem::path& folder);

// `folder` + "/" + `name`, or `name` alone for an empty folder: a name beneath a sub-folder.
std::string join_beneath(std::string_view folder, std::string_view name);

}  // namespace platform
