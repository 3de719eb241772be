// Failures that must never pass as success: failed writes and reads, an
// input that changes size or cannot be stored, a truncated or damaged
// compressed file.

#include <gtest/gtest.h>

#include <string>

#include "front_end/front_end.h"
#include "support/fault_streams.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

namespace fs = std::filesystem;

Bytes random_bytes(std::size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = uint8_t(seed >> 23);
  }
  return b;
}

// Words in a pseudo-random order: repeats at many distances, like text.
Bytes text_bytes(std::size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ", "window ", "of ", "matches ", "and ", "a ",
                                       "literal ", "tree\n", "code ", "bits, ", "stream. "};
  std::string s;
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    s += kWords[(seed >> 16) % std::size(kWords)];
  }
  s.resize(n);
  return to_bytes(s);
}

// The outcome of one operation on streams: the failure, or none.
struct Outcome {
  bool failed = false;
  Failure failure = Failure::read;
};

Outcome run_op(void (*op)(std::FILE*, std::FILE*, std::FILE*), std::FILE* in, std::FILE* out,
               std::FILE* console = nullptr) {
  Outcome o;
  try {
    op(in, out, console);
  } catch (const CodecError& e) {
    o.failed = true;
    o.failure = e.failure();
  }
  return o;
}

// The match search on several threads, in small blocks, so that failures
// also arrive while the other threads are busy.
void compress_threaded(std::FILE* in, std::FILE* out, std::FILE* console) {
  CompressTuning tuning;
  tuning.threads = 3;
  tuning.block = 1024;
  compress_streams(in, out, console, tuning);
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

Bytes compressed(const Bytes& data) {
  const RunResult r = compress_buffer(data);
  EXPECT_EQ(r.status, 0);
  return r.out;
}

void store_size(Bytes& packed, uint32_t size) {
  for (int i = 0; i < 4; ++i) packed[4 + std::size_t(i)] = uint8_t(size >> (8 * i));
}

TEST(Hardening, FailedWriteIsReported) {
  const Bytes data = random_bytes(150000, 7);  // codes to more than two stream blocks
  const Bytes packed = compressed(data);
  ASSERT_GT(packed.size(), 2 * 65536u);
  const struct {
    const char* name;
    void (*op)(std::FILE*, std::FILE*, std::FILE*);
    const Bytes& input;
    const Bytes& output;
  } kOps[] = {{"compress", compress_streams, data, packed},
              {"compress, threaded", compress_threaded, data, packed},
              {"expand", expand_streams, packed, data}};
  for (const auto& op : kOps) {
    for (uint64_t capacity : {uint64_t(0), uint64_t(5), uint64_t(8), uint64_t(4096),
                              uint64_t(65536), uint64_t(100000), uint64_t(op.output.size() - 1)}) {
      SCOPED_TRACE(std::string(op.name) + ", room for " + std::to_string(capacity));
      FaultyInput in(op.input);
      FaultyOutput out(capacity);
      std::FILE* in_file = in.open();
      std::FILE* out_file = out.open();
      const Outcome o = run_op(op.op, in_file, out_file);
      std::fclose(in_file);
      std::fclose(out_file);
      EXPECT_TRUE(o.failed);
      EXPECT_EQ(o.failure, Failure::write);
      EXPECT_TRUE(is_prefix(out.data, op.output));
    }
    // With room for all of it, the same streams succeed.
    FaultyInput in(op.input);
    FaultyOutput out(op.output.size());
    std::FILE* in_file = in.open();
    std::FILE* out_file = out.open();
    const Outcome o = run_op(op.op, in_file, out_file);
    std::fclose(in_file);
    std::fclose(out_file);
    EXPECT_FALSE(o.failed) << op.name;
    EXPECT_EQ(out.data, op.output) << op.name;
  }
}

TEST(Hardening, FailedReadIsReported) {
  const Bytes data = text_bytes(150000, 3);
  const Bytes packed = compressed(random_bytes(150000, 3));  // over two stream blocks
  ASSERT_GT(packed.size(), 2 * 65536u);
  const struct {
    const char* name;
    void (*op)(std::FILE*, std::FILE*, std::FILE*);
    const Bytes& input;
    std::vector<uint64_t> fail_at;
  } kOps[] = {
      {"compress", compress_streams, data, {0, 2, 4, 5, 61, 1000, 65536, 65537, 149999}},
      {"compress, threaded", compress_threaded, data, {5, 1000, 65536, 100000, 149999}},
      {"expand", expand_streams, packed, {0, 4, 7, 8, 9, 1000, 65536, 65544, packed.size() - 1}},
  };
  for (const auto& op : kOps) {
    for (uint64_t at : op.fail_at) {
      SCOPED_TRACE(std::string(op.name) + ", read fails at " + std::to_string(at));
      FaultyInput in(op.input, at);
      MemoryOut out;
      std::FILE* in_file = in.open();
      const Outcome o = run_op(op.op, in_file, out.file());
      std::fclose(in_file);
      EXPECT_TRUE(o.failed);
      EXPECT_EQ(o.failure, Failure::read);
    }
  }
}

// The header holds the size measured at the start; the bytes read later
// must be exactly that many.
TEST(Hardening, InputThatChangesSizeIsRefused) {
  const Bytes data = text_bytes(100000, 5);
  const struct {
    const char* name;
    std::size_t actual;
    uint64_t reported;
  } kCases[] = {
      {"shrank by one", 99999, 100000},   {"grew by one", 100000, 99999},
      {"shrank a lot", 900, 100000},      {"grew a lot", 100000, 900},
      {"shrank within the look-ahead", 30, 61},
      {"measured shorter than read", 10, 3}, {"measured empty", 10, 0},
  };
  for (auto op : {compress_streams, compress_threaded}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (op == compress_threaded ? ", threaded" : ""));
      FaultyInput in(Bytes(data.begin(), data.begin() + long(c.actual)));
      in.reported_size = c.reported;
      MemoryOut out;
      std::FILE* in_file = in.open();
      const Outcome o = run_op(op, in_file, out.file());
      std::fclose(in_file);
      EXPECT_TRUE(o.failed);
      EXPECT_EQ(o.failure, Failure::size_changed);
    }
  }
}

