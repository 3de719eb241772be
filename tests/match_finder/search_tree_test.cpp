#include "match_finder/search_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "match_finder/search_walks.h"

namespace qk {
namespace {

// A ring with its mirror kept, as the compressor keeps it.
struct Ring {
  std::vector<uint8_t> window = std::vector<uint8_t>(WINDOW_BYTES, 0);
  void put(int pos, uint8_t b) {
    pos &= RING_MASK;
    window[std::size_t(pos)] = b;
    if (pos < MAX_MATCH - 1) window[std::size_t(WINDOW_SIZE + pos)] = b;
  }
  void put(int pos, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) put(pos + int(i), uint8_t(bytes[i]));
  }
  const uint8_t* data() const { return window.data(); }
};

// Common leading bytes of the keys at a and b, 0..60.
int common_length(const Ring& r, int a, int b) {
  int i = 0;
  while (i < MAX_MATCH && r.window[std::size_t(a + i)] == r.window[std::size_t(b + i)]) ++i;
  return i;
}

int key_order(const Ring& r, int a, int b) {
  return std::memcmp(r.data() + a + 1, r.data() + b + 1, MAX_MATCH - 1);
}

unsigned offset_between(int pos, int p) { return unsigned(((pos - p) & RING_MASK) - 1); }

struct Fixture {
  std::unique_ptr<SearchTrees> t = std::make_unique<SearchTrees>();
  Ring ring;
  Fixture() { tree_init(*t); }
  void insert(int pos) { tree_insert(*t, ring.data(), pos); }
  int top(uint8_t b) const { return t->right(ROOT_SLOT + b); }
  int left(int n) const { return t->left(n); }
  int right(int n) const { return t->right(n); }
  int parent(int n) const { return t->parent[n]; }
};

// Every tree: links mutual, nodes in key order with their tree's first byte,
// no node named as an end that is not one, and exactly the positions whose
// parent entry is set.
testing::AssertionResult trees_are_consistent(const SearchTrees& t, const Ring& r) {
  int linked = 0;
  for (int b = 0; b < 256; ++b) {
    const int slot = ROOT_SLOT + b;
    const int top = t.right(slot);
    if (top == NO_NODE) continue;
    if (t.parent[top] != slot) return testing::AssertionFailure() << "top of " << b;
    // In-order walk with an explicit stack.
    std::vector<int> stack, order;
    for (int n = top; n != NO_NODE || !stack.empty();) {
      if (n != NO_NODE) {
        if (int(order.size() + stack.size()) > WINDOW_SIZE)
          return testing::AssertionFailure() << "cycle in tree " << b;
        stack.push_back(n);
        n = t.left(n);
        continue;
      }
      n = stack.back();
      stack.pop_back();
      order.push_back(n);
      for (const int c : {int(t.left(n)), int(t.right(n))})
        if (c != NO_NODE && t.parent[c] != n)
          return testing::AssertionFailure() << "child " << c << " of " << n << " names another";
      if (r.window[std::size_t(n)] != b)
        return testing::AssertionFailure() << n << " in the wrong tree";
      n = t.right(n);
    }
    for (std::size_t i = 1; i < order.size(); ++i)
      if (key_order(r, order[i - 1], order[i]) >= 0)
        return testing::AssertionFailure() << order[i - 1] << " not before " << order[i];
    // An end entry may be stale, naming a node no longer in the tree, but
    // one that names a node of the tree names its end.
    for (int side = 0; side < 2; ++side) {
      const int named = t.end[b][side], actual = side ? order.back() : order.front();
      if (named != actual && std::find(order.begin(), order.end(), named) != order.end())
        return testing::AssertionFailure() << "tree " << b << " names " << named << " as its "
                                           << (side ? "largest" : "smallest") << ", not " << actual;
    }
    linked += int(order.size());
  }
  int in_tree = 0;
  for (int pos = 0; pos < WINDOW_SIZE; ++pos) in_tree += t.parent[pos] != NO_NODE;
  if (in_tree != linked)
    return testing::AssertionFailure() << in_tree << " positions claim a tree, " << linked
                                       << " are linked";
  return testing::AssertionSuccess();
}

TEST(SearchTree, InsertIntoAnEmptyTree) {
  Fixture f;
  f.ring.put(100, "abcdef");
  f.t->match_offset = 1234;
  f.insert(100);
  EXPECT_EQ(f.top('a'), 100);
  EXPECT_EQ(f.parent(100), ROOT_SLOT + 'a');
  EXPECT_EQ(f.left(100), NO_NODE);
  EXPECT_EQ(f.right(100), NO_NODE);
  EXPECT_EQ(f.t->match_len, 0);
  EXPECT_EQ(f.t->match_offset, 1234);
  EXPECT_TRUE(trees_are_consistent(*f.t, f.ring));
}

// Keys that agree with the new one in only 1 or 2 bytes are no match.
TEST(SearchTree, MatchesOfOneOrTwoBytesAreIgnored) {
  Fixture f;
  f.ring.put(100, "abQ");
  f.ring.put(200, "acQ");
  f.ring.put(300, "acZ");
  f.insert(100);
  f.insert(200);
  f.t->match_offset = 777;
  f.insert(300);  // meets 100 (1 byte) and 200 (2 bytes)
  EXPECT_EQ(f.t->match_len, 0);
  EXPECT_EQ(f.t->match_offset, 777);
  f.ring.put(400, "acZQ");
  f.insert(400);  // three bytes with 300: a match
  EXPECT_EQ(f.t->match_len, 3);
  EXPECT_EQ(f.t->match_offset, offset_between(400, 300));
}

// Among the visited nodes of the best length, the smallest offset wins,
// whichever comes first; a longer match beats a nearer shorter one; a node
// off the path is not considered even when it is nearer.
TEST(SearchTree, BestLengthThenSmallestOffsetAmongVisitedNodes) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> stored;  // inserted in this order
    std::string key;
    int expect_len;
    int expect_from;  // the position the match must name
  } kCases[] = {
      {"nearer visited second", {{850, "xABCQ"}, {930, "xABCR"}}, "xABCS", 4, 930},
      {"nearer visited first", {{930, "xABCQ"}, {850, "xABCR"}}, "xABCS", 4, 930},
      {"nearer visited first, left turns", {{930, "xABCR"}, {850, "xABCQ"}}, "xABCP", 4, 930},
      {"nearer visited second, left turns", {{850, "xABCR"}, {930, "xABCQ"}}, "xABCP", 4, 930},
      {"distance taken round the ring", {{3000, "xABCQ"}, {500, "xABCR"}}, "xABCS", 4, 500},
      {"ahead in the ring is far", {{500, "xABCQ"}, {3000, "xABCR"}}, "xABCS", 4, 500},
      {"longer beats nearer", {{100, "xABCDQ"}, {930, "xABCR"}}, "xABCDS", 5, 100},
      {"only visited nodes count",
       {{800, "xABCQ"}, {700, "xABCR"}, {930, "xABCA"}}, "xABCS", 4, 800},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& [pos, bytes] : c.stored) {
      f.ring.put(pos, bytes);
      f.insert(pos);
    }
    f.ring.put(1000, c.key);
    f.insert(1000);
    EXPECT_EQ(f.t->match_len, c.expect_len);
    EXPECT_EQ(f.t->match_offset, offset_between(1000, c.expect_from));
    EXPECT_TRUE(trees_are_consistent(*f.t, f.ring));
  }
}

