// Expansion of arbitrary bytes: it ends with success or a clean failure,
// never writes past the stored size, and succeeds with exactly the stored
// size when it succeeds.  On two threads, handing over small blocks, it
// ends the same way with the same bytes.  With the reference codec at hand,
// the bytes must also be the ones it decodes: all of them when the stream
// is sound, a prefix of them when it ends early or its last match overruns.
#include <algorithm>
#include <cstring>

#include "container/format.h"
#include "fuzz_support.h"
#include "parallel/expand_threads.h"
#ifdef QK_FUZZ_REFERENCE
#include "reference_codec.h"
#endif

namespace {

// Decompression-bomb guard: a few header bytes may promise 4 GiB, which the
// reference would produce faithfully from zero bits and gain nothing.  This
// still leaves room for several halvings of the Huffman tree (one per
// 32768 symbols or fewer).
constexpr uint32_t MAX_STORED_SIZE = 1 << 18;

// Two threads whatever the size, in blocks of about 100 bytes in a ring of
// three, so that the decoder runs ahead and waits within small inputs.
void expand_two_threads(std::FILE* in, std::FILE* out, std::FILE* console) {
  qk::ExpandTuning tuning;
  tuning.threads = 2;
  tuning.block = 100;
  tuning.ring = 3;
  qk::expand_streams_parallel(in, out, console, tuning);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace qk;
  using namespace qk::fuzz;
  const bool has_header = size >= HEADER_SIZE;
  const uint32_t stored = has_header ? load_le32(data + 4) : 0;
  if (stored > MAX_STORED_SIZE) return 0;

  const Result r = run(expand_streams, data, size);
  const Result two = run(expand_two_threads, data, size);
  QK_FUZZ_CHECK(two.status == r.status);
  QK_FUZZ_CHECK(two.status == 0 || two.failure == r.failure);
  QK_FUZZ_CHECK(two.out == r.out);
  QK_FUZZ_CHECK(r.out.size() <= stored);
  if (!has_header) {
    QK_FUZZ_CHECK(r.status == 255 && r.failure == Failure::read);
    return 0;
  }
  if (r.status == 0) {
    QK_FUZZ_CHECK(r.out.size() == stored);
  } else {
    QK_FUZZ_CHECK(r.status == 255);
    QK_FUZZ_CHECK(r.failure == Failure::truncated || r.failure == Failure::damaged);
  }

#ifdef QK_FUZZ_REFERENCE
  const qkref::RefResult ref = qkref::ref_expand(Bytes(data, data + size));
  if (!ref.read_past_end && !ref.overran_size) {
    QK_FUZZ_CHECK(r.status == 0);
    QK_FUZZ_CHECK(r.out == ref.file);
  } else {
    QK_FUZZ_CHECK(r.status == 255);
    // Both can happen in the last item; the bits run out first.
    if (ref.read_past_end) QK_FUZZ_CHECK(r.failure == Failure::truncated);
    if (!ref.read_past_end) QK_FUZZ_CHECK(r.failure == Failure::damaged);
    QK_FUZZ_CHECK(r.out.size() <= ref.file.size());
    QK_FUZZ_CHECK(std::equal(r.out.begin(), r.out.end(), ref.file.begin()));
  }
#endif
  return 0;
}
