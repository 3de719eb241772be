// Reference codec. Every routine below follows the format's algorithm one
// step at a time, with the widths of the original variables kept (16-bit
// buffers and node numbers, 32-bit counters), because the oracle is only
// worth something if it takes no shortcut that the real codec could share.

#include "reference_codec.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace qkref {
namespace {

constexpr int WINDOW_SIZE = 4096;
constexpr int MAX_MATCH = 60;
constexpr int MATCH_THRESHOLD = 2;
// 256 literal bytes plus 58 match lengths: length 3 is symbol 256 and length 60 is symbol 313.
constexpr int SYMBOL_COUNT = 314;
constexpr int TREE_SIZE = 2 * SYMBOL_COUNT - 1;  // 627
constexpr int ROOT_NODE = TREE_SIZE - 1;         // 626
// huff_update rebuilds the tree once the root weighs this much, which keeps every 16-bit weight
// below the 0xFFFF sentinel.
constexpr uint16_t WEIGHT_LIMIT = 0x8000;
// Also a real index: the link arrays have a spare entry at 4096, so a write through an absent
// child lands there and needs no test.
constexpr int16_t NO_NODE = WINDOW_SIZE;  // 4096
constexpr int ROOT_SLOTS = WINDOW_SIZE + 1;  // 4097: first root slot, one per first byte
constexpr uint32_t REPORT_STEP = 1024;
// The mirror repeats the first 59 ring bytes after the end, so a 60-byte comparison starting at
// 4095 can run straight on without wrapping.
constexpr int WINDOW_BYTES = WINDOW_SIZE + MAX_MATCH - 1;  // ring plus 59 mirror bytes
constexpr int RING_START = WINDOW_SIZE - MAX_MATCH;        // 4036
constexpr int END_OF_INPUT = -1;

constexpr uint8_t kSignature[4] = {'Q', 'A', 'V', '0'};

// ---------------------------------------------------------------------------
// Position code tables, generated from the code lengths: 1 code of 3 bits,
// 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8, given out in increasing order.

struct PositionTables {
  uint8_t pos_len[64] = {};
  // Codes are left-aligned in 8 bits: entry 1 is 0x20 with length 4, meaning the bits 0010.
  uint8_t pos_code[64] = {};
  uint8_t pos_dec_code[256] = {};
  uint8_t pos_dec_len[256] = {};

  // The code lengths fill the 8-bit space exactly (32 + 48 + 64 + 48 + 48 + 16 = 256), so the
  // decoding tables have an entry for every byte value.
  PositionTables() {
    const int counts[6] = {1, 3, 8, 12, 24, 16};
    int u = 0;
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < counts[k]; ++j) pos_len[u++] = uint8_t(3 + k);
    pos_code[0] = 0;
    for (u = 0; u + 1 < 64; ++u)
      pos_code[u + 1] = uint8_t(pos_code[u] + (1 << (8 - pos_len[u])));
    for (u = 0; u < 64; ++u) {
      const int span = 1 << (8 - pos_len[u]);
      // Every byte that begins with code u maps to u, whatever its trailing bits. For u = 1 these
      // are 0x20 to 0x2F.
      for (int v = pos_code[u]; v < pos_code[u] + span; ++v) {
        pos_dec_code[v] = uint8_t(u);
        pos_dec_len[v] = pos_len[u];
      }
    }
  }
};

const PositionTables& position_tables() {
  static const PositionTables tables;  // thread-safe one-time construction
  return tables;
}

// ---------------------------------------------------------------------------
// All state of one operation: what the program keeps process-wide, starting
// from zero.

struct State {
  // Input and output, byte at a time.
  const std::vector<uint8_t>* input = nullptr;
  size_t input_pos = 0;
  RefResult* result = nullptr;

  // Bit reader.
  uint16_t in_buf = 0;   // left-aligned; bits below the top in_count are 0
  uint8_t in_count = 0;  // 1..15 between calls once reading has begun
  uint64_t bits_consumed = 0;   // bits handed out so far (for read_past_end)
  uint64_t bits_available = 0;  // bits of stream present after the header