// A key equal in all 60 bytes takes the old node's place; the old position
// is out of every tree and deleting it changes nothing.
TEST(SearchTree, FullMatchDisplacesTheOldNode) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> stored;
    int displaced;
  } kCases[] = {
      // 100 "xG" on top; 200 "xM" its right child with children 300 "xK", 400 "xS".
      {"right child with two children",
       {{100, "xG"}, {200, "xM"}, {300, "xK"}, {400, "xS"}}, 200},
      // 200 "xC" is the left child of 100 "xG", with a right child 300 "xE".
      {"left child", {{100, "xG"}, {200, "xC"}, {300, "xE"}}, 200},
      {"top node", {{100, "xG"}, {200, "xC"}, {300, "xK"}}, 100},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& [pos, bytes] : c.stored) {
      f.ring.put(pos, bytes);
      f.insert(pos);
    }
    const int p = c.displaced, pos = 2000;
    const int up = f.parent(p), l = f.left(p), r = f.right(p);
    for (int i = 0; i < MAX_MATCH; ++i) f.ring.put(pos + i, f.ring.window[std::size_t(p + i)]);
    f.insert(pos);
    EXPECT_EQ(f.t->match_len, MAX_MATCH);
    EXPECT_EQ(f.t->match_offset, offset_between(pos, p));
    EXPECT_EQ(f.parent(pos), up);
    EXPECT_EQ(f.left(pos), l);
    EXPECT_EQ(f.right(pos), r);
    if (l != NO_NODE) {
      EXPECT_EQ(f.parent(l), pos);
    }
    if (r != NO_NODE) {
      EXPECT_EQ(f.parent(r), pos);
    }
    EXPECT_TRUE(f.right(up) == pos || f.left(up) == pos);
    EXPECT_EQ(f.parent(p), NO_NODE);
    EXPECT_TRUE(trees_are_consistent(*f.t, f.ring));

    const SearchTrees before = *f.t;
    tree_delete(*f.t, p);
    EXPECT_EQ(std::memcmp(&before, f.t.get(), sizeof before), 0) << "deleting the displaced node";
    // The same key again meets the newest position.
    f.ring.put(3000, std::string(reinterpret_cast<const char*>(f.ring.data() + pos), MAX_MATCH));
    f.insert(3000);
    EXPECT_EQ(f.t->match_offset, offset_between(3000, pos));
  }
}

