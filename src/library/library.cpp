// The public interface: a thin layer over compress_streams/expand_streams
// that turns CodecError into a Result and memory buffers into streams.
#include <memory>

#include "codec/codec.h"
#include "console/console.h"
#include "parallel/compressor.h"
#include "parallel/expand_threads.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/temp_file.h"
#include "qk/qk.h"

namespace qk {

namespace {

using Operation = void (*)(std::FILE*, std::FILE*, std::FILE*);

// The switch has no default, so compilers that check enum switches can point out a Failure without
// a case. The last return serves only a value outside those listed.
Outcome outcome_of(Failure f) {
  switch (f) {
    case Failure::read: return Outcome::read_failed;
    case Failure::write: return Outcome::write_failed;
    case Failure::already_compressed: return Outcome::already_compressed;
    case Failure::too_large: return Outcome::too_large;
    case Failure::size_changed: return Outcome::size_changed;
    case Failure::truncated: return Outcome::truncated;
    case Failure::damaged: return Outcome::damaged;
    case Failure::same_file: return Outcome::same_file;
  }
  return Outcome::read_failed;
}

// Carries the program's own message, converted to UTF-8 for the caller, and the exit status that
// goes with the failure.
Result failed(Failure f) {
  return Result{outcome_of(f), cp437_to_utf8(failure_message(f)), failure_status(f)};
}

// The program says nothing when a file cannot be opened; a library caller
// needs words all the same.
Result failed_to_open(Outcome o, const std::filesystem::path& p) {
  const char* what = o == Outcome::cannot_open_input ? "Cannot open input " : "Cannot create output ";
  return Result{o, what + platform::file_name(p), 255};
}

// Shared by the file, stream and buffer forms. Only a CodecError becomes a Result; any other
// exception passes through to the caller. Neither stream is closed here, as each caller has its
// own way of closing them.
Result run(Operation op, std::FILE* in, std::FILE* out, std::FILE* console) {
  try {
    op(in, out, console);
  } catch (const CodecError& e) {
    return failed(e.failure());
  }
  // The operation's last bytes may still be in the stream's buffer, so a full disk may show only
  // at this flush.
  if (std::fflush(out) != 0) return failed(Failure::write);
  return Result{};
}

// Both files belong to this function, and each early return closes what was opened before it.
Result run_files(Operation op, const std::filesystem::path& input,
                 const std::filesystem::path& output, std::FILE* console) {
  const std::string output_name = platform::file_name(output);
  std::FILE* in = open_input(platform::file_name(input).c_str());
  if (!in) return failed_to_open(Outcome::cannot_open_input, input);
  // Tested while the output is still untouched: opening it with "wb" truncates it, which would
  // destroy the input if they were one file.
  if (same_file(in, output_name.c_str())) {
    std::fclose(in);
    return failed(Failure::same_file);
  }
  std::FILE* out = platform::open_file(output_name.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return failed_to_open(Outcome::cannot_create_output, output);
  }
  Result r = run(op, in, out, console);
  std::fclose(in);
  // fclose stands first so that the output is closed even after a failed run; r.ok() then keeps
  // the first failure from being replaced by a write failure.
  if (std::fclose(out) != 0 && r.ok()) r = failed(Failure::write);
  return r;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The input in a temporary file: the compressor seeks to find the size, which
// memory streams do not support alike everywhere.
File input_file(std::span<const std::uint8_t> input) {
  File f(platform::open_temp_file());
  if (!f) return f;
  // An empty input skips fwrite, as its data() may be null. A short write or failed flush returns
  // a null File, and f's destructor closes the temporary file.
  if ((!input.empty() && std::fwrite(input.data(), 1, input.size(), f.get()) != input.size()) ||
      std::fflush(f.get()) != 0)
    return File();
  // Writing left the position at the end; the operation has to read from the first byte.
  std::rewind(f.get());
  return f;
}

// The output is cleared before the input is copied, so input must not view output's own elements.
// A failure to set up either stream therefore returns with output empty.
Result run_buffers(Operation op, std::span<const std::uint8_t> input,
                   std::vector<std::uint8_t>& output, std::FILE* console) {
  output.clear();
  const File in = input_file(input);
  if (!in) return failed(Failure::read);
  platform::CollectingStream out;
  if (!out.file()) return failed(Failure::write);
  Result r = run(op, in.get(), out.file(), console);
  // close_into runs whatever the result was, and its own failure counts only if the operation
  // succeeded.
  if (!out.close_into(output) && r.ok()) r = failed(Failure::write);
  return r;
}

}  // namespace

// The Error takes the whole Result, so the outcome, message and status travel with the exception.
void Result::throw_if_failed() const {
  if (!ok()) throw Error(*this);
}

Result compress(const std::filesystem::path& input, const std::filesystem::path& output,
                std::FILE* console) {
  return run_files(compress_streams, input, output, console);
}

Result expand(const std::filesystem::path& input, const std::filesystem::path& output,
              std::FILE* console) {
  return run_files(expand_streams_parallel, input, output, console);
}

// The caller keeps ownership of both streams: out is flushed on success but stays open, and each
// stream is used from its current position as far as this layer is concerned.
Result compress(std::FILE* in, std::FILE* out, std::FILE* console) {
  return run(compress_streams, in, out, console);
}

Result expand(std::FILE* in, std::FILE* out, std::FILE* console) {
  return run(expand_streams_parallel, in, out, console);
}

Result compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
                std::FILE* console) {
  return run_buffers(compress_streams, input, output, console);
}

Result expand(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output,
              std::FILE* console) {
  return run_buffers(expand_streams_parallel, input, output, console);
}

// For callers who prefer exceptions: a failed Result is thrown as an Error, and whatever out held
// by then is dropped with it.
std::vector<std::uint8_t> compressed(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  compress(input, out).throw_if_failed();
  return out;
}

std::vector<std::uint8_t> expanded(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  expand(input, out).throw_if_failed();
  return out;
}

}  // namespace qk
