#include "platform/files.h"

#include <sys/stat.h>

namespace qk {

std::FILE* open_input(const char* name) {
  std::FILE* in = std::fopen(name, "rb");
  if (!in) return nullptr;
  struct stat st;
  if (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(in);
    return nullptr;
  }
  return in;
}

bool same_file(std::FILE* in, const char* output_name) {
  struct stat a, b;
  if (fstat(fileno(in), &a) != 0 || stat(output_name, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace qk