// Each deletion case, on trees shaped by the order of insertion.  Keys are
// "x" and one letter; a letter's position is 100 times its place in the
// alphabet.
TEST(SearchTree, DeletionCases) {
  const auto at = [](char letter) { return 100 * (letter - 'A' + 1); };
  const struct {
    const char* name;
    std::string inserted;
    char deleted;
    // (node, its expected parent, left, right) afterwards; '-' for none, '^' for the root slot.
    std::vector<std::string> links;
  } kCases[] = {
      {"a leaf", "MFT", 'F', {"M^-T"}},
      {"only a left child", "MFC", 'F', {"M^C-", "CM--"}},
      {"only a right child", "MFH", 'F', {"M^H-", "HM--"}},
      {"two children, left child without a right one", "MFCHA", 'F',
       {"M^C-", "CMAH", "AC--", "HC--"}},
      {"left child with a right subtree", "MFCHED", 'F',
       {"M^E-", "EMCH", "CE-D", "DC--", "HE--"}},
      {"the top node with two children", "MFT", 'M', {"F^-T", "TF--"}},
      {"the top node with one child", "MT", 'M', {"T^--"}},
      {"the only node", "M", 'M', {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const char letter : c.inserted) {
      f.ring.put(at(letter), std::string("x") + letter);
      f.insert(at(letter));
    }
    tree_delete(*f.t, at(c.deleted));
    EXPECT_EQ(f.parent(at(c.deleted)), NO_NODE);
    const auto node = [&](char ch) {
      return ch == '-' ? int(NO_NODE) : ch == '^' ? ROOT_SLOT + 'x' : at(ch);
    };
    for (const std::string& l : c.links) {
      SCOPED_TRACE(l);
      EXPECT_EQ(f.parent(node(l[0])), node(l[1]));
      EXPECT_EQ(f.left(node(l[0])), node(l[2]));
      EXPECT_EQ(f.right(node(l[0])), node(l[3]));
      if (l[1] == '^') {
        EXPECT_EQ(f.top('x'), node(l[0]));
      }
    }
    if (c.links.empty()) {
      EXPECT_EQ(f.top('x'), NO_NODE);
    }
    EXPECT_TRUE(trees_are_consistent(*f.t, f.ring));
  }
}

TEST(SearchTree, DeletingAPositionInNoTreeChangesNothing) {
  Fixture f;
  f.ring.put(100, "xM");
  f.ring.put(200, "xF");
  f.insert(100);
  f.insert(200);
  tree_delete(*f.t, 200);
  const SearchTrees before = *f.t;
  for (const int pos : {200, 300, 0, 4095}) {  // deleted already, never inserted
    tree_delete(*f.t, pos);
    EXPECT_EQ(std::memcmp(&before, f.t.get(), sizeof before), 0) << pos;
  }
}

// Key bytes compare as unsigned values, at the first byte after the tree's
// own and further in.
TEST(SearchTree, BytesCompareUnsigned) {
  const struct {
    std::string first, second;
    bool second_goes_right;
  } kCases[] = {
      {"x\x7F", "x\x80", true},
      {"x\x80", "x\x7F", false},
      {"x\x01", "x\xFF", true},
      {"xABCD\x10", "xABCD\xF0", true},
      {"xABCD\xF0", "xABCD\x10", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.second));
    Fixture f;
    f.ring.put(100, c.first);
    f.ring.put(200, c.second);
    f.insert(100);
    f.insert(200);
    EXPECT_EQ(c.second_goes_right ? f.right(100) : f.left(100), 200);
    EXPECT_TRUE(trees_are_consistent(*f.t, f.ring));
  }
}

