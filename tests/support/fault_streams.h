// Streams that fail or lie on purpose: the failures that real files show only
// on a bad disk, a full disk or a file changed by someone else while it is
// read.  Built on fopencookie, so the codec sees ordinary stdio streams.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qk::test {

// Reads `data`; a read that reaches offset `fail_at` fails with EIO.
// Seeking to the end lands on `reported_size`, which may differ from
// data.size() to play a file that changed size after it was measured.
struct FaultyInput {
  std::vector<uint8_t> data;
  uint64_t reported_size = 0;
  uint64_t fail_at = UINT64_MAX;
  uint64_t pos = 0;

  explicit FaultyInput(std::vector<uint8_t> d, uint64_t fail = UINT64_MAX)
      : data(std::move(d)), reported_size(data.size()), fail_at(fail) {}

  // The stream lives as long as this object; close it before.
  std::FILE* open() {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, size_t n) -> ssize_t {
      auto& f = *static_cast<FaultyInput*>(c);
      if (f.pos >= f.fail_at) {
        errno = EIO;
        return -1;
      }
      uint64_t end = f.data.size() < f.fail_at ? f.data.size() : f.fail_at;
      if (f.pos >= end) return 0;
      const size_t take = size_t(end - f.pos < n ? end - f.pos : n);
      std::memcpy(buf, f.data.data() + f.pos, take);
      f.pos += take;
      return ssize_t(take);
    };
    io.seek = [](void* c, off64_t* offset, int whence) -> int {
      auto& f = *static_cast<FaultyInput*>(c);
      const int64_t base = whence == SEEK_SET ? 0
                           : whence == SEEK_CUR ? int64_t(f.pos)
                                                : int64_t(f.reported_size);
      if (base + *offset < 0) return -1;
      f.pos = uint64_t(base + *offset);
      *offset = off64_t(f.pos);
      return 0;
    };
    return fopencookie(this, "rb", io);
  }
};

// Accepts `capacity` bytes and then fails every write with ENOSPC, like a
// disk that fills up.
struct FaultyOutput {
  uint64_t capacity = UINT64_MAX;
  std::vector<uint8_t> data;

  explicit FaultyOutput(uint64_t cap) : capacity(cap) {}

  std::FILE* open() {
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* buf, size_t n) -> ssize_t {
      auto& f = *static_cast<FaultyOutput*>(c);
      const uint64_t room = f.capacity - f.data.size();
      const size_t take = size_t(room < n ? room : n);
      f.data.insert(f.data.end(), buf, buf + take);
      if (take == 0) {
        // 0, not -1: this libc's fwrite adds a -1 from a cookie to the bytes
        // still to write and then reads past the caller's buffer.
        errno = ENOSPC;
        return 0;
      }
      return ssize_t(take);
    };
    return fopencookie(this, "wb", io);
  }
};

}  // namespace qk::test
