#include "entropy/huffman.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "support/stream_tools.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

std::unique_ptr<HuffModel> fresh_model() {
  auto m = std::make_unique<HuffModel>();
  huff_init(*m);
  return m;
}

std::string code_text(const HuffModel& m, int symbol) {
  const HuffCode c = huff_code(m, symbol);
  std::string s;
  for (int i = 0; i < c.length; ++i) s += (c.bits >> (31 - i)) & 1 ? '1' : '0';
  return s;
}

int leaf_of(const HuffModel& m, int symbol) { return m.parent[TREE_SIZE + symbol]; }
int leaf_weight(const HuffModel& m, int symbol) { return m.weight[leaf_of(m, symbol)]; }
int root_weight(const HuffModel& m) { return m.weight[ROOT_NODE]; }

// Codes symbols through the codec's writer; the bits that reached the stream.
struct Encoder {
  MemoryOut out;
  std::unique_ptr<ByteSink> sink = std::make_unique<ByteSink>(out.file());
  BitWriter w{sink.get()};
  uint64_t bits() const { return w.bytes_out * 8 + w.out_count; }
  std::string finish() {
    const uint64_t n = bits();
    flush_bits(w);
    sink->flush();
    return bit_text(out.bytes()).substr(0, n);
  }
};

bool same_state(const HuffModel& a, const HuffModel& b) {
  return std::memcmp(a.weight, b.weight, sizeof a.weight) == 0 &&
         std::memcmp(a.child, b.child, sizeof a.child) == 0 &&
         std::memcmp(a.parent, b.parent, sizeof a.parent) == 0;
}

// The model's invariants: sibling order, sums, children below their parent,
// child and parent entries that agree, one leaf per symbol.
testing::AssertionResult model_is_consistent(const HuffModel& m) {
  if (m.weight[TREE_SIZE] != 0xFFFF) return testing::AssertionFailure() << "end mark lost";
  if (m.parent[ROOT_NODE] != 0) return testing::AssertionFailure() << "root's parent not 0";
  std::vector<int> leaf_count(SYMBOL_COUNT, 0);
  uint32_t leaf_sum = 0;
  for (int n = 0; n < TREE_SIZE; ++n) {
    if (m.weight[n] > m.weight[n + 1])
      return testing::AssertionFailure() << "weight order broken at node " << n;
    const int c = m.child[n];
    if (c >= TREE_SIZE) {
      const int s = c - TREE_SIZE;
      if (s >= SYMBOL_COUNT) return testing::AssertionFailure() << "bad leaf marker at " << n;
      ++leaf_count[std::size_t(s)];
      if (m.parent[c] != n) return testing::AssertionFailure() << "symbol " << s << " not at " << n;
      if (m.weight[n] == 0) return testing::AssertionFailure() << "leaf " << n << " weighs 0";
      leaf_sum += m.weight[n];
    } else {
      if (c % 2 != 0 || c + 1 >= n)
        return testing::AssertionFailure() << "node " << n << " has children at " << c;
      if (m.weight[n] != m.weight[c] + m.weight[c + 1])
        return testing::AssertionFailure() << "node " << n << " is not the sum of its children";
      if (m.parent[c] != n || m.parent[c + 1] != n)
        return testing::AssertionFailure() << "children of " << n << " name another parent";
    }
  }
  for (int s = 0; s < SYMBOL_COUNT; ++s)
    if (leaf_count[std::size_t(s)] != 1)
      return testing::AssertionFailure() << "symbol " << s << " has " << leaf_count[std::size_t(s)]
                                         << " leaves";
  if (leaf_sum != m.weight[ROOT_NODE]) return testing::AssertionFailure() << "root is not the sum";
  if (m.weight[ROOT_NODE] > WEIGHT_LIMIT) return testing::AssertionFailure() << "root too heavy";
  return testing::AssertionSuccess();
}