  // Bit writer.
  uint16_t out_buf = 0;   // left-aligned pending bits
  uint8_t out_count = 0;  // 0..7 between calls
  uint32_t bytes_out = 0;

  // Huffman model.
  uint16_t weight[TREE_SIZE + 1] = {};
  // A value of TREE_SIZE or more marks a leaf for symbol value - TREE_SIZE. A smaller value is the
  // even index of the first child, whose sibling is the next node.
  int16_t child[TREE_SIZE] = {};
  // Entries from TREE_SIZE up are indexed by symbol and give the node where that symbol's leaf now
  // sits.
  int16_t parent[TREE_SIZE + SYMBOL_COUNT] = {};

  // Search trees.
  int16_t tree_left[WINDOW_SIZE + 1] = {};
  // The 256 extra entries are the root slots, indexed by ROOT_SLOTS + first byte. They have only a
  // right link.
  int16_t tree_right[WINDOW_SIZE + 1 + 256] = {};
  int16_t tree_parent[WINDOW_SIZE + 1] = {};
  // tree_insert leaves its best match in these two fields; compress then clamps or replaces the
  // length before using it.
  int16_t match_len = 0;
  uint16_t match_offset = 0;

  // Codec drivers.
  uint8_t window[WINDOW_BYTES] = {};
  uint32_t bytes_in = 0;
  uint32_t next_report = 0;
};

// ---------------------------------------------------------------------------
// Streams and console.

int read_byte(State& s) {
  if (s.input_pos >= s.input->size()) return END_OF_INPUT;
  return (*s.input)[s.input_pos++];
}

// One 4-byte item: all or nothing, like a one-item fread.
bool read_item4(State& s, uint8_t item[4]) {
  for (int i = 0; i < 4; ++i) {
    const int c = read_byte(s);
    if (c == END_OF_INPUT) return false;
    item[i] = uint8_t(c);
  }
  return true;
}

// Does not touch bytes_out, so the 8 header bytes are left out of the reported output size.
void write_byte(State& s, uint8_t b) { s.result->file.push_back(b); }

__attribute__((format(printf, 2, 3))) void print(State& s, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) s.result->console.append(text, size_t(n));
}

// Only records the message and status; the caller has to return by itself.
void fatal_error(State& s, const char* message) {
  print(s, "\n%s\n", message);
  s.result->status = 255;
}

// ---------------------------------------------------------------------------
// Bit reader and writer.

void refill(State& s) {
  // Leaves 9 to 16 valid bits, enough for get_byte to take 8 and still keep one. Past the end of
  // the input, zero bytes are supplied.
  while (s.in_count <= 8) {
    int c = read_byte(s);
    if (c == END_OF_INPUT) c = 0;
    s.in_buf = uint16_t(s.in_buf | (unsigned(c) << (8 - s.in_count)));
    s.in_count = uint8_t(s.in_count + 8);
  }
}

// Counts bits as they are handed out, not as they are loaded, so zero bytes that refill merely
// buffers ahead do not set read_past_end.
void note_consumed(State& s, unsigned bits) {
  s.bits_consumed += bits;
  if (s.bits_consumed > s.bits_available) s.result->read_past_end = true;
}

int get_bit(State& s) {
  refill(s);
  const int bit = s.in_buf >> 15;
  s.in_buf = uint16_t(s.in_buf << 1);
  s.in_count = uint8_t(s.in_count - 1);
  note_consumed(s, 1);
  return bit;
}

int get_byte(State& s) {
  refill(s);
  const int byte = s.in_buf >> 8;
  s.in_buf = uint16_t(s.in_buf << 8);
  s.in_count = uint8_t(s.in_count - 8);
  note_consumed(s, 8);
  return byte;
}

