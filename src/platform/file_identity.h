// Which file an open stream or a name stands for, so that the same file
// reached by two names (another path, a link, on Windows another letter
// case or short name) is known to be one.  POSIX systems tell it by device
// and inode; on Windows it is the volume's serial number and the file's
// index on it, since the C runtime's stat has no inode there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace qk::platform {

struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file `f` is open on; none when the system cannot tell.
std::optional<FileIdentity> identity_of(std::FILE* f);
// The existing file `name` (file_names.h) leads to, links followed; none
// when there is no such file.
std::optional<FileIdentity> identity_of(const char* name);

// True when `f` is open on a directory (or, on a POSIX system, on
// something fstat cannot look at): not a file to read bytes from.
bool is_directory(std::FILE* f);

}  // namespace qk::platform