// Sizes of 2 GiB and more travel as unsigned 32-bit values: in the header
// and in the progress lines.  The input then ends early, which is refused,
// but only after the header and the first progress line.
TEST(Hardening, SizesAbove2GiBStayUnsigned) {
  for (uint64_t size : {uint64_t(0x80000000u), uint64_t(0xA0000000u), uint64_t(0xFFFFFFFFu)}) {
    SCOPED_TRACE(size);
    FaultyInput in(text_bytes(100, 1));
    in.reported_size = size;
    MemoryOut out, console;
    std::FILE* in_file = in.open();
    const Outcome o = run_op(compress_streams, in_file, out.file(), console.file());
    std::fclose(in_file);
    EXPECT_EQ(o.failure, Failure::size_changed);
    const Bytes written = out.bytes();
    ASSERT_GE(written.size(), 8u);
    const Bytes header(written.begin(), written.begin() + 8);
    Bytes expected = {'Q', 'A', 'V', '0'};
    for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(size >> (8 * i)));
    EXPECT_EQ(header, expected);
    EXPECT_EQ(console.text().substr(0, console.text().find('\r') + 1),
              "61 / " + std::to_string(size) + "\r");

    // The expander shows the stored size the same way.
    Bytes packed = compressed(to_bytes("abcd"));
    std::copy(expected.begin() + 4, expected.end(), packed.begin() + 4);
    const RunResult e = expand_buffer(packed);
    EXPECT_EQ(e.error, "Compressed file is truncated");
    EXPECT_EQ(e.console.substr(0, e.console.find('\r') + 1), "1 / " + std::to_string(size) + "\r");
  }
}