// `code` is left-aligned in 16 bits, `count` is at most 16, and the bits below the code must be 0
// because they are ORed into the buffer too.
void put_bits(State& s, int count, uint16_t code) {
  s.out_buf = uint16_t(s.out_buf | (code >> s.out_count));
  s.out_count = uint8_t(s.out_count + count);
  if (s.out_count < 8) return;
  write_byte(s, uint8_t(s.out_buf >> 8));
  s.out_count = uint8_t(s.out_count - 8);
  if (s.out_count < 8) {
    s.out_buf = uint16_t(s.out_buf << 8);
    s.bytes_out += 1;
    return;
  }
  write_byte(s, uint8_t(s.out_buf & 0xFF));
  s.bytes_out += 2;
  s.out_count = uint8_t(s.out_count - 8);
  // A shift by 16 must give 0, so shift in 32 bits and keep the low half.
  s.out_buf = uint16_t(uint32_t(code) << (count - s.out_count));
}

// Pads the last partial byte with zero bits. The writer's state is not reset, so this comes after
// the final put_bits.
void flush_bits(State& s) {
  if (s.out_count == 0) return;
  write_byte(s, uint8_t(s.out_buf >> 8));
  s.bytes_out += 1;
}

// ---------------------------------------------------------------------------
// Adaptive Huffman model.

void huff_init(State& s) {
  for (int sym = 0; sym < SYMBOL_COUNT; ++sym) {
    s.weight[sym] = 1;
    s.child[sym] = int16_t(TREE_SIZE + sym);
    s.parent[TREE_SIZE + sym] = int16_t(sym);
  }
  // Pairs neighbours in order, so node 314 joins 0 and 1, and the root 626 joins 624 and 625.
  // Children always lie below their parent and siblings are adjacent.
  for (int j = SYMBOL_COUNT; j <= ROOT_NODE; ++j) {
    const int i = 2 * (j - SYMBOL_COUNT);
    s.weight[j] = uint16_t(s.weight[i] + s.weight[i + 1]);
    s.child[j] = int16_t(i);
    s.parent[i] = int16_t(j);
    s.parent[i + 1] = int16_t(j);
  }
  // Sentinel above the root: it ends the scan for a heavier node in huff_update.
  s.weight[TREE_SIZE] = 0xFFFF;
  // 0 ends the upward walk in huff_update. It cannot be mistaken for a real parent, since children
  // lie below their parent and node 0 is thus a leaf.
  s.parent[ROOT_NODE] = 0;
}

void huff_rebuild(State& s) {
  // Collect the leaves at 0..313, halving their weights (rounding up).
  int p = 0;
  for (int n = 0; n < TREE_SIZE; ++n) {
    if (s.child[n] >= TREE_SIZE) {
      s.child[p] = s.child[n];
      // Rounding up keeps each weight at 1 or more. Writing in place is fine because p never
      // passes n.
      s.weight[p] = uint16_t((s.weight[n] + 1) / 2);
      ++p;
    }
  }
  // Join the two lightest unjoined nodes, keeping the array sorted.
  for (int j = SYMBOL_COUNT; j < TREE_SIZE; ++j) {
    const int i = 2 * (j - SYMBOL_COUNT);
    const uint16_t f = uint16_t(s.weight[i] + s.weight[i + 1]);
    // The scan stops at i + 1 at the latest, as f is no less than that weight, so nodes already
    // joined do not move. Equal weights stay ahead of the new node: 2 joins 1, 1, 2, 3 as 1, 1, 2,
    // 2, 3.
    int k = j - 1;
    while (s.weight[k] > f) --k;
    const int q = k + 1;
    for (int t = j; t > q; --t) {  // top down, as the ranges overlap
      s.weight[t] = s.weight[t - 1];
      s.child[t] = s.child[t - 1];
    }
    s.weight[q] = f;
    s.child[q] = int16_t(i);
  }
  // Relink; the root's own parent entry keeps its 0.
  for (int n = 0; n < TREE_SIZE; ++n) {
    const int c = s.child[n];
    if (c >= TREE_SIZE) {
      s.parent[c] = int16_t(n);
    } else {
      s.parent[c] = int16_t(n);
      s.parent[c + 1] = int16_t(n);
    }
  }
}

