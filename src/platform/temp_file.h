// Temporary storage for streams: the library's buffer interface hands the
// codec streams, and the codec wants files it can seek in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace qk::platform {

// A new temporary file, open for reading and writing in binary mode, that
// goes away when closed or when the process ends; null when none can be
// made.  Each call gets a file of its own, also while other processes make
// theirs (Windows' tmpfile() picks names that collide across processes, and
// in a folder that may not be writable).
std::FILE* open_temp_file();

// A stream that collects what is written to it: in memory where the C
// library can do that (open_memstream), else in a temporary file.
class CollectingStream {
 public:
  CollectingStream();
  ~CollectingStream();
  CollectingStream(const CollectingStream&) = delete;
  CollectingStream& operator=(const CollectingStream&) = delete;

  // Null when the stream could not be made.
  std::FILE* file() const { return file_; }

  // Closes the stream and puts everything written to it into `out`; false
  // when the close (or, for a file, reading it back) failed.
  bool close_into(std::vector<uint8_t>& out);

 private:
  std::FILE* file_ = nullptr;
  char* buf_ = nullptr;  // open_memstream's buffer
  std::size_t len_ = 0;
};

}  // namespace qk::platform
