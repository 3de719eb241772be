// Shares of the trees, run side by side, must find at every position the
// match one share keeping every tree finds.  A share inserts its positions
// in an order of its own (it holds one back to walk it beside the next), so
// inputs where its positions lie far apart are the ones that can catch it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/match_scan.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

constexpr uint32_t UNSET = ~0u;

// Every position's packed match from the given shares (ids 0..shares-1 of
// `owner`), or from one sole share when shares is 0.  Each share runs the
// input in blocks of `block` positions, as the compressor's threads do.
std::vector<uint32_t> matches(const Bytes& data, const uint8_t* owner, int shares, uint64_t block) {
  const uint64_t n = data.size();
  Bytes ring(std::bit_ceil(n));
  std::copy(data.begin(), data.end(), ring.begin());
  const InputView in{ring.data(), ring.size() - 1};
  std::vector<uint32_t> out(n, UNSET);
  for (int id = 0; id < std::max(shares, 1); ++id) {
    auto share = std::make_unique<TreeShare>(owner, uint8_t(id), shares == 0);
    share->start(in, n, &out[0]);
    for (uint64_t from = 1; from < n; from += block) {
      const uint64_t to = std::min(n, from + block);
      share->run(in, from, to, n, &out[from]);
    }
  }
  return out;
}

Bytes text_of(const std::string& alphabet, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(alphabet[rng() % alphabet.size()]);
  return b;
}

struct Case {
  std::string name;
  Bytes data;
  std::string share0;  // first bytes whose trees share 0 keeps; share 1 keeps the rest
};

std::vector<Case> cases() {
  std::vector<Case> c;
  // Share 0's first position could wait for its next one in another tree
  // until the ring has gone round to the same ring position again.
  {
    Bytes b{'x', 'a'};
    const Bytes gap = text_of("cdef", 4095, 1);
    b.insert(b.end(), gap.begin(), gap.end());
    b.push_back('b');
    const Bytes tail = text_of("abcdef", 6000, 2);
    b.insert(b.end(), tail.begin(), tail.end());
    c.push_back({"lone_position_then_a_full_ring", b, "ab"});
  }
  // Short gaps of other shares' positions, and trees that alternate.
  c.push_back({"small_alphabet", text_of("abcd", 30000, 3), "ac"});
  c.push_back({"one_tree_against_the_rest", text_of("aaaaaaaabcdefgh", 30000, 4), "a"});
  // A share that owns nearly every position goes step by step, one that
  // owns few from lists; in the second case the shares swap halfway.
  c.push_back({"one_share_owns_most", text_of("abcdefghij", 30000, 5), "j"});
  {
    Bytes b = text_of("abcdefghij", 20000, 6);
    const Bytes rest = text_of("jjjjjjjjja", 20000, 7);
    b.insert(b.end(), rest.begin(), rest.end());
    c.push_back({"ownership_swaps", b, "j"});
  }
  {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "entry " + std::to_string(i * 7 % 500) + ";\n";
    c.push_back({"repeating_lines", to_bytes(s), " e0123"});
  }
  return c;
}

TEST(TreeShares, FindWhatOneShareFinds) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    uint8_t owner[256];
    std::fill(owner, owner + 256, uint8_t(1));
    for (char ch : k.share0) owner[uint8_t(ch)] = 0;
    const std::vector<uint32_t> sole = matches(k.data, owner, 0, 16384);
    ASSERT_EQ(std::count(sole.begin(), sole.end(), UNSET), 0);
    // Matches must be found at all for the comparison to mean something.
    ASSERT_GT(std::count_if(sole.begin(), sole.end(), [](uint32_t m) { return match_length(m) > 0; }),
              0);
    for (uint64_t block : {uint64_t(16384), uint64_t(1000)}) {
      SCOPED_TRACE(block);
      const std::vector<uint32_t> split = matches(k.data, owner, 2, block);
      ASSERT_EQ(std::count(split.begin(), split.end(), UNSET), 0) << "a position no share owned";
      for (std::size_t j = 0; j < sole.size(); ++j) {
        ASSERT_EQ(split[j], sole[j]) << "position " << j;
      }
    }
  }
}

}  // namespace
}  // namespace qk::test