// Points the children of the subtree now hanging at `node` back at it.
void relink_children(State& s, int node) {
  const int c = s.child[node];
  s.parent[c] = int16_t(node);
  // A leaf has a single parent entry; c + 1 would belong to another symbol.
  if (c < TREE_SIZE) s.parent[c + 1] = int16_t(node);
}

// Adds 1 to each node from the leaf to the root while keeping weights sorted by index. Encoder and
// decoder both call it after each symbol, so their trees stay equal. From the initial root weight
// of 314, the first rebuild comes after 32454 updates.
void huff_update(State& s, int symbol) {
  if (s.weight[ROOT_NODE] == WEIGHT_LIMIT) huff_rebuild(s);
  int n = s.parent[TREE_SIZE + symbol];
  do {
    const uint16_t w = uint16_t(s.weight[n] + 1);
    s.weight[n] = w;
    if (s.weight[n + 1] < w) {
      int m = n + 1;
      while (s.weight[m + 1] < w) ++m;
      s.weight[n] = s.weight[m];
      s.weight[m] = w;
      const int16_t c = s.child[n];
      s.child[n] = s.child[m];
      s.child[m] = c;
      // Only the subtrees moved; nodes n and m keep their own parents, so just the links from
      // below need repair.
      relink_children(s, m);
      relink_children(s, n);
      n = m;
    }
    n = s.parent[n];
  } while (n != 0);
}

void huff_encode(State& s, int symbol) {
  // Built from the leaf upwards in a 32-bit word, so that codes of 17 to 21
  // bits keep every bit; the first bit of the code ends up in bit 31.
  uint32_t code = 0;
  int length = 0;
  int n = s.parent[TREE_SIZE + symbol];
  do {
    code >>= 1;
    // Pairs start at even indexes, so an odd node is the second child and stands for bit 1. In the
    // initial tree, symbol 0 climbs 0, 314, 471, 549, 588, 608, 618, 623, 625 and gets the code
    // 110001100.
    if (n & 1) code |= 0x80000000u;
    ++length;
    n = s.parent[n];
  } while (n != ROOT_NODE);
  if (length <= 16) {
    put_bits(s, length, uint16_t(code >> 16));
  } else {
    // put_bits takes at most 16 bits, so the start of the code goes first and the rest follows
    // from the low half.
    put_bits(s, 16, uint16_t(code >> 16));
    put_bits(s, length - 16, uint16_t(code & 0xFFFF));
  }
  huff_update(s, symbol);
}

int huff_decode(State& s) {
  int c = s.child[ROOT_NODE];
  while (c < TREE_SIZE) {
    // The bit picks one of two adjacent siblings, the mirror of the odd-index test in huff_encode.
    c += get_bit(s);
    c = s.child[c];
  }
  const int symbol = c - TREE_SIZE;
  huff_update(s, symbol);
  return symbol;
}

// ---------------------------------------------------------------------------
// Match position code.

void put_position(State& s, unsigned offset) {
  const PositionTables& t = position_tables();
  const unsigned u = offset >> 6;
  put_bits(s, t.pos_len[u], uint16_t(t.pos_code[u] << 8));
  put_bits(s, 6, uint16_t((offset & 0x3F) << 10));
}

unsigned get_position(State& s) {
  const PositionTables& t = position_tables();
  unsigned v = unsigned(get_byte(s));
  const unsigned upper = t.pos_dec_code[v];
  const int length = t.pos_dec_len[v];
  // The first byte holds the code and 8 - length of the low bits, so length - 2 more complete the
  // six. For offset 100 the byte is 0x29 and the two further bits are 0: v becomes 164, its low
  // six bits are 36, and 64 + 36 = 100.
  for (int k = 0; k < length - 2; ++k) v = v * 2 + unsigned(get_bit(s));
  return upper * 64 + (v & 0x3F);
}

// ---------------------------------------------------------------------------
// Search trees over the ring.

