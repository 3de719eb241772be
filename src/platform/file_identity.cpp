/*
 * Asks the open handle or descriptor itself when given a stream, so the answer does not depend on
 * the name it was opened by. Both overloads fill the same two numbers, which makes their results
 * comparable, and a failed call yields no identity rather than a zero one.
 */
#include "platform/file_identity.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/file_names.h"
#else
#include <sys/stat.h>
#endif

namespace qk::platform {

#ifdef _WIN32

namespace {

std::optional<FileIdentity> identity_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return std::nullopt;
  // The index comes in two 32-bit halves: high 1 and low 2 give 0x100000002.
  return FileIdentity{info.dwVolumeSerialNumber,
                      uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

HANDLE handle_of(std::FILE* f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

}  // namespace

std::optional<FileIdentity> identity_of(std::FILE* f) { return identity_of_handle(handle_of(f)); }

std::optional<FileIdentity> identity_of(const char* name) {
  const std::wstring wide = widen(name);
  // Also stops a name that could not be converted before it reaches the system.
  if (wide.empty()) return std::nullopt;
  // No access asked for: only the file's attributes are read, and every
  // sharing mode is allowed, so that a file open elsewhere can be asked too.
  // Directories open only with backup semantics.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE h = CreateFileW(wide.c_str(), 0, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto id = identity_of_handle(h);
  CloseHandle(h);
  return id;
}

// A failed query counts as no directory here, unlike in the POSIX version.
bool is_directory(std::FILE* f) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle_of(f), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

#else

std::optional<FileIdentity> identity_of(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return std::nullopt;
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<FileIdentity> identity_of(const char* name) {
  struct stat st;
  // stat follows symbolic links, so a link gets its target's identity; lstat would give the link's
  // own.
  if (stat(name, &st) != 0) return std::nullopt;
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

bool is_directory(std::FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode);
}

#endif

}  // namespace qk::platform
