// How the codec reports failure.  The library never ends the process: every
// failure travels up as a CodecError, and only the program turns it into
// console text and an exit status.  That keeps every path testable in-process
// and the codec embeddable.
#pragma once

#include <stdexcept>
#include <string>

namespace qk {

enum class Failure {
  read,                // "Unable to read"
  write,               // "Unable to write"
  already_compressed,  // the input begins with the signature
  too_large,           // input of 4 GiB or more: the header holds 32 bits
  size_changed,        // the input grew or shrank while it was compressed
  truncated,           // the stream needs bits beyond the end of the file
  damaged,             // a match reaches beyond the stored size
  same_file,           // input and output name one file
};

// The console line for each failure, without line breaks.
const char* failure_message(Failure f);

// Exit status of the program for each failure: 1 for an already compressed
// input, 255 for all others.
int failure_status(Failure f);

class CodecError : public std::runtime_error {
 public:
  explicit CodecError(Failure f) : std::runtime_error(failure_message(f)), failure_(f) {}
  Failure failure() const { return failure_; }
  int status() const { return failure_status(failure_); }

 private:
  Failure failure_;
};

// Ends the current operation: the program prints "\n<message>\n" and exits
// with status 255 (1 for an already compressed input).
[[noreturn]] inline void fatal_error(Failure f) { throw CodecError(f); }

}  // namespace qk