void tree_init(State& s) {
  for (int slot = ROOT_SLOTS; slot < ROOT_SLOTS + 256; ++slot) s.tree_right[slot] = NO_NODE;
  // A parent of NO_NODE means the position is in no tree, which tree_delete relies on. Child links
  // need no setup, since tree_insert sets them.
  for (int pos = 0; pos < WINDOW_SIZE; ++pos) s.tree_parent[pos] = NO_NODE;
}

// Puts pos into p's place in the tree; p leaves it.
void tree_replace(State& s, int p, int pos) {
  s.tree_parent[pos] = s.tree_parent[p];
  s.tree_left[pos] = s.tree_left[p];
  s.tree_right[pos] = s.tree_right[p];
  s.tree_parent[s.tree_left[p]] = int16_t(pos);
  s.tree_parent[s.tree_right[p]] = int16_t(pos);
  const int up = s.tree_parent[p];
  // The right link is tested first because `up` may be a root slot, which has no left entry.
  if (s.tree_right[up] == p)
    s.tree_right[up] = int16_t(pos);
  else
    s.tree_left[up] = int16_t(pos);
  s.tree_parent[p] = NO_NODE;
}

// Adds the 60-byte string at pos to the tree for its first byte and, on the way down, records the
// longest match in match_len and match_offset. A match_len of 0 means nothing longer than 2 bytes
// was met.
void tree_insert(State& s, int pos) {
  // Starting at 1 forces the first step to the right, the only link a root slot has.
  int16_t cmp = 1;
  int p = ROOT_SLOTS + s.window[pos];
  s.tree_left[pos] = NO_NODE;
  s.tree_right[pos] = NO_NODE;
  s.match_len = 0;
  for (;;) {
    if (cmp >= 0) {
      if (s.tree_right[p] == NO_NODE) {
        s.tree_right[p] = int16_t(pos);
        s.tree_parent[pos] = int16_t(p);
        return;
      }
      p = s.tree_right[p];
    } else {
      if (s.tree_left[p] == NO_NODE) {
        s.tree_left[p] = int16_t(pos);
        s.tree_parent[pos] = int16_t(p);
        return;
      }
      p = s.tree_left[p];
    }
    // The first byte is equal already, as each tree holds strings with one first byte.
    int i = 1;
    for (; i < MAX_MATCH; ++i) {
      cmp = int16_t(s.window[pos + i] - s.window[p + i]);
      if (cmp != 0) break;
    }
    const int length = i;
    if (length > MATCH_THRESHOLD) {
      // Stores the distance less 1, taken round the ring: pos 5 and p 4090 are 11 apart, giving
      // 10.
      const uint16_t offset = uint16_t(((pos - p) & (WINDOW_SIZE - 1)) - 1);
      if (length > s.match_len) {
        s.match_offset = offset;
        s.match_len = int16_t(length);
        if (length >= MAX_MATCH) {
          // All 60 bytes are equal, so the newer position takes over the old node and the tree
          // holds no duplicate strings.
          tree_replace(s, p, pos);
          return;
        }
      } else if (length == s.match_len) {
        // On equal lengths the nearer match wins; a smaller offset never has a longer position
        // code.
        if (offset < s.match_offset) s.match_offset = offset;
      }
    }
  }
}

void tree_delete(State& s, int pos) {
  // The ring passes over positions that were never inserted or were replaced by a full match; they
  // have nothing to unlink.
  if (s.tree_parent[pos] == NO_NODE) return;
  int q;
  if (s.tree_right[pos] == NO_NODE) {
    q = s.tree_left[pos];
  } else if (s.tree_left[pos] == NO_NODE) {
    q = s.tree_right[pos];
  } else {
    // With two children, the replacement is the largest string in the left subtree, which keeps
    // the order. If the left child has no right child, it moves up itself.
    q = s.tree_left[pos];
    if (s.tree_right[q] != NO_NODE) {
      do q = s.tree_right[q]; while (s.tree_right[q] != NO_NODE);
      s.tree_right[s.tree_parent[q]] = s.tree_left[q];
      s.tree_parent[s.tree_left[q]] = s.tree_parent[q];
      s.tree_left[q] = s.tree_left[pos];
      s.tree_parent[s.tree_left[pos]] = int16_t(q);
    }
    s.tree_right[q] = s.tree_right[pos];
    s.tree_parent[s.tree_right[pos]] = int16_t(q);
  }
  // q is NO_NODE when pos had no children; this then writes the spare entry, and the link from
  // above becomes empty.
  s.tree_parent[q] = s.tree_parent[pos];
  const int up = s.tree_parent[pos];
  if (s.tree_right[up] == pos)
    s.tree_right[up] = int16_t(q);
  else
    s.tree_left[up] = int16_t(q);
  s.tree_parent[pos] = NO_NODE;
}

