// Compression then expansion of arbitrary bytes gives the bytes back, the
// compressed file has the layout its header promises, and the match search
// on several threads writes the same bytes as on one.  With the
// reference codec at hand, the compressed bytes must be exactly its own.
// The expansion back runs on one thread and on two.
#include <cstring>

#include "container/format.h"
#include "fuzz_support.h"
#include "parallel/expand_threads.h"
#ifdef QK_FUZZ_REFERENCE
#include "reference_codec.h"
#endif

namespace {

// Small inputs go to one thread by default; this one spreads the match
// search over three, in the smallest blocks, and must not change a byte.
void compress_threaded(std::FILE* in, std::FILE* out, std::FILE* console) {
  qk::CompressTuning tuning;
  tuning.threads = 3;
  tuning.block = 64;
  qk::compress_streams(in, out, console, tuning);
}

// The same on two threads, where the search goes to one thread alone and
// back at every other plan, from the third on (past 2 KiB).
void compress_alone(std::FILE* in, std::FILE* out, std::FILE* console) {
  qk::CompressTuning tuning;
  tuning.threads = 2;
  tuning.block = 64;
  tuning.coder_alone = 2;
  qk::compress_streams(in, out, console, tuning);
}

// Expansion on two threads, handing over blocks of about 64 bytes.
void expand_two_threads(std::FILE* in, std::FILE* out, std::FILE* console) {
  qk::ExpandTuning tuning;
  tuning.threads = 2;
  tuning.block = 64;
  tuning.ring = 2;
  qk::expand_streams_parallel(in, out, console, tuning);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace qk;
  using namespace qk::fuzz;
  // Those are refused by design, and the refusal has its own tests.
  if (size >= 4 && std::memcmp(data, SIGNATURE, 4) == 0) return 0;

  const Result packed = run(compress_streams, data, size);
  if (size < 4) {
    QK_FUZZ_CHECK(packed.status == 255 && packed.failure == Failure::read);
    return 0;
  }
  QK_FUZZ_CHECK(packed.status == 0);
  QK_FUZZ_CHECK(packed.out.size() >= HEADER_SIZE);
  QK_FUZZ_CHECK(std::memcmp(packed.out.data(), SIGNATURE, 4) == 0);
  QK_FUZZ_CHECK(load_le32(packed.out.data() + 4) == size);
  const Result threaded = run(compress_threaded, data, size);
  QK_FUZZ_CHECK(threaded.status == 0);
  QK_FUZZ_CHECK(threaded.out == packed.out);
  const Result alone = run(compress_alone, data, size);
  QK_FUZZ_CHECK(alone.status == 0);
  QK_FUZZ_CHECK(alone.out == packed.out);
#ifdef QK_FUZZ_REFERENCE
  const qkref::RefResult ref = qkref::ref_compress(Bytes(data, data + size));
  QK_FUZZ_CHECK(ref.status == 0);
  QK_FUZZ_CHECK(packed.out == ref.file);
#endif

  const Result back = run(expand_streams, packed.out.data(), packed.out.size());
  QK_FUZZ_CHECK(back.status == 0);
  QK_FUZZ_CHECK(back.out.size() == size);
  QK_FUZZ_CHECK(std::memcmp(back.out.data(), data, size) == 0);
  const Result two = run(expand_two_threads, packed.out.data(), packed.out.size());
  QK_FUZZ_CHECK(two.status == 0);
  QK_FUZZ_CHECK(two.out == back.out);
  return 0;
}
