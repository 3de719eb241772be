// Shared helpers for the tests: in-memory stdio streams, whole-buffer runs
// of the codec, and the location of the shared corpus.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "parallel/compressor.h"

namespace qk::test {

using Bytes = std::vector<uint8_t>;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A read-only stream over a copy of the bytes.
class MemoryIn {
 public:
  explicit MemoryIn(Bytes data) : data_(std::move(data)) {
    // fmemopen refuses a zero-sized buffer; an empty stream reads as EOF anyway.
    static uint8_t empty;
    file_ = fmemopen(data_.empty() ? &empty : data_.data(), data_.size(), "rb");
    if (data_.empty()) std::fgetc(file_);  // leave it at its end
  }
  ~MemoryIn() { std::fclose(file_); }
  std::FILE* file() const { return file_; }

 private:
  Bytes data_;
  std::FILE* file_;
};

// A growing stream whose bytes can be taken at any time.
class MemoryOut {
 public:
  MemoryOut() : file_(open_memstream(&buf_, &len_)) {}
  ~MemoryOut() {
    std::fclose(file_);
    std::free(buf_);
  }
  std::FILE* file() const { return file_; }
  Bytes bytes() {
    std::fflush(file_);
    return Bytes(buf_, buf_ + len_);
  }
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  std::FILE* file_;
};

// The outcome of one codec run on buffers.
struct RunResult {
  Bytes out;
  std::string console;
  int status = 0;  // 0, or the failure's exit status
  std::string error;
};

// fmemopen streams cannot seek to the end the way files do for every libc,
// so whole-buffer runs go through a temporary file.
RunResult compress_buffer(const Bytes& input);
RunResult compress_buffer(const Bytes& input, const CompressTuning& tuning);
RunResult expand_buffer(const Bytes& compressed);

// The shared corpus, or an empty path when it is absent.
std::filesystem::path corpus_dir();
std::vector<std::filesystem::path> corpus_files();
Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const Bytes& data);

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace qk::test