// ---------------------------------------------------------------------------
// Drivers.

void compress(State& s) {
  uint8_t first[4];
  if (!read_item4(s, first)) {
    fatal_error(s, "Unable to read");
    return;
  }
  if (first[0] == kSignature[0] && first[1] == kSignature[1] && first[2] == kSignature[2] &&
      first[3] == kSignature[3]) {
    print(s, "%s", "Ce fichier est deja compress\x82 par QAV.\n");
    s.result->status = 1;
    return;
  }
  const uint32_t original_size = uint32_t(s.input->size());  // seek to end, tell
  s.bytes_in = original_size;
  for (uint8_t b : kSignature) write_byte(s, b);
  // Lowest byte first: a size of 1000 is stored as E8 03 00 00.
  for (int k = 0; k < 4; ++k) write_byte(s, uint8_t(s.bytes_in >> (8 * k)));
  if (original_size == 0) return;
  // The four bytes read for the signature test are data too, and must be coded.
  s.input_pos = 0;  // rewind
  s.bytes_in = 0;

  huff_init(s);
  tree_init(s);
  int fill_pos = 0;
  int cur_pos = RING_START;
  for (int k = 0; k < RING_START; ++k) s.window[k] = ' ';
  int ahead_len = 0;
  while (ahead_len < MAX_MATCH) {
    const int c = read_byte(s);
    if (c == END_OF_INPUT) break;
    s.window[cur_pos + ahead_len] = uint8_t(c);
    ++ahead_len;
  }
  s.bytes_in = uint32_t(ahead_len);
  // Enters the 60 strings that start in the spaces before the input, so the first bytes can
  // already match them. cur_pos comes last, because the loop needs its match.
  for (int k = 1; k <= MAX_MATCH; ++k) tree_insert(s, cur_pos - k);
  tree_insert(s, cur_pos);

  do {
    // Comparisons always span 60 bytes, so near the end a match can run into bytes beyond the
    // remaining input.
    if (s.match_len > ahead_len) s.match_len = int16_t(ahead_len);
    if (s.match_len <= MATCH_THRESHOLD) {
      s.match_len = 1;
      huff_encode(s, s.window[cur_pos]);
    } else {
      huff_encode(s, 253 + s.match_len);
      put_position(s, s.match_offset);
    }
    // Kept aside because each tree_insert below overwrites match_len.
    const int step_len = s.match_len;
    int read = 0;
    while (read < step_len) {
      const int c = read_byte(s);
      if (c == END_OF_INPUT) break;
      // fill_pos stays 60 ahead of cur_pos round the ring. Its old string must leave the tree
      // before its first byte changes, or the tree order would no longer fit the window.
      tree_delete(s, fill_pos);
      s.window[fill_pos] = uint8_t(c);
      if (fill_pos < MAX_MATCH - 1) s.window[WINDOW_SIZE + fill_pos] = uint8_t(c);
      fill_pos = (fill_pos + 1) & (WINDOW_SIZE - 1);
      cur_pos = (cur_pos + 1) & (WINDOW_SIZE - 1);
      tree_insert(s, cur_pos);
      ++read;
    }
    s.bytes_in += uint32_t(read);
    // next_report starts at 0, so the first pass prints a line. The count includes bytes read
    // ahead but not yet coded.
    if (s.bytes_in > s.next_report) {
      print(s, "%lu / %lu\r", static_cast<unsigned long>(s.bytes_in),
            static_cast<unsigned long>(original_size));
      s.next_report += REPORT_STEP;
    }
    // Input has run out: the lookahead shrinks for each coded byte that was not replaced. The
    // clamp above keeps ahead_len from going below 0, and at 0 there is no string left to insert.
    for (int k = read; k < step_len; ++k) {
      tree_delete(s, fill_pos);
      fill_pos = (fill_pos + 1) & (WINDOW_SIZE - 1);
      cur_pos = (cur_pos + 1) & (WINDOW_SIZE - 1);
      --ahead_len;
      if (ahead_len != 0) tree_insert(s, cur_pos);
    }
  } while (ahead_len > 0);

  // Has to come before the report, since it may add one byte to bytes_out.
  flush_bits(s);
  print(s, "input: %lu bytes                              \n",
        static_cast<unsigned long>(s.bytes_in));
  print(s, "output: %lu bytes\n", static_cast<unsigned long>(s.bytes_out));
  print(s, "output/input: %.3f\n", double(s.bytes_out) / double(s.bytes_in));
}

