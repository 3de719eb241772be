// What the fuzz targets share: memory streams over the fuzzer's bytes, one
// codec run that reports its failure instead of throwing, and a check that
// stops the run loudly so that both libFuzzer and the replay driver see it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/codec.h"
#include "parallel/compressor.h"

namespace qk::fuzz {

using Bytes = std::vector<uint8_t>;

#define QK_FUZZ_CHECK(cond)                                                          \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);  \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

struct Result {
  Bytes out;
  int status = 0;  // 0, or the failure's exit status
  Failure failure = Failure::read;
};

// Runs `op` with `data` as its whole input file.
inline Result run(void (*op)(std::FILE*, std::FILE*, std::FILE*), const uint8_t* data,
                  std::size_t size) {
  // fmemopen wants a buffer of at least one byte; an empty file is the same
  // stream positioned at its end.
  static uint8_t empty = 0;
  std::FILE* in = fmemopen(size ? const_cast<uint8_t*>(data) : &empty, size ? size : 1, "rb");
  if (size == 0) std::fgetc(in);
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  QK_FUZZ_CHECK(in && out);
  Result r;
  try {
    op(in, out, nullptr);
  } catch (const CodecError& e) {
    r.status = e.status();
    r.failure = e.failure();
  }
  std::fclose(in);
  std::fclose(out);
  r.out.assign(buf, buf + len);
  std::free(buf);
  return r;
}

}  // namespace qk::fuzz