// Keys that start near the end of the ring continue in the mirror bytes, by
// direct index, not by wrapping round the ring: the two differ while the
// compressor's initial spaces have not yet been mirrored.
TEST(SearchTree, KeysAcrossTheEndOfTheRingAreReadFromTheMirror) {
  for (const int pos : {4037, 4060, 4090, 4095}) {
    SCOPED_TRACE(pos);
    Fixture f;
    std::mt19937 rng{unsigned(pos)};
    for (auto& b : f.ring.window) b = uint8_t(rng());  // the mirror unlike the ring
    for (int i = 0; i < MAX_MATCH; ++i) {
      f.ring.window[std::size_t(2000 + i)] = f.ring.window[std::size_t(pos + i)];
      f.ring.window[std::size_t(3000 + i)] = f.ring.window[std::size_t((pos + i) & RING_MASK)];
    }
    f.insert(2000);
    f.insert(3000);
    f.insert(pos);
    EXPECT_EQ(f.t->match_len, MAX_MATCH);
    EXPECT_EQ(f.t->match_offset, offset_between(pos, 2000));
  }
}

// The search against a brute-force one over the indexed positions: the
// length is the true maximum (3..60, else 0), and the offset names an
// indexed position that matches that far.  The positions slide through the
// ring as the compressor moves them, with deletions of every shape.
TEST(SearchTree, LongestMatchAgreesWithBruteForce) {
  const struct {
    const char* name;
    int alphabet;
    int kept;  // positions kept in the trees behind the newest
  } kCases[] = {
      {"two letters", 2, 700},
      {"four letters with repeats", 4, 1500},
      {"all bytes", 256, 4000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::mt19937 rng(17);
    for (int i = 0; i < WINDOW_SIZE;) {
      if (rng() % 8 == 0 && i > 200) {  // repeat an earlier stretch, often past 60 bytes
        const int from = int(rng() % unsigned(i - 100)), len = int(30 + rng() % 90);
        for (int k = 0; k < len && i < WINDOW_SIZE; ++k, ++i) f.ring.put(i, f.ring.window[std::size_t(from + k)]);
      } else {
        f.ring.put(i++, uint8_t('a' + rng() % unsigned(c.alphabet)));
      }
    }
    std::set<int> indexed;
    int full = 0, found = 0;
    for (int pos = 0; pos < WINDOW_SIZE; ++pos) {
      if (pos >= c.kept) {
        tree_delete(*f.t, pos - c.kept);
        indexed.erase(pos - c.kept);
      }
      int best = 0;
      for (const int q : indexed) best = std::max(best, common_length(f.ring, pos, q));
      f.insert(pos);
      const int expect = best > MATCH_THRESHOLD ? best : 0;
      ASSERT_EQ(f.t->match_len, expect) << "at " << pos;
      if (expect > 0) {
        ++found;
        const int from = (pos - int(f.t->match_offset) - 1) & RING_MASK;
        ASSERT_TRUE(indexed.count(from)) << "offset names a position not indexed, at " << pos;
        ASSERT_EQ(common_length(f.ring, pos, from), expect) << "at " << pos;
      }
      if (best == MAX_MATCH) {
        ++full;
        for (auto it = indexed.begin(); it != indexed.end(); ++it)
          if (common_length(f.ring, pos, *it) == MAX_MATCH) {
            indexed.erase(it);
            break;
          }
      }
      indexed.insert(pos);
      if (pos % 128 == 0) {
        ASSERT_TRUE(trees_are_consistent(*f.t, f.ring)) << "at " << pos;
        for (int x = 0; x < WINDOW_SIZE; ++x)
          ASSERT_EQ(f.parent(x) != NO_NODE, indexed.count(x) == 1) << x;
      }
    }
    EXPECT_GT(found, 100);
    if (c.alphabet < 256) {
      EXPECT_GT(full, 10);
    }
  }
}

// Keys that sort past an end of their tree (counting data) go in beside the
// end node with no walk: the trees, the result and the kept ends must be
// exactly the walk's.  Positions go in in ring order, deletions a ring's
// part behind, and the kept trees are chosen again now and then.
TEST(SearchTree, InsertBesideAnEndAsTheWalkWould) {
  const auto be32 = [](Ring& r, int pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) r.put(pos + i, uint8_t(v >> (24 - 8 * i)));
  };
  const struct {
    const char* name;
    std::function<void(Ring&)> fill;
    bool sorted;  // most insertions go beside an end
  } kCases[] = {
      {"counting up", [&](Ring& r) { for (int i = 0; i < WINDOW_SIZE; i += 4) be32(r, i, uint32_t(i / 4)); }, true},
      {"counting down", [&](Ring& r) { for (int i = 0; i < WINDOW_SIZE; i += 4) be32(r, i, 70000 - uint32_t(i)); }, true},
      {"records with a counter",
       [&](Ring& r) {
         for (int i = 0; i + 14 <= WINDOW_SIZE; i += 14) {
           r.put(i, std::string("\0\0\3\3\0\1\5\0\11\0\102\0", 12));
           r.put(i + 12, uint8_t(i / 14));
           r.put(i + 13, 0);
         }
       },
       true},
      {"three letters", [&](Ring& r) {
         std::mt19937 rng(5);
         for (int i = 0; i < WINDOW_SIZE; ++i) r.put(i, uint8_t('a' + rng() % 3));
       }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture walked, beside;
    c.fill(walked.ring);
    const uint8_t* w = walked.ring.data();
    int hits = 0;
    for (int pos = 0; pos < WINDOW_SIZE; ++pos) {
      if (pos >= 2000) {
        tree_delete(*walked.t, pos - 2000);
        tree_delete(*beside.t, pos - 2000);
      }
      if (pos % 128 == 0) {
        // Every other time no tree keeps its ends: stale entries meanwhile.
        tree_keep_ends(*beside.t, pos % 256 ? 4 : WINDOW_SIZE + 1);
        std::memcpy(walked.t->end, beside.t->end, sizeof walked.t->end);
      }
      tree_insert(*walked.t, w, pos);
      uint32_t result = 0;
      if (walks::keeps_ends(*beside.t, w[pos]) && walks::insert_beside_end<true>(*beside.t, w, pos, result)) {
        ++hits;
        ASSERT_EQ(result, walked.t->match_len ? uint32_t(walked.t->match_len) << 12 | walked.t->match_offset : 0)
            << "at " << pos;
      } else {
        tree_insert(*beside.t, w, pos);
      }
      const std::string where = "at " + std::to_string(pos);
      ASSERT_EQ(std::memcmp(walked.t->link, beside.t->link, sizeof walked.t->link), 0) << where;
      ASSERT_EQ(std::memcmp(walked.t->parent, beside.t->parent, WINDOW_SIZE * sizeof walked.t->parent[0]), 0)
          << where;
      ASSERT_EQ(walked.t->match_len, beside.t->match_len) << where;
      if (walked.t->match_len) {
        ASSERT_EQ(walked.t->match_offset, beside.t->match_offset) << where;
      }
      // The walks keep the same ends; an entry of the walked trees that
      // went stale may have been found again beside them.
      for (int b = 0; b < 256; ++b) {
        for (int side = 0; side < 2; ++side) {
          const unsigned e = walked.t->end[b][side];
          if (e != NO_NODE && walked.t->parent[e] != NO_NODE && w[e] == b) {
            ASSERT_EQ(beside.t->end[b][side], e) << where << " tree " << b << " side " << side;
          }
        }
      }
      if (pos % 64 == 0) {
        ASSERT_TRUE(trees_are_consistent(*beside.t, walked.ring)) << where;
      }
    }
    if (c.sorted) {
      EXPECT_GT(hits, 300);
    }
  }
}

// A key past the end of its tree matches the end node longest, but nodes
// above it on the path may match as long, and the nearest of them wins, as
// in the walk.  Without deletions the end node is the newest of its path;
// a deletion can raise a newer node above it.  A node above that matches
// less ends the climb.  A tree that starts keeping its ends again does not
// know which node is the newest.  An end entry that went stale is found
// again.
TEST(SearchTree, BesideAnEndTheNearestOfEqualMatchesWins) {
  struct Op {
    int pos;           // inserted with `key`, or deleted when key is empty
    std::string key;
  };
  const Op keep{-1, ""}, stop{-2, ""};
  const struct {
    const char* name;
    std::vector<Op> ops;
    const char* key;  // inserted at 1000 at the end
    int expect_from;
  } kCases[] = {
      {"the end node is the newest", {{100, "xab1"}, keep, {200, "xab2"}, {900, "xab3"}}, "xab5", 900},
      {"a key before the smallest", {{100, "xab3"}, keep, {200, "xab2"}, {300, "xab1"}}, "xab0", 300},
      {"a newer node raised above the end",
       {{100, "xab3"}, keep, {150, "xab1"}, {200, "xab4"}, {300, "xab2"}, {100, ""}}, "xab5", 300},
      {"a newer node raised above the end matches less",
       {{100, "xab3"}, keep, {150, "xaa1"}, {200, "xab4"}, {300, "xaa2"}, {100, ""}}, "xab5", 200},
      {"the newest node not known",
       {{100, "xab3"}, {150, "xab1"}, keep, {200, "xab4"}, stop, {300, "xab2"}, {100, ""}, keep},
       "xab5", 300},
      // A stale end entry is found again: the tree need not walk until the
      // ends are chosen again.
      {"the end node left the ring",
       {{100, "xab1"}, {200, "xab2"}, {300, "xaz9"}, keep, {400, "xab3"}, {300, ""}}, "xab5", 400},
      {"the end entry was dropped",
       {{100, "xab1"}, {200, "xab2"}, keep, {200, ""}, {200, "xab3"}}, "xab5", 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture walked, beside;
    for (const Op& op : c.ops) {
      if (op.pos < 0) {
        tree_keep_ends(*beside.t, op.pos == keep.pos ? 1 : WINDOW_SIZE + 1);
      } else if (op.key.empty()) {
        tree_delete(*walked.t, op.pos);
        tree_delete(*beside.t, op.pos);
      } else {
        walked.ring.put(op.pos, op.key);
        beside.ring.put(op.pos, op.key);
        walked.insert(op.pos);
        beside.insert(op.pos);
      }
    }
    walked.ring.put(1000, c.key);
    beside.ring.put(1000, c.key);
    walked.insert(1000);
    ASSERT_EQ(walked.t->match_len, 3);
    ASSERT_EQ(walked.t->match_offset, offset_between(1000, c.expect_from));
    uint32_t result = 0;
    ASSERT_TRUE(walks::insert_beside_end<true>(*beside.t, beside.ring.data(), 1000, result));
    EXPECT_EQ(beside.t->match_len, walked.t->match_len);
    EXPECT_EQ(beside.t->match_offset, walked.t->match_offset);
    EXPECT_EQ(result, uint32_t(walked.t->match_len) << 12 | walked.t->match_offset);
    EXPECT_EQ(std::memcmp(walked.t->link, beside.t->link, sizeof walked.t->link), 0);
    EXPECT_TRUE(trees_are_consistent(*beside.t, beside.ring));
  }
}

// A tree that keeps no ends starts keeping them between the choices when
// the position just inserted lies on a long path to an end: then its ends
// are the tree's true ends and a sorted key goes in beside them.
TEST(SearchTree, ATreeStartsKeepingItsEndsOnALongPath) {
  // Counting in the first byte after the tree's: no key matches another
  // beyond it, so no climb is needed beside an end.
  const auto counter_key = [](Ring& r, int pos, uint32_t v) {
    r.put(pos, 'x');
    r.put(pos + 1, uint8_t(v));
  };
  const struct {
    const char* name;
    int nodes;         // keys counting up, 8 positions apart
    bool descending;   // counting down instead
    bool other_last;   // then a key that sorts among them goes in last
    bool waiting;      // the tree waits after keeping its ends in vain
    bool starts;
  } kCases[] = {
      {"a long path up", 40, false, false, false, true},
      {"a long path down", 40, true, false, false, true},
      {"a short path", 20, false, false, false, false},
      {"the last key not on the path", 40, false, true, false, false},
      {"a tree that waits", 40, false, false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    int last = 0;
    for (int i = 0; i < c.nodes; ++i) {
      last = 8 * i;
      counter_key(f.ring, last, c.descending ? 200 - uint32_t(i) : uint32_t(i));
      f.insert(last);
    }
    if (c.other_last) {
      last = 8 * c.nodes;
      counter_key(f.ring, last, 5);
      f.ring.put(last + 2, 1);  // after the key of 5
      f.insert(last);
    }
    if (c.waiting) f.t->end_wait['x'] = 1;
    // Left from a time the tree kept its ends before: a climb beside an end
    // must not stop at it.
    f.t->newest['x'] = 8;
    ASSERT_FALSE(walks::keeps_ends(*f.t, 'x'));
    ASSERT_EQ(tree_start_keeping_ends(*f.t, 'x', last, 32), c.starts);
    EXPECT_EQ(walks::keeps_ends(*f.t, 'x'), c.starts);
    if (!c.starts) continue;
    const int first = 0;
    EXPECT_EQ(f.t->end['x'][c.descending ? 0 : 1], last);
    EXPECT_EQ(f.t->end['x'][c.descending ? 1 : 0], first);
    EXPECT_EQ(f.t->newest['x'], NO_NODE);
    EXPECT_TRUE(trees_are_consistent(*f.t, f.ring));
    // The next key of the count goes in beside the end, as the walk would.
    const int next = 8 * c.nodes;
    counter_key(f.ring, next, c.descending ? 200 - uint32_t(c.nodes) : uint32_t(c.nodes));
    uint32_t result = 0;
    EXPECT_TRUE(walks::insert_beside_end<true>(*f.t, f.ring.data(), next, result));
    EXPECT_EQ(f.t->end['x'][c.descending ? 0 : 1], next);
    EXPECT_TRUE(trees_are_consistent(*f.t, f.ring));
  }
}

}  // namespace
}  // namespace qk