void expand(State& s) {
  uint8_t item[4];
  if (!read_item4(s, item)) {  // signature, never compared
    fatal_error(s, "Unable to read");
    return;
  }
  if (!read_item4(s, item)) {
    fatal_error(s, "Unable to read");
    return;
  }
  s.bytes_in = uint32_t(item[0]) | uint32_t(item[1]) << 8 | uint32_t(item[2]) << 16 |
               uint32_t(item[3]) << 24;
  if (s.bytes_in == 0) return;
  s.bits_available = uint64_t(s.input->size() - s.input_pos) * 8;

  huff_init(s);
  // Same starting window as in compress, whose first matches may point into these spaces.
  for (int k = 0; k < RING_START; ++k) s.window[k] = ' ';
  int r = RING_START;
  uint32_t bytes_written = 0;
  while (bytes_written < s.bytes_in) {
    const int c = huff_decode(s);
    if (c < 256) {
      write_byte(s, uint8_t(c));
      s.window[r] = uint8_t(c);
      r = (r + 1) & (WINDOW_SIZE - 1);
      bytes_written += 1;
    } else {
      const int p = int(get_position(s));
      // Undoes the stored distance less 1: p = 0 refers to the byte just written.
      const int start = (r - p - 1) & (WINDOW_SIZE - 1);
      const int length = c - 253;
      for (int k = 0; k < length; ++k) {
        // Copying byte by byte lets a match overlap its own output: p = 0 with length 5 repeats
        // the last byte five times.
        const uint8_t b = s.window[(start + k) & (WINDOW_SIZE - 1)];
        write_byte(s, b);
        s.window[r] = b;
        r = (r + 1) & (WINDOW_SIZE - 1);
        bytes_written += 1;
      }
    }
    if (bytes_written > s.next_report) {
      print(s, "%lu / %lu\r", static_cast<unsigned long>(bytes_written),
            static_cast<unsigned long>(s.bytes_in));
      s.next_report += REPORT_STEP;
    }
  }
  print(s, "%lu / %lu\r", static_cast<unsigned long>(bytes_written),
        static_cast<unsigned long>(s.bytes_in));
  // The size is checked only between symbols and a match is not cut short, so the output can
  // exceed it by up to 59 bytes.
  s.result->overran_size = bytes_written > s.bytes_in;
}

}  // namespace

RefResult ref_compress(const std::vector<uint8_t>& input) {
  RefResult result;
  auto state = std::make_unique<State>();  // value-initialised: all zero
  state->input = &input;
  // The state only borrows `input` and `result`, and both outlive it within this call.
  state->result = &result;
  compress(*state);
  return result;
}

RefResult ref_expand(const std::vector<uint8_t>& compressed) {
  RefResult result;
  auto state = std::make_unique<State>();
  state->input = &compressed;
  state->result = &result;
  expand(*state);
  return result;
}

}  // namespace qkref
