// The program: banner, argument checks, opening the two files, one
// operation, exit status.  Kept apart from main() so that tests can run the
// whole command line in-process against a console of their own.
#pragma once

#include <cstdio>

namespace qk {

// Exit statuses of the program.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_ALREADY_COMPRESSED = 1;
inline constexpr int EXIT_FAILURE_STATUS = 255;

// The nine banner lines, in console code page 437.
extern const char* const BANNER[9];
inline constexpr const char* USAGE = "Usage:QK e(Encode)|d(Decode) infile outfile\n";

// Runs `qk mode infile outfile` (argv[0] is the program name) and returns the
// exit status.  All text goes to `console`, converted from code page 437 when
// it is a terminal.
int run_qk(int argc, const char* const* argv, std::FILE* console);

}  // namespace qk