TEST(Hardening, InputOf4GiBOrMoreIsRefusedBeforeCoding) {
  // A stream that claims the size: refused on the claim, before any byte.
  FaultyInput claim(to_bytes("abcdefgh"));
  claim.reported_size = uint64_t(1) << 32;
  MemoryOut claim_out;
  std::FILE* claim_file = claim.open();
  const Outcome o = run_op(compress_streams, claim_file, claim_out.file());
  std::fclose(claim_file);
  ASSERT_EQ(o.failure, Failure::too_large);  // otherwise the files below take minutes
  EXPECT_TRUE(claim_out.bytes().empty());

  // Real sparse files, through the program.
  TempDir dir;
  for (uint64_t size : {uint64_t(1) << 32, (uint64_t(1) << 32) + 1, uint64_t(5) << 30}) {
    SCOPED_TRACE(size);
    const fs::path in = dir / "sparse";
    write_file(in, to_bytes("abcd"));
    fs::resize_file(in, size);  // sparse: costs no disk space
    const std::string in_name = in.string(), out_name = (dir / "out").string();
    const char* argv[] = {"qk", "e", in_name.c_str(), out_name.c_str(), nullptr};
    MemoryOut console;
    EXPECT_EQ(run_qk(4, argv, console.file()), 255);
    const std::string text = console.text();
    EXPECT_EQ(text.substr(text.size() - 32), "\nInput too large: 4 GiB or more\n");
    EXPECT_EQ(fs::file_size(dir / "out"), 0u);
    fs::remove(in);
  }
}

TEST(Hardening, TruncatedFileEndsWithFailureAndAPrefix) {
  const struct {
    const char* name;
    Bytes data;
  } kCases[] = {
      {"four letters", to_bytes("abcd")},
      {"text", text_bytes(3000, 9)},
      {"random", random_bytes(1500, 11)},
      {"long run", Bytes(5000, 'z')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = compressed(c.data);
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
      SCOPED_TRACE(cut);
      const RunResult r = expand_buffer(Bytes(packed.begin(), packed.begin() + long(cut)));
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.error, cut < 8 ? "Unable to read" : "Compressed file is truncated");
      EXPECT_TRUE(is_prefix(r.out, c.data));
      if (::testing::Test::HasFailure()) return;
    }
    // Padding and appended bytes are never read as items.
    for (const Bytes& tail : {Bytes{}, Bytes{0}, Bytes(100, 0xFF)}) {
      Bytes longer = packed;
      longer.insert(longer.end(), tail.begin(), tail.end());
      const RunResult r = expand_buffer(longer);
      EXPECT_EQ(r.status, 0) << tail.size();
      EXPECT_EQ(r.out, c.data) << tail.size();
    }
  }
}

// Lowering the stored size of a valid file makes its last item overrun
// whenever the new end falls inside a match: never a byte beyond the stored
// size, and success only when the end falls between items.
TEST(Hardening, MatchPastStoredSizeIsDamaged) {
  const struct {
    const char* name;
    Bytes data;
  } kCases[] = {{"run", Bytes(61, 'a')}, {"text", text_bytes(2000, 13)}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes packed = compressed(c.data);
    int damaged = 0;
    for (uint32_t size = 1; size < c.data.size(); ++size) {
      SCOPED_TRACE(size);
      store_size(packed, size);
      const RunResult r = expand_buffer(packed);
      EXPECT_EQ(r.out, Bytes(c.data.begin(), c.data.begin() + size));
      if (r.status != 0) {
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.error, "Compressed file is damaged");
        ++damaged;
      }
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(damaged, 0);
  }
  // A literal then one match of 60: every size from 2 to 60 cuts the match.
  Bytes packed = compressed(Bytes(61, 'a'));
  for (uint32_t size : {1u, 61u}) {
    store_size(packed, size);
    EXPECT_EQ(expand_buffer(packed).status, 0) << size;
  }
  for (uint32_t size : {2u, 30u, 60u}) {
    store_size(packed, size);
    EXPECT_EQ(expand_buffer(packed).error, "Compressed file is damaged") << size;
  }
}

}  // namespace
}  // namespace qk::test
