// Streams that fail or lie on purpose: the failures that real files show only
// on a bad disk, a full disk or a file changed by someone else while it is
// read.
//
// The codec sees ordinary stdio streams.  Each fault stream is a real FILE*
// (open on the null device), and the test programs are linked with the C
// library's stream calls that the codec makes wrapped (GNU ld's --wrap, see
// tests/CMakeLists.txt): a call on a fault stream is answered here, any other
// call goes on to the C library.  The seam is the link, so it works alike on
// every C library the linker links against, Windows' included, and the
// streams behave the same everywhere: no stdio buffer lies between the codec
// and the fault.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace qk::test {

// What a fault stream does in place of the C library.
class FaultStream {
 public:
  virtual ~FaultStream();
  // Bytes moved, as a read() or write() system call would: a read that
  // returns fewer than `n` has met the end or a failure, a write that takes
  // fewer has failed.
  virtual std::size_t read(void* dst, std::size_t n);
  virtual std::size_t write(const void* src, std::size_t n);
  // fseek's arguments; false for a position before the start.
  virtual bool seek(int64_t offset, int whence);
  virtual int64_t tell() const { return 0; }

  bool error = false;  // what ferror() reports

 protected:
  // Opens the stand-in FILE* and routes its calls here.  The stream lives as
  // long as this object; close it before.
  std::FILE* attach();
};

// Reads `data`; a read that reaches offset `fail_at` fails.  Seeking to the
// end lands on `reported_size`, which may differ from data.size() to play a
// file that changed size after it was measured.
struct FaultyInput : FaultStream {
  std::vector<uint8_t> data;
  uint64_t reported_size = 0;
  uint64_t fail_at = UINT64_MAX;
  uint64_t pos = 0;

  explicit FaultyInput(std::vector<uint8_t> d, uint64_t fail = UINT64_MAX)
      : data(std::move(d)), reported_size(data.size()), fail_at(fail) {}

  std::FILE* open() { return attach(); }
  std::size_t read(void* dst, std::size_t n) override;
  bool seek(int64_t offset, int whence) override;
  int64_t tell() const override { return int64_t(pos); }
};

// Accepts `capacity` bytes and then fails every write, like a disk that
// fills up.
struct FaultyOutput : FaultStream {
  uint64_t capacity = UINT64_MAX;
  std::vector<uint8_t> data;

  explicit FaultyOutput(uint64_t cap) : capacity(cap) {}

  std::FILE* open() { return attach(); }
  std::size_t write(const void* src, std::size_t n) override;
  int64_t tell() const override { return int64_t(data.size()); }
};

}  // namespace qk::test