TEST(Huffman, InitialCodes) {
  const struct {
    int symbol;
    const char* code;
  } kCodes[] = {
      {0, "110001100"}, {115, "111111111"}, {116, "00000000"}, {255, "10001011"},
      {256, "10001100"}, {257, "10001101"}, {313, "11000101"},
  };
  for (const auto& c : kCodes) {
    SCOPED_TRACE(c.symbol);
    auto m = fresh_model();
    EXPECT_EQ(code_text(*m, c.symbol), c.code);
    Encoder e;
    huff_encode(*m, e.w, c.symbol);
    EXPECT_EQ(e.finish(), c.code);
  }
  auto m = fresh_model();
  EXPECT_EQ(root_weight(*m), SYMBOL_COUNT);
  EXPECT_TRUE(model_is_consistent(*m));
  for (int s = 0; s < SYMBOL_COUNT; ++s)
    EXPECT_EQ(huff_code(*m, s).length, s < 116 ? 9 : 8) << s;
}

TEST(Huffman, DecodeReadsExactlyTheCode) {
  // Symbol 0's nine bits, then a marker that must still be next.
  MemoryBitReader r(BitString().bits("110001100").bits("1011011").bytes());
  auto m = fresh_model();
  EXPECT_EQ(huff_decode(*m, r.reader), 0);
  EXPECT_EQ(r.next(7), "1011011");
  // The decoder counted the symbol as an encoder would.
  auto e = fresh_model();
  huff_update(*e, 0);
  EXPECT_TRUE(same_state(*m, *e));
}

// The first update exchanges symbol 0's leaf with the last node of its
// weight, node 313 (not its neighbour, node 1); the second gives it 7 bits.
TEST(Huffman, FirstUpdatesExchangeWithTheLastNodeOfTheRun) {
  auto m = fresh_model();
  Encoder e;
  huff_encode(*m, e.w, 0);
  EXPECT_EQ(leaf_of(*m, 0), 313);
  EXPECT_EQ(leaf_of(*m, 313), 0);
  EXPECT_EQ(leaf_of(*m, 1), 1);
  EXPECT_EQ(leaf_weight(*m, 0), 2);
  EXPECT_EQ(root_weight(*m), 315);
  EXPECT_EQ(code_text(*m, 0), "11000101");
  EXPECT_EQ(code_text(*m, 313), "110001100");
  EXPECT_TRUE(model_is_consistent(*m));

  huff_encode(*m, e.w, 0);
  EXPECT_EQ(code_text(*m, 0), "1100001");
  EXPECT_EQ(leaf_weight(*m, 0), 3);
  EXPECT_TRUE(model_is_consistent(*m));
  huff_encode(*m, e.w, 0);
  // Each code was written as it stood before its own update.
  EXPECT_EQ(e.finish(), "110001100" "11000101" "1100001");
}

// One symbol coded over and over: the root reaches the limit after 32,454
// codings with no rebuild; the 32,455th is written with the full tree, then
// the rebuild halves the weights and the symbol's code is one bit.
TEST(Huffman, RebuildAtTheLimit) {
  for (const int symbol : {0, 116, 200, 313}) {
    SCOPED_TRACE(symbol);
    auto m = fresh_model();
    for (int i = 0; i < 32454; ++i) huff_update(*m, symbol);
    EXPECT_EQ(root_weight(*m), int(WEIGHT_LIMIT));
    EXPECT_EQ(leaf_weight(*m, symbol), 32455);  // not halved yet
    const std::string before = code_text(*m, symbol);
    Encoder e;
    huff_encode(*m, e.w, symbol);
    EXPECT_EQ(e.finish(), before);
    EXPECT_EQ(leaf_weight(*m, symbol), 16229);
    EXPECT_EQ(root_weight(*m), 16542);
    EXPECT_EQ(code_text(*m, symbol), "1");
    EXPECT_TRUE(model_is_consistent(*m));
    for (int s = 0; s < SYMBOL_COUNT; ++s) {
      if (s == symbol) continue;
      EXPECT_EQ(leaf_weight(*m, s), 1) << s;
    }
  }
}

