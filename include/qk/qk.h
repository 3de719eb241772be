// qk as a library: compress one file's bytes into the qk format and expand
// them back, between named files, open stdio streams or memory buffers.
//
// The bytes written are exactly those of the qk program.  Every function
// runs one whole operation with state of its own, so calls are independent
// and may run on several threads at once (on different streams).  Nothing
// ever ends the process: a failure comes back as a Result, which a caller
// may turn into an exception with throw_if_failed(); only the `compressed`
// and `expanded` helpers throw on their own.
//
//   #include <qk/qk.h>
//
//   qk::Result r = qk::compress("notes.txt", "notes.qk");
//   if (!r) std::fprintf(stderr, "qk: %s\n", r.message.c_str());
//
//   std::vector<std::uint8_t> packed = qk::compressed(bytes);  // throws qk::Error
//   std::vector<std::uint8_t> again = qk::expanded(packed);
//
// In CMake: find_package(qk) and link the target qk::qkcodec.
//
// Limits: one file per compressed file, at most 4 GiB - 1 bytes of it (the
// header stores the size in 32 bits).  The format carries no checksum: a
// damaged file is caught only when it ends too early or a match runs past
// the stored size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qk {

// What became of one operation.
enum class Outcome {
  ok,
  cannot_open_input,     // missing, unreadable, or a directory
  cannot_create_output,  // the output file cannot be opened for writing
  same_file,             // input and output are one file: nothing was written
  read_failed,           // a read error, or an input too short for a header
  write_failed,          // a write or the final close of the output failed
  already_compressed,    // the input to compress begins with the signature "QAV0"
  too_large,             // the input to compress holds 4 GiB or more
  size_changed,          // the input grew or shrank while it was compressed
  truncated,             // the compressed input ends before its data does
  damaged,               // a match in the compressed input runs past the stored size
};

struct Result {
  Outcome outcome = Outcome::ok;
  // Empty on success; otherwise one line in UTF-8 without a line break, the
  // program's own message where it has one.
  std::string message;
  // The qk program's exit status for the same failure: 0, 1 (already
  // compressed) or 255.
  int exit_status = 0;

  bool ok() const { return outcome == Outcome::ok; }
  explicit operator bool() const { return ok(); }
  // Throws Error for a failure; does nothing on success.
  void throw_if_failed() const;
};

class Error : public std::runtime_error {
 public:
  explicit Error(Result r) : std::runtime_error(r.message), result_(std::move(r)) {}
  Outcome outcome() const { return result_.outcome; }
  int exit_status() const { return result_.exit_status; }
  const Result& result() const { return result_; }

 private:
  Result result_;
};

// `console`, in every function below: where the progress lines "done /
// total\r" and the compressor's three-line report go, as the program prints
// them (thinned out on a terminal); null, the default, for silence.

// Named files.  The output is created or truncated; it is never removed, so
// after a failure it holds what was written before it (it is not even
// created when the input cannot be opened or is the same file).
Result compress(const std::filesystem::path& input, const std::filesystem::path& output,
                std::FILE* console = nullptr);
Result expand(const std::filesystem::path& input, const std::filesystem::path& output,
              std::FILE* console = nullptr);

// Open binary streams, `in` at its start.  To compress, `in` must be
// seekable (a file, not a pipe): its size is found first and it is then read
// from offset 0.  `out` is flushed, not closed.
Result compress(std::FILE* in, std::FILE* out, std::FILE* console = nullptr);
Result expand(std::FILE* in, std::FILE* out, std::FILE* console = nullptr);

// Memory buffers.  `output` is replaced by the produced bytes (after a
// failure, those produced before it).
Result compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
                std::FILE* console = nullptr);
Result expand(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
              std::FILE* console = nullptr);

// The same on memory, returning the bytes and throwing Error on failure.
std::vector<std::uint8_t> compressed(std::span<const std::uint8_t> input);
std::vector<std::uint8_t> expanded(std::span<const std::uint8_t> input);

}  // namespace qk
