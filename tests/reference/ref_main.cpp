// qk_ref e|d infile outfile: runs the reference codec on whole files, so that
// scripts can compare the real program's files and console bytes with it.

#include <cstdio>
#include <cstdint>
#include <vector>

#include "reference_codec.h"

namespace {

// Appends to `bytes` in chunks until fread returns 0. That happens at end of file and on error
// alike, so ferror decides the result.
bool read_file(const char* path, std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool write_file(const char* path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs before `written` is looked at, so the file is closed even after a short write, and
  // a failure while flushing at close also counts.
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  // An empty argv[1] fails the tests on its first character, so argv[1][1] is not read past the
  // terminator.
  if (argc != 4 || (argv[1][0] != 'e' && argv[1][0] != 'E' && argv[1][0] != 'd' &&
                    argv[1][0] != 'D') || argv[1][1] != '\0') {
    std::fprintf(stderr, "usage: qk_ref e|d infile outfile\n");
    return 255;
  }
  std::vector<uint8_t> input;
  if (!read_file(argv[2], input)) {
    std::fprintf(stderr, "qk_ref: cannot read %s\n", argv[2]);
    return 255;
  }
  const bool compress = argv[1][0] == 'e' || argv[1][0] == 'E';
  const qkref::RefResult result = compress ? qkref::ref_compress(input) : qkref::ref_expand(input);
  // The file is written whatever the status, so a refused input still leaves an output file, here
  // an empty one.
  if (!write_file(argv[3], result.file)) {
    std::fprintf(stderr, "qk_ref: cannot write %s\n", argv[3]);
    return 255;
  }
  std::fwrite(result.console.data(), 1, result.console.size(), stdout);
  std::fflush(stdout);
  return result.status;
}
