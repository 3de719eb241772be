// Two insertions walked side by side must leave the trees and the results
// exactly as the same two insertions made one after the other.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "match_finder/search_tree.h"

namespace qk {
namespace {

std::vector<uint8_t> make_window(const std::string& kind, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> w(WINDOW_BYTES, 0);
  for (int i = 0; i < WINDOW_SIZE;) {
    if (kind == "three letters") {
      w[std::size_t(i++)] = uint8_t('a' + rng() % 3);
    } else if (kind == "runs") {
      const int run = 1 + int(rng() % 100);
      const uint8_t b = uint8_t('x' + rng() % 2);
      for (int k = 0; k < run && i < WINDOW_SIZE; ++k) w[std::size_t(i++)] = b;
    } else {  // a period of 7 with now and then a changed byte
      w[std::size_t(i)] = rng() % 50 == 0 ? uint8_t(rng()) : uint8_t("abcdefg"[i % 7]);
      ++i;
    }
  }
  for (int i = 0; i < MAX_MATCH - 1; ++i) w[std::size_t(WINDOW_SIZE + i)] = w[std::size_t(i)];
  return w;
}

uint32_t packed(const SearchTrees& t) {
  return t.match_len ? uint32_t(t.match_len) << 12 | t.match_offset : 0;
}

void expect_same_trees(const SearchTrees& a, const SearchTrees& b, const std::string& where) {
  EXPECT_EQ(std::memcmp(a.link, b.link, sizeof a.link), 0) << where;
  // parent[NO_NODE] is a sink that nothing reads: the order of the writes
  // into it may differ.
  EXPECT_EQ(std::memcmp(a.parent, b.parent, WINDOW_SIZE * sizeof a.parent[0]), 0) << where;
  EXPECT_EQ(a.match_len, b.match_len) << where;
  EXPECT_EQ(a.match_offset, b.match_offset) << where;
}

TEST(SearchTreePair, SameAsTwoInsertionsInTurn) {
  for (const std::string kind : {"three letters", "runs", "period 7"}) {
    const std::vector<uint8_t> window = make_window(kind, 11);
    const uint8_t* w = window.data();
    auto one = std::make_unique<SearchTrees>();
    tree_init(*one);
    int pos = 0;
    int pairs = 0;
    while (pos + 1 < WINDOW_SIZE) {
      // Deletions as the compressor makes them, a ring's length behind, keep
      // the trees' shape changing once the ring has filled.
      if (w[pos] == w[pos + 1]) {
        tree_delete(*one, (pos + 2000) & RING_MASK);
        tree_insert(*one, w, pos++);
        continue;
      }
      auto both = std::make_unique<SearchTrees>(*one);
      tree_insert(*one, w, pos);
      const uint32_t first = packed(*one);
      tree_insert(*one, w, pos + 1);
      uint32_t a = 0, b = 0;
      tree_insert_pair(*both, w, pos, pos + 1, a, b);
      const std::string where = kind + " at " + std::to_string(pos);
      EXPECT_EQ(a, first) << where;
      EXPECT_EQ(b, packed(*one)) << where;
      expect_same_trees(*one, *both, where);
      if (::testing::Test::HasFailure()) return;
      pos += 2;
      ++pairs;
    }
    EXPECT_GT(pairs, 0) << kind;  // the input must reach the pair walk
  }
}

}  // namespace
}  // namespace qk