// A rebuild keeps the leaves in their order with half their weight (rounded
// up), and places each joined node above every node of equal weight: among
// equal weights the leaves come first, then the joined nodes in the order
// they were made.
TEST(Huffman, RebuildHalvesLeavesAndPlacesJoinedNodesAboveEqualOnes) {
  std::mt19937 rng(13);
  auto m = fresh_model();
  for (int i = 0; i < 30000; ++i) {
    const unsigned r = rng() % 100;
    huff_update(*m, int(r < 50 ? rng() % 8 : r < 80 ? 256 + rng() % 20 : rng() % SYMBOL_COUNT));
  }
  // (symbol, weight) of the leaves in node order
  const auto leaves = [&](bool halved) {
    std::vector<std::pair<int, int>> v;
    for (int n = 0; n < TREE_SIZE; ++n)
      if (m->child[n] >= TREE_SIZE)
        v.push_back({m->child[n] - TREE_SIZE, halved ? (m->weight[n] + 1) / 2 : m->weight[n]});
    return v;
  };
  const auto expected = leaves(true);
  huff_rebuild(*m);
  ASSERT_TRUE(model_is_consistent(*m));
  EXPECT_EQ(leaves(false), expected);
  int equal_runs = 0;
  for (int i = 0; i + 1 < TREE_SIZE; ++i) {
    if (m->weight[i] != m->weight[i + 1]) continue;
    const bool inner_i = m->child[i] < TREE_SIZE, inner_j = m->child[i + 1] < TREE_SIZE;
    EXPECT_FALSE(inner_i && !inner_j) << "joined node " << i << " below a leaf of its weight";
    if (inner_i && inner_j) {
      ++equal_runs;
      EXPECT_LT(m->child[i], m->child[i + 1]) << "joined nodes " << i << ", " << i + 1;
    }
  }
  EXPECT_GT(equal_runs, 0);
}

// Symbols never coded keep weight 1 however often the tree is rebuilt, and
// the invariants hold all along, rebuilds included.
TEST(Huffman, InvariantsHoldAcrossUpdatesAndRebuilds) {
  std::mt19937 rng(5);
  auto m = fresh_model();
  int rebuilds = 0;
  for (int i = 0; i < 150000; ++i) {
    // Only even symbols below 200, skewed towards a few of them.
    const int symbol = 2 * int(rng() % 100 < 70 ? rng() % 4 : rng() % 100);
    const bool rebuild = root_weight(*m) == int(WEIGHT_LIMIT);
    huff_update(*m, symbol);
    if (rebuild) ++rebuilds;
    if (rebuild || i % 499 == 0) {
      ASSERT_TRUE(model_is_consistent(*m)) << "after symbol " << i;
    }
  }
  EXPECT_GE(rebuilds, 4);
  for (int s = 0; s < SYMBOL_COUNT; ++s) {
    if (s % 2 == 0 && s < 200) continue;
    EXPECT_EQ(leaf_weight(*m, s), 1) << s;
  }
}

// Counts in Fibonacci-like ratios push the rare symbols to 17 and 18 bits;
// an 18-bit code goes into the stream whole and is read back whole.
TEST(Huffman, CodesLongerThanSixteenBits) {
  auto m = fresh_model();
  int w[10] = {0, 200, 310};
  for (int k = 3; k <= 9; ++k) w[k] = w[k - 1] + w[k - 2];
  int coded = 0;
  for (int k = 1; k <= 9; ++k)
    for (int i = 0; i < w[k] - 1; ++i, ++coded) huff_update(*m, 200 + k - 1);
  // No rebuild: the root is still the plain sum of the counts.
  EXPECT_EQ(root_weight(*m), SYMBOL_COUNT + coded);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(huff_code(*m, 200 + k - 1).length, 10 - k) << k;
  for (int s = 0; s < SYMBOL_COUNT; ++s) {
    if (s >= 200 && s <= 208) continue;
    const int len = huff_code(*m, s).length;
    EXPECT_TRUE(len == 17 || len == 18) << s << " has " << len << " bits";
  }
  const std::string code36 = "111111111111110000";
  ASSERT_EQ(code_text(*m, 36), code36);

  auto decoder = std::make_unique<HuffModel>(*m);
  Encoder e;
  huff_encode(*m, e.w, 36);
  EXPECT_EQ(e.bits(), 18u);
  EXPECT_EQ(e.finish(), code36);

  MemoryBitReader r(BitString().bits(code36).bits("0110101").bytes());
  EXPECT_EQ(huff_decode(*decoder, r.reader), 36);
  EXPECT_EQ(r.next(7), "0110101") << "the decoder did not read exactly 18 bits";
  EXPECT_TRUE(same_state(*m, *decoder));
}

