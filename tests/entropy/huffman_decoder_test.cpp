// The expander's decoder against the plain model: the same symbols from the
// same bits, the same tree after every step, and a lookup table that always
// says what the tree says.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "entropy/huffman.h"
#include "support/plain_huffman.h"
#include "support/test_support.h"

namespace qk {
namespace {

// The bits of one code, root side first, left-aligned in 64 bits.
uint64_t code_bits(const HuffModel& m, int symbol, int& length) {
  const HuffCode c = huff_code(m, symbol);
  length = c.length;
  return uint64_t(c.bits) << 32;
}

void expect_same_tree(const HuffModel& a, const HuffModel& b, size_t step) {
  // The tree's weights and its end mark; the decoder's stand-ins after them count raises of no node.
  ASSERT_EQ(0, std::memcmp(a.weight, b.weight, (TREE_SIZE + 1) * sizeof a.weight[0]))
      << "weights differ after symbol " << step;
  ASSERT_EQ(0, std::memcmp(a.child, b.child, sizeof a.child)) << "children differ after symbol " << step;
  ASSERT_EQ(0, std::memcmp(a.parent, b.parent, sizeof a.parent)) << "parents differ after symbol " << step;
}

// Every entry and every place of the table against a walk of the tree with
// its bits.
template <int K>
void expect_table_matches_tree(const DecodeTable<K>& t, const HuffModel& m, size_t step) {
  std::vector<bool> within(TREE_SIZE, false);
  for (unsigned k = 0; k < (1u << K); ++k) {
    const auto& e = t.entry[k];
    int c = m.child[ROOT_NODE];
    int depth = 0;
    while (c < TREE_SIZE && depth < K) {
      const int n = c + int(k >> (K - 1 - depth) & 1);
      ++depth;
      const unsigned place = (1u << depth) | k >> (K - depth);
      ASSERT_EQ(t.node[place], n) << "entry " << k << " node " << depth << " after symbol " << step;
      ASSERT_EQ(t.place[n], place) << "entry " << k << " node " << depth << " after symbol " << step;
      within[size_t(n)] = true;
      c = m.child[n];
    }
    ASSERT_EQ(e.value, c) << "entry " << k << " after symbol " << step;
    ASSERT_EQ(e.length, depth) << "entry " << k << " after symbol " << step;
    // Below a leaf, each level's own stand-in: one raised twice per symbol
    // could reach its partner's weight and fall due.
    for (int d = depth + 1; d <= K; ++d) {
      const unsigned place = (1u << d) | k >> (K - d);
      ASSERT_EQ(t.node[place], stand_in_node(d)) << "entry " << k << " level " << d << " after symbol " << step;
    }
  }
  // A node below the table's levels has no place, however it got there.
  for (int n = 0; n < ROOT_NODE; ++n) {
    if (!within[size_t(n)]) {
      ASSERT_EQ(t.place[n], 0) << "node " << n << " after symbol " << step;
    }
  }
}

void expect_table_matches_tree(const HuffDecoder& d, size_t step) { expect_table_matches_tree(d.table, d.model, step); }

struct Sequence {
  const char* name;
  std::vector<int> symbols;
};

std::vector<int> drawn(size_t n, uint32_t seed, std::vector<double> weights) {
  std::mt19937 rng(seed);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::vector<int> s(n);
  for (int& x : s) x = pick(rng);
  return s;
}

std::vector<Sequence> sequences() {
  std::vector<Sequence> all;
  // Uniform: many exchanges, deep in the tree.
  all.push_back({"uniform", drawn(70000, 1, std::vector<double>(SYMBOL_COUNT, 1.0))});
  // Skewed like text: few exchanges, short codes.
  std::vector<double> text(SYMBOL_COUNT, 0.02);
  for (int c = 'a'; c <= 'z'; ++c) text[c] = 3.0 + (c % 7);
  text[' '] = 20;
  text[256] = text[257] = 4;
  all.push_back({"text-like", drawn(70000, 2, text)});
  // Phases of both kinds, so that the tree changes shape again and again.
  std::vector<int> phases;
  for (int p = 0; p < 6; ++p) {
    const auto part = p % 2 ? drawn(9000, 10 + p, std::vector<double>(SYMBOL_COUNT, 1.0)) : drawn(9000, 10 + p, text);
    phases.insert(phases.end(), part.begin(), part.end());
  }
  all.push_back({"phases", phases});
  // One symbol over and over: rebuilds with a one-bit code.
  all.push_back({"one symbol", std::vector<int>(70000, 77)});
  // Counts in Fibonacci-like ratios: codes longer than the table reaches.
  std::vector<int> fib;
  for (int k = 1, a = 200, b = 310; k <= 9; ++k) {
    fib.insert(fib.end(), size_t(a - 1), 200 + k - 1);
    const int next = a + b;
    a = b;
    b = next;
  }
  for (int s = 0; s < SYMBOL_COUNT; s += 3) fib.push_back(s);
  all.push_back({"long codes", fib});
  return all;
}

TEST(HuffDecoder, FollowsThePlainModelStepByStep) {
  for (const Sequence& seq : sequences()) {
    SCOPED_TRACE(seq.name);
    HuffModel plain;
    huff_init(plain);
    auto d = std::make_unique<HuffDecoder>();
    huff_decoder_init(*d);
    for (size_t i = 0; i < seq.symbols.size(); ++i) {
      const int s = seq.symbols[i];
      int length = 0;
      // Bits after the code must not matter: fill them with a pattern.
      const uint64_t code = code_bits(plain, s, length);
      const uint64_t bits = code | (0x5A5A5A5A5A5A5A5Aull >> length);
      unsigned used = 0;
      ASSERT_EQ(huff_decode_bits(*d, bits, used), s) << "symbol " << i;
      ASSERT_EQ(int(used), length) << "symbol " << i;
      huff_update(plain, s);
      expect_same_tree(plain, d->model, i);
      if (i % 97 == 0) expect_table_matches_tree(*d, i);
    }
    expect_table_matches_tree(*d, seq.symbols.size());
  }
}

// The encoder that reads the table's places gives each symbol the plain
// model's code and keeps the same tree and table, whatever its guess at the
// code's length: right, short (it must walk on into the table), long (it
// must stop at the table or at the root) or none.
TEST(HuffDecoder, EncoderWithTheTableFollowsThePlainModel) {
  const struct {
    const char* name;
    int (*guess)(int length, size_t step);  // -1: the encoder's own
  } kGuesses[] = {
      {"own", [](int, size_t) { return -1; }},
      {"none", [](int, size_t) { return 0; }},
      {"one short", [](int length, size_t) { return length - 1; }},
      {"one long", [](int length, size_t) { return length + 1; }},
      {"far off", [](int length, size_t step) { return step % 2 ? length + 12 : length / 3; }},
  };
  for (const auto& g : kGuesses) {
    for (const Sequence& seq : sequences()) {
      SCOPED_TRACE(std::string(g.name) + ", " + seq.name);
      HuffModel plain;
      huff_init(plain);
      auto d = std::make_unique<HuffDecoder>();
      huff_decoder_init(*d);
      for (size_t i = 0; i < seq.symbols.size(); ++i) {
        const int s = seq.symbols[i];
        const HuffCode code = huff_code(plain, s);
        const int guess = g.guess(code.length, i);
        if (guess >= 0) d->model.guessed_length[s] = uint8_t(guess);
        const HuffBits c = huff_encode_placed(*d, s);
        ASSERT_EQ(int(c.length), code.length) << "symbol " << i;
        ASSERT_EQ(c.value, code.bits >> (32 - code.length)) << "symbol " << i;
        huff_update(plain, s);
        expect_same_tree(plain, d->model, i);
        if (i % 97 == 0) expect_table_matches_tree(*d, i);
      }
      expect_table_matches_tree(*d, seq.symbols.size());
    }
  }
}

// The bit-by-bit decoder keeps the same model as the encoder.
TEST(HuffDecoder, BitReaderDecodeFollowsThePlainModel) {
  const std::vector<int> symbols = drawn(40000, 5, std::vector<double>(SYMBOL_COUNT, 1.0));
  HuffModel enc;
  huff_init(enc);
  std::vector<uint8_t> stream;
  uint64_t acc = 0;
  int count = 0;
  for (int s : symbols) {
    const HuffCode c = huff_code(enc, s);
    for (int k = 0; k < c.length; ++k) {
      acc = acc << 1 | (c.bits >> (31 - k) & 1);
      if (++count == 8) {
        stream.push_back(uint8_t(acc));
        acc = 0;
        count = 0;
      }
    }
    huff_update(enc, s);
  }
  if (count) stream.push_back(uint8_t(acc << (8 - count)));
  const test::MemoryIn in(stream);
  std::FILE* f = in.file();
  ASSERT_NE(f, nullptr);
  {
    ByteSource source(f);
    BitReader r{&source};
    HuffModel dec;
    huff_init(dec);
    for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(huff_decode(dec, r), symbols[i]) << "symbol " << i;
    expect_same_tree(enc, dec, symbols.size());
    EXPECT_FALSE(r.read_past_end());
  }
}

}  // namespace
}  // namespace qk
