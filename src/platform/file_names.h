// File names as the program and the library pass them around: plain bytes
// that open_file() takes.  On POSIX systems those are the system's own
// bytes.  On Windows, whose names are UTF-16, they are UTF-8, turned into
// UTF-16 only at the system call, so that every name the system can hold
// gets through (the C library's narrow calls go through the ANSI code page,
// which loses whatever it lacks).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qk::platform {

// fopen() for such a name; null when it cannot be opened.
std::FILE* open_file(const char* name, const char* mode);

// The name of `p` in that form.
std::string file_name(const std::filesystem::path& p);

// The process's arguments (argv[0] included) in that form.  On Windows they
// are read again from the wide command line, since argv holds them in the
// ANSI code page.
std::vector<std::string> program_arguments(int argc, char** argv);

#ifdef _WIN32
// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::wstring widen(const char* utf8);
std::string narrow(const wchar_t* wide);
#endif

}  // namespace qk::platform
