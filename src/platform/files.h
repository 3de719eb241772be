// Opening the two files of one operation, shared by the program and the
// library's file interface so that both refuse the same cases.
#pragma once

#include <cstdio>

namespace qk {

// Names are in the form of platform/file_names.h.

// Opens `name` for binary reading.  Null when it cannot be opened, or when
// it opens but cannot be read as a file (a directory).
std::FILE* open_input(const char* name);

// True when `output_name` names the file `in` is open on, under any name
// (another path, a hard link, a symbolic link; on Windows another letter
// case too): opening it for writing would destroy the input.
bool same_file(std::FILE* in, const char* output_name);

}  // namespace qk
