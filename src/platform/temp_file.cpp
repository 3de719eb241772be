/*
 * Gives out seekable temporary streams and collects what was written to a stream into a vector.
 * Windows backs the collector with a temporary file and reads it back; elsewhere the C library
 * grows a memory buffer. Either way close_into() ends the stream and nulls file_, so a second call
 * returns false and the destructor does not close twice.
 */
#include "platform/temp_file.h"

#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#endif

namespace qk::platform {

#ifdef _WIN32

std::FILE* open_temp_file() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  // CREATE_NEW fails on a name that exists, so a name another process took
  // at the same moment is never shared; the next number is tried instead.
  static LONG counter = 0;
  const unsigned long long seed =
      (unsigned long long)GetCurrentProcessId() << 32 ^ GetTickCount64();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long long k =
        seed + (unsigned long long)InterlockedIncrement(&counter) * 0x9E3779B97F4A7C15ull;
    const std::wstring name = dir + (L"qk-" + std::to_wstring(k) + L".tmp");
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Only a taken name is worth another number; other errors, such as a missing folder, would
      // repeat.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      return nullptr;
    }
    // The descriptor owns the handle from here on, so closing it closes both.
    std::FILE* f = _fdopen(fd, "w+b");
    if (!f) _close(fd);
    return f;
  }
  return nullptr;
}

CollectingStream::CollectingStream() : file_(open_temp_file()) {}

CollectingStream::~CollectingStream() {
  if (file_) std::fclose(file_);
}

bool CollectingStream::close_into(std::vector<uint8_t>& out) {
  out.clear();
  if (!file_) return false;
  bool ok = std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0;
  uint8_t block[1 << 16];
  for (std::size_t got; ok && (got = std::fread(block, 1, sizeof block, file_)) > 0;)
    out.insert(out.end(), block, block + got);
  ok = ok && !std::ferror(file_);
  // fclose comes first in the expression so that it runs even after a failed read.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

#else

std::FILE* open_temp_file() { return std::tmpfile(); }

CollectingStream::CollectingStream() : file_(open_memstream(&buf_, &len_)) {}

CollectingStream::~CollectingStream() {
  if (file_) std::fclose(file_);
  std::free(buf_);
}

bool CollectingStream::close_into(std::vector<uint8_t>& out) {
  out.clear();
  if (!file_) return false;
  // open_memstream brings buf_ and len_ up to date only on a flush or close, so the close must
  // precede the copy.
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  out.assign(buf_, buf_ + len_);
  return ok;
}

#endif

}  // namespace qk::platform
