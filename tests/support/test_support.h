// Shared helpers for the tests: in-memory stdio streams, whole-buffer runs
// of the codec, and the location of the shared corpus.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "parallel/compressor.h"

namespace qk::test {

using Bytes = std::vector<uint8_t>;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A read-only stream over a copy of the bytes: in memory where the C library
// can do that, else in a temporary file.
class MemoryIn {
 public:
  explicit MemoryIn(Bytes data);
  ~MemoryIn() { std::fclose(file_); }
  MemoryIn(const MemoryIn&) = delete;
  MemoryIn& operator=(const MemoryIn&) = delete;
  std::FILE* file() const { return file_; }

 private:
  Bytes data_;
  std::FILE* file_;
};

// A growing stream whose bytes can be taken at any time.
class MemoryOut {
 public:
  MemoryOut();
  ~MemoryOut();
  MemoryOut(const MemoryOut&) = delete;
  MemoryOut& operator=(const MemoryOut&) = delete;
  std::FILE* file() const { return file_; }
  Bytes bytes() {
    const std::string s = text();
    return Bytes(s.begin(), s.end());
  }
  std::string text();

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
// Runs op(in, out, console) with `input` in a temporary file and the output
// and console in memory; a CodecError becomes the result's status and text.
RunResult run_streams(const std::function<void(std::FILE*, std::FILE*, std::FILE*)>& op,
                      const Bytes& input);
RunResult compress_buffer(const Bytes& input);
RunResult compress_buffer(const Bytes& input, const CompressTuning& tuning);
RunResult expand_buffer(const Bytes& compressed);

// The shared corpus, or an empty path when it is absent.
std::filesystem::path corpus_dir();
std::vector<std::filesystem::path> corpus_files();
Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const Bytes& data);

// Runs `program` (looked up in PATH when it has no slash) with `args` and its standard output in the file
// `console_file` (created, or emptied); standard input and error are the
// test's.  Returns the exit status, or -1 when the program did not run or
// did not end by itself.
int run_process(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& console_file);

// The command that starts `program`: the words of `launcher` (an emulator's
// command line, words separated by spaces; empty for none), then `program`.
std::vector<std::string> launched(std::string_view launcher, const std::string& program);

// Console text as a file on this platform receives it ("\n" as CR LF on
// Windows) back in the form the tests expect ("\n"); a bare "\n" in Windows
// text is kept, so that it fails the comparison.
std::string common_line_ends(const std::string& text);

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