// An update told how many levels lie above its node gives the tree of one
// told nothing, whether the count is right, short (the walk must go on to
// the root), long (it must stop there) or 0.
TEST(Huffman, UpdateGuessingItsLevelsMatchesThePlainUpdate) {
  const struct {
    const char* name;
    std::function<unsigned(unsigned)> levels;  // from the code's length
  } kGuesses[] = {
      {"exact", [](unsigned len) { return len; }},
      {"one", [](unsigned) { return 1u; }},
      {"one short", [](unsigned len) { return len > 1 ? len - 1 : 1; }},
      {"one long", [](unsigned len) { return len + 1; }},
      {"far too long", [](unsigned len) { return len + 20; }},
      {"zero", [](unsigned) { return 0u; }},
  };
  for (const auto& g : kGuesses) {
    SCOPED_TRACE(g.name);
    std::mt19937 rng(17);
    auto guessed = fresh_model();
    auto plain = fresh_model();
    int exchanged = 0;
    for (int i = 0; i < 40000; ++i) {
      // Mostly a few symbols, so that the rest sit deep and exchange often.
      const unsigned r = rng() % 100;
      const int s = int(r < 70 ? rng() % 3 : r < 90 ? 256 + rng() % 58 : rng() % SYMBOL_COUNT);
      if (root_weight(*plain) == int(WEIGHT_LIMIT)) {
        huff_rebuild(*plain);
        huff_rebuild(*guessed);
      }
      const int before = leaf_of(*plain, s);
      const unsigned len = unsigned(huff_code(*plain, s).length);
      huff_update_from(*plain, leaf_of(*plain, s));
      huff_update_from(*guessed, leaf_of(*guessed, s), g.levels(len));
      if (leaf_of(*plain, s) != before) ++exchanged;
      if (i % 1000 == 0 || i < 400) {
        ASSERT_TRUE(same_state(*guessed, *plain)) << "after symbol " << i;
      }
    }
    EXPECT_GT(exchanged, 1000);
    EXPECT_TRUE(same_state(*guessed, *plain));
    EXPECT_TRUE(model_is_consistent(*guessed));
  }
}

// An encoder and a decoder fed the same symbols stay in step: the decoder
// returns every symbol and both trees are identical at the end.
TEST(Huffman, EncoderAndDecoderStayInStep) {
  const struct {
    const char* name;
    std::function<int(std::mt19937&, int)> next;
  } kSequences[] = {
      {"uniform", [](std::mt19937& rng, int) { return int(rng() % SYMBOL_COUNT); }},
      {"skewed", [](std::mt19937& rng, int) {
         const unsigned r = rng() % 100;
         return int(r < 60 ? rng() % 3 : r < 90 ? 256 + rng() % 58 : rng() % SYMBOL_COUNT);
       }},
      {"long codes", [](std::mt19937& rng, int i) {
         // Fibonacci-like counts first, then the rare symbols with long codes.
         for (int k = 0, a = 200, b = 310, end = 0; k < 9; ++k, b += a, a = b - a) {
           end += a - 1;
           if (i < end) return 200 + k;
         }
         return int(rng() % 4 == 0 ? rng() % 200 : 200 + rng() % 9);
       }},
  };
  for (const auto& seq : kSequences) {
    SCOPED_TRACE(seq.name);
    std::mt19937 rng(9);
    std::vector<int> symbols;
    auto enc = fresh_model();
    Encoder e;
    int rebuilds = 0;
    for (int i = 0; i < 120000; ++i) {
      const int s = seq.next(rng, i);
      symbols.push_back(s);
      if (root_weight(*enc) == int(WEIGHT_LIMIT)) ++rebuilds;
      huff_encode(*enc, e.w, s);
    }
    EXPECT_GE(rebuilds, 3);
    flush_bits(e.w);
    e.sink->flush();
    MemoryBitReader r(e.out.bytes());
    auto dec = fresh_model();
    for (std::size_t i = 0; i < symbols.size(); ++i)
      ASSERT_EQ(huff_decode(*dec, r.reader), symbols[i]) << "symbol " << i;
    EXPECT_TRUE(same_state(*enc, *dec));
    EXPECT_FALSE(r.reader.read_past_end());
    EXPECT_TRUE(model_is_consistent(*dec));
  }
}

}  // namespace
}  // namespace qk::test
