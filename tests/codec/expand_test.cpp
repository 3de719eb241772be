// The expander against a plain one written step by step from the format:
// one bit per call, the ring indexed modulo 4096, one byte at a time.  Both
// must agree on the output, the console text and the failure, for valid
// streams that cross every block boundary and for truncated and damaged ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "console/console.h"
#include "container/format.h"
#include "entropy/huffman.h"
#include "entropy/position_code.h"
#include "support/plain_huffman.h"
#include "support/plain_position_code.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

struct Expected {
  Bytes out;
  std::string console;
  int status = 0;
};

Expected plain_expand(const Bytes& file) {
  Expected e;
  if (file.size() < 8) {
    e.status = failure_status(Failure::read);
    return e;
  }
  const uint32_t size = load_le32(file.data() + 4);
  if (size == 0) return e;
  const MemoryIn body(Bytes(file.begin() + 8, file.end()));
  std::FILE* f = body.file();
  ByteSource source(f);
  BitReader r{&source};
  auto m = std::make_unique<HuffModel>();
  huff_init(*m);
  uint8_t ring[WINDOW_SIZE] = {};
  for (int i = 0; i < FIRST_POS; ++i) ring[i] = ' ';
  unsigned pos = FIRST_POS;
  uint32_t written = 0, next_report = 0;
  char line[64];
  auto progress = [&] {
    std::snprintf(line, sizeof line, "%u / %u\r", written, size);
    e.console += line;
  };
  while (written < size) {
    const int c = huff_decode(*m, r);
    std::vector<uint8_t> item;
    if (c < 256) {
      item.push_back(uint8_t(c));
    } else {
      const unsigned p = get_position(r);
      for (int k = 0; k < c - 253; ++k) item.push_back(ring[(pos - p - 1 + unsigned(k)) & 4095]), ring[(pos + unsigned(k)) & 4095] = item.back();
    }
    if (r.read_past_end()) {
      e.status = failure_status(Failure::truncated);
      break;
    }
    const bool overrun = item.size() > size - written;
    if (overrun) item.resize(size - written);
    for (uint8_t b : item) e.out.push_back(b), ring[pos] = b, pos = (pos + 1) & 4095;
    written += uint32_t(item.size());
    if (overrun) {
      e.status = failure_status(Failure::damaged);
      break;
    }
    if (written > next_report) progress(), next_report += 1024;
  }
  if (e.status == 0) progress();
  return e;
}

void expect_same(const Bytes& file, const std::string& what) {
  const Expected want = plain_expand(file);
  const RunResult got = expand_buffer(file);
  ASSERT_EQ(got.status, want.status) << what;
  ASSERT_EQ(got.out, want.out) << what;
  // A failing run's console also carries the last line; compare the lines
  // both have.
  ASSERT_EQ(got.console.substr(0, want.console.size()), want.console) << what;
  if (want.status == 0) {
    ASSERT_EQ(got.console, want.console) << what;
  }
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Inputs whose compressed form and output both run past several of the
// expander's blocks, with every kind of match distance.
Bytes mixed_input() {
  Bytes in;
  std::mt19937 rng(9);
  const char* words[] = {"the ", "expander ", "reads ", "bits ", "and ", "writes ", "bytes\n"};
  for (int i = 0; i < 40000; ++i) {
    const char* w = words[rng() % 7];
    in.insert(in.end(), w, w + std::strlen(w));
  }
  const Bytes noise = random_bytes(300000, 3);  // incompressible: a long stream
  in.insert(in.end(), noise.begin(), noise.end());
  for (size_t period : {1, 2, 3, 7, 15, 16, 17, 31, 4095, 4096, 4097}) {
    const Bytes unit = random_bytes(period, uint32_t(period));
    for (size_t k = 0; k < 20000 / period + 3; ++k) in.insert(in.end(), unit.begin(), unit.end());
  }
  return in;
}

TEST(Expand, ValidStreamsAcrossBlocksMatchThePlainExpander) {
  const Bytes input = mixed_input();
  const RunResult c = compress_buffer(input);
  ASSERT_EQ(c.status, 0);
  ASSERT_GT(c.out.size(), size_t(1) << 18) << "the stream is to span several input blocks";
  expect_same(c.out, "mixed input");
  EXPECT_EQ(expand_buffer(c.out).out, input);
}

TEST(Expand, TruncatedDamagedAndExtendedStreamsMatchThePlainExpander) {
  Bytes text;
  for (int i = 0; i < 300; ++i) {
    const std::string s = "line " + std::to_string(i * 7919 % 1000) + " of the test\n";
    text.insert(text.end(), s.begin(), s.end());
  }
  const Bytes noise = random_bytes(1500, 4);
  text.insert(text.end(), noise.begin(), noise.end());
  const Bytes good = compress_buffer(text).out;
  ASSERT_GT(good.size(), 100u);
  // Every cut: the stream ends inside an item, at its end, or in padding.
  for (size_t len = 0; len <= good.size(); ++len)
    expect_same(Bytes(good.begin(), good.begin() + std::ptrdiff_t(len)), "cut to " + std::to_string(len));
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes bad = good;
    const int kind = trial % 3;
    if (kind == 0) {
      bad[8 + rng() % (bad.size() - 8)] ^= uint8_t(1 << (rng() % 8));  // damaged bits
    } else if (kind == 1) {
      store_le32(bad.data() + 4, load_le32(bad.data() + 4) + uint32_t(rng() % 120) - 60);  // wrong size
    } else {
      const Bytes tail = random_bytes(1 + rng() % 30, uint32_t(trial));  // bytes after the stream
      bad.insert(bad.end(), tail.begin(), tail.end());
    }
    expect_same(bad, "trial " + std::to_string(trial));
  }
}

TEST(Expand, ArbitraryStreamsMatchThePlainExpander) {
  // Streams no writer makes: every offset, matches into the initial zero
  // bytes and spaces, overruns, zero bits past the end.
  for (uint32_t size : {1u, 60u, 1024u, 1025u, 5000u, 70000u}) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
      Bytes f = {'Q', 'A', 'V', '0', 0, 0, 0, 0};
      store_le32(f.data() + 4, size);
      const Bytes body = random_bytes(seed * 997 % 20000, seed + size);
      f.insert(f.end(), body.begin(), body.end());
      expect_same(f, "size " + std::to_string(size) + " seed " + std::to_string(seed));
    }
  }
}

}  // namespace
}  // namespace qk::test
