/*
 * Runs one command line from banner to exit status: the arguments are checked, the input is opened
 * and compared with the output name, and only then is the output created and one codec operation
 * run over the two streams. A failure inside the codec arrives as a CodecError, which is printed
 * and supplies the exit status. Both files are closed after the operation whether it succeeded or
 * threw a CodecError.
 */
#include "front_end/front_end.h"

#include <cctype>
#include <cstring>
#include <string>

#include "codec/codec.h"
#include "console/console.h"
#include "parallel/compressor.h"
#include "parallel/expand_threads.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace qk {

// 58 columns each: a box drawn with code page 437 line characters; each
// edge has 56 horizontal strokes (8 groups of 7) between its corners.
const char* const BANNER[9] = {
    "\xDA"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xBF\n",
    "\xB3 QAVH                                              1.03 \xB3\n",
    "\xB3 Sliding-window dictionary coding, adaptive Huffman     \xB3\n",
    "\xB3 4096-byte window, matches of 3 to 60 bytes             \xB3\n",
    "\xB3 One file in, one file out: only its bytes are kept     \xB3\n",
    "\xB3                                                        \xB3\n",
    "\xB3 qk e infile outfile   compresses infile into outfile   \xB3\n",
    "\xB3 qk d infile outfile   expands it back                  \xB3\n",
    "\xC0"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4" "\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xD9\n\n",
};

namespace {

bool valid_mode(const char* mode) {
  // The length test must come first: strchr also finds the terminating null, so an empty mode
  // would pass without it.
  return std::strlen(mode) == 1 && std::strchr("DEde", mode[0]) != nullptr;
}

void report_failure(Console& console, const CodecError& e) {
  const std::string message = std::string(e.what()) + "\n";
  console.text(e.failure() == Failure::already_compressed ? message : "\n" + message);
}

}  // namespace

int run_qk(int argc, const char* const* argv, std::FILE* console_file) {
  Console console(console_file);
  for (const char* line : BANNER) console.text(line);
  if (argc != 4) {
    console.text(USAGE);
    return EXIT_FAILURE_STATUS;
  }
  // From here a bad mode or a file that cannot be opened ends the run with status 255 and no text
  // beyond the banner.
  if (!valid_mode(argv[1])) return EXIT_FAILURE_STATUS;
  std::FILE* in = open_input(argv[2]);
  if (!in) return EXIT_FAILURE_STATUS;
  // This must come before the output is opened, since "wb" would empty the input if both names
  // meant one file.
  if (same_file(in, argv[3])) {
    std::fclose(in);
    report_failure(console, CodecError(Failure::same_file));
    return EXIT_FAILURE_STATUS;
  }
  std::FILE* out = platform::open_file(argv[3], "wb");
  if (!out) {
    std::fclose(in);
    return EXIT_FAILURE_STATUS;
  }
  int status = EXIT_OK;
  try {
    // valid_mode has left only D and E in either case, so anything but E expands. The cast keeps a
    // negative char out of toupper, where it would be undefined.
    if (std::toupper(static_cast<unsigned char>(argv[1][0])) == 'E')
      compress_streams(in, out, console_file);
    else
      expand_streams_parallel(in, out, console_file);
  } catch (const CodecError& e) {
    report_failure(console, e);
    status = e.status();
  }
  std::fclose(in);
  // The last buffered bytes reach the file only now: a failure here is a
  // failed write like any other.
  if (std::fclose(out) != 0 && status == EXIT_OK) {
    // Reported only after a run that was good so far, so an earlier failure keeps its own message
    // and status.
    report_failure(console, CodecError(Failure::write));
    status = EXIT_FAILURE_STATUS;
  }
  return status;
}

}  // namespace qk
