// Round-trips one file through the qk library, using each of its three
// interfaces once:
//
//   qk_roundtrip INPUT COMPRESSED
//
// compresses INPUT into the file COMPRESSED (named files, failures as a
// value), expands COMPRESSED in memory (buffers, failures as exceptions),
// expands it once more from an open stream into a temporary file, and checks
// that both results equal INPUT.  Exit status 0 when they do.
#include <qk/qk.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> read_all(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> read_all(std::FILE* f) {
  std::vector<std::uint8_t> bytes;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(std::uint8_t(c));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qk_roundtrip INPUT COMPRESSED\n");
    return 2;
  }
  const std::vector<std::uint8_t> original = read_all(argv[1]);

  // Named files; the result says what went wrong, if anything.
  const qk::Result r = qk::compress(argv[1], argv[2]);
  if (!r) {
    std::fprintf(stderr, "qk_roundtrip: %s (exit status %d)\n", r.message.c_str(), r.exit_status);
    return 1;
  }
  const std::vector<std::uint8_t> packed = read_all(argv[2]);

  // Memory buffers; a failure would be thrown.
  std::vector<std::uint8_t> from_memory;
  try {
    from_memory = qk::expanded(packed);
  } catch (const qk::Error& e) {
    std::fprintf(stderr, "qk_roundtrip: %s\n", e.what());
    return 1;
  }

  // Open streams.
  std::FILE* in = std::fopen(argv[2], "rb");
  std::FILE* out = std::tmpfile();
  if (!in || !out) {
    std::perror("qk_roundtrip");
    return 1;
  }
  const qk::Result s = qk::expand(in, out);
  const std::vector<std::uint8_t> from_stream = read_all(out);
  std::fclose(in);
  std::fclose(out);
  if (!s) {
    std::fprintf(stderr, "qk_roundtrip: %s\n", s.message.c_str());
    return 1;
  }

  if (from_memory != original || from_stream != original) {
    std::fprintf(stderr, "qk_roundtrip: %s does not expand back to %s\n", argv[2], argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes -> %zu bytes, identical after expansion\n", argv[1], original.size(),
              packed.size());
  return 0;
}
