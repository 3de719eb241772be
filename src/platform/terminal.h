// The console device: whether a stream is a terminal, and how text reaches
// one.  A POSIX terminal takes UTF-8 bytes.  A Windows console takes UTF-16
// through WriteConsoleW, since its code page may be anything; elsewhere
// (a file, a pipe, NUL) Windows output is bytes with CR LF line ends, which
// the C runtime's text mode makes of "\n".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qk::platform {

// True when `f` is open on a terminal: on Windows a console, which NUL and
// other character devices are not.
bool is_terminal(std::FILE* f);

// Writes `text` (characters below U+10000) to the terminal `f` is open on:
// as UTF-16 to a Windows console, with each "\n" as CR LF; as UTF-8 to any
// other.
void write_terminal(std::FILE* f, std::u16string_view text);

// `text` (characters below U+10000) in UTF-8: what a terminal that is no
// Windows console receives.
std::string utf8_of(std::u16string_view text);

// Standard output's buffering: none on a terminal, so that each progress
// line shows at once; whole blocks elsewhere, so that a file or a pipe does
// not get one system call per line.
void set_console_buffering(std::FILE* f);

}  // namespace qk::platform
