// Loads and stores of multi-byte words in a stated byte order, correct on
// machines of either order.  Each goes through memcpy (no alignment needed)
// and swaps only where the machine's order differs from the one asked for,
// so on x86-64 a big-endian load is one load and one bswap (or one movbe),
// as before, and on a big-endian machine it is a plain load.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qk {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a machine of mixed byte order");

[[gnu::always_inline]] inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

[[gnu::always_inline]] inline void store_be64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace qk
