// Compression then expansion of arbitrary bytes gives the bytes back, and
// the compressed file has the layout its header promises.
#include <cstring>

#include "container/format.h"
#include "fuzz_support.h"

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

  const Result back = run(expand_streams, packed.out.data(), packed.out.size());
  QK_FUZZ_CHECK(back.status == 0);
  QK_FUZZ_CHECK(back.out.size() == size);
  QK_FUZZ_CHECK(std::memcmp(back.out.data(), data, size) == 0);
  return 0;
}
