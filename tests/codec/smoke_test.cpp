/*
 * Pins the exact compressed bytes of one tiny input, then expands them back.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qk::test {
namespace {

TEST(Smoke, FourSpaces) {
  const RunResult r = compress_buffer(to_bytes("    "));
  EXPECT_EQ(r.status, 0);
  // After the signature comes the input size, 4, low byte first; coded items follow.
  EXPECT_EQ(r.out, (Bytes{'Q', 'A', 'V', '0', 4, 0, 0, 0, 0x8D, 0, 0}));
  const RunResult e = expand_buffer(r.out);
  EXPECT_EQ(e.out, to_bytes("    "));
}

}  // namespace
}  // namespace qk::test
