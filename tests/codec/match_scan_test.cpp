// Shares of the trees, run side by side, must find at every position the
// match one share keeping every tree finds.  A share inserts its positions
// in an order of its own (it walks each beside the next, and runs the steps
// between while a walk is under way), so inputs where its positions lie far
// apart are the ones that can catch it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "match_finder/tree_share.h"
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

// Every position's packed match from the plain operations, one position at
// a time: the step's deletion and store, then the insertion, with no tree
// keeping its ends.
std::vector<uint32_t> plain_matches(const Bytes& data) {
  const uint64_t n = data.size();
  auto t = std::make_unique<SearchTrees>();
  tree_init(*t);
  Bytes window(WINDOW_BYTES, 0);
  std::fill(window.begin(), window.begin() + FIRST_POS, uint8_t(' '));
  for (uint64_t k = 0; k < std::min<uint64_t>(n, MAX_MATCH); ++k) window[FIRST_POS + k] = data[k];
  const auto insert = [&](int pos) {
    tree_insert(*t, window.data(), pos, false);
    return pack_match(t->match_len, t->match_len ? t->match_offset : 0);
  };
  for (int i = 1; i <= MAX_MATCH; ++i) insert(FIRST_POS - i);
  std::vector<uint32_t> out(n);
  out[0] = insert(FIRST_POS);
  for (uint64_t j = 1; j < n; ++j) {
    const int fill = int((FIRST_POS + j + MAX_MATCH - 1) & RING_MASK);
    tree_delete(*t, fill);
    if (j + MAX_MATCH - 1 < n) {
      window[fill] = data[j + MAX_MATCH - 1];
      if (fill < MAX_MATCH - 1) window[WINDOW_SIZE + fill] = window[fill];
    }
    out[j] = insert(int((FIRST_POS + j) & RING_MASK));
  }
  return out;
}

// Samples of 12 bits, low byte first, rising and falling slowly, as in an
// image: the high bytes fall into a few trees, so that the next position is
// often in the tree of a walk still in flight.
Bytes samples(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  int v = 2048;
  for (std::size_t i = 0; i < count; ++i) {
    v = std::clamp(v + int(rng() % 65) - 32, 0, 4095);
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

// The sole share walks two positions side by side and, as each walk ends,
// starts the next position beside the other while its step leaves that
// walk's tree alone; where few can start it goes back to plain pairs for a
// while.  Inputs that switch between the two, stop chains in each way (a
// position in the tree in flight, a deletion there, a full match, a tree
// that keeps its ends, a tree emptied by the step itself) and cross spans.
TEST(TreeShares, SoleShareFindsWhatPlainInsertionsFind) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += "item " + std::to_string(i * 37 % 1000) + " of the list;\n";
    Bytes b = to_bytes(s);
    const Bytes image = samples(40000, 8);
    b.insert(b.end(), image.begin(), image.end());
    const Bytes text = text_of("abcdefghijklmnopqrstuvwxyz ", 60000, 9);
    b.insert(b.end(), text.begin(), text.end());
    inputs.push_back({"lines_then_samples_then_letters", b});
  }
  {
    // Runs of one byte between words: full matches end chains.
    Bytes b;
    std::mt19937 rng(10);
    while (b.size() < 120000) {
      const Bytes word = text_of("etaoinshr", 3 + rng() % 12, rng());
      b.insert(b.end(), word.begin(), word.end());
      b.insert(b.end(), 1 + rng() % 150, uint8_t(rng() % 3 == 0 ? 0 : ' '));
    }
    inputs.push_back({"words_and_runs", b});
  }
  {
    // Counting records between letters: trees of sorted keys keep their ends.
    Bytes b;
    for (uint32_t i = 0; i < 30000; ++i) {
      for (int k = 3; k >= 0; --k) b.push_back(uint8_t(i >> (8 * k)));
      if (i % 4096 == 0) {
        const Bytes text = text_of("pqrstuvw", 20000, i);
        b.insert(b.end(), text.begin(), text.end());
      }
    }
    inputs.push_back({"counters_and_letters", b});
  }
  {
    // 'Z' comes back just as its only node leaves the ring, so that the
    // step of its position empties the tree it goes into.
    Bytes b = text_of("abcdefgh", 60000, 11);
    for (std::size_t k = 5000; k + 4037 < b.size(); k += 4037 * 3) {
      b[k] = 'Z';
      b[k + 4037] = 'Z';
    }
    inputs.push_back({"tree_emptied_by_the_step", b});
  }
  for (const auto& [name, data] : inputs) {
    SCOPED_TRACE(name);
    static const uint8_t owner[256] = {};
    const std::vector<uint32_t> plain = plain_matches(data);
    ASSERT_GT(std::count_if(plain.begin(), plain.end(), [](uint32_t m) { return match_length(m) > 0; }), 0);
    for (uint64_t block : {uint64_t(16384), uint64_t(1000)}) {
      SCOPED_TRACE(block);
      const std::vector<uint32_t> sole = matches(data, owner, 0, block);
      for (std::size_t j = 0; j < plain.size(); ++j) {
        ASSERT_EQ(sole[j], plain[j]) << "position " << j;
      }
    }
  }
}

}  // namespace
}  // namespace qk::test
