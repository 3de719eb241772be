// The expander on two threads against one: the output bytes, every console
// byte, the failure and what was written before it must be the same on
// every input, for every size of the blocks handed over and of the ring
// that holds them.  Tiny blocks put small inputs through many hand-overs,
// full and empty rings, and failures that arrive in any block.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "codec/expand_parts.h"
#include "parallel/expand_threads.h"
#include "platform/temp_file.h"
#include "support/fault_streams.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

Bytes random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

Bytes text_bytes(std::size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ", "ring ", "of ", "blocks ", "and ", "a ",
                                       "decoder\n", "writes ", "bits, ", "matches. "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % std::size(kWords)];
  s.resize(n);
  return to_bytes(s);
}

// Text, runs, noise and repeats at the distances the copy treats apart.
Bytes mixed_input() {
  Bytes in = text_bytes(60000, 1);
  in.insert(in.end(), 5000, 'a');
  const Bytes noise = random_bytes(20000, 2);
  in.insert(in.end(), noise.begin(), noise.end());
  for (std::size_t period : {2, 3, 15, 16, 17, 4095, 4096}) {
    const Bytes unit = random_bytes(period, uint32_t(period));
    for (std::size_t k = 0; k < 9000 / period + 2; ++k) in.insert(in.end(), unit.begin(), unit.end());
  }
  return in;
}

Bytes compressed(const Bytes& data) {
  const RunResult r = compress_buffer(data);
  EXPECT_EQ(r.status, 0);
  return r.out;
}

Bytes with_size(Bytes file, uint32_t size) {
  store_le32(file.data() + 4, size);
  return file;
}

Bytes header_and(uint32_t size, const Bytes& body) {
  Bytes f(HEADER_SIZE + body.size());
  std::copy(std::begin(SIGNATURE), std::end(SIGNATURE), f.begin());
  store_le32(f.data() + 4, size);
  std::copy(body.begin(), body.end(), f.begin() + HEADER_SIZE);
  return f;
}

struct Case {
  std::string name;
  Bytes file;
};

std::vector<Case> cases() {
  const Bytes text = compressed(text_bytes(50000, 3));
  const Bytes mixed = compressed(mixed_input());
  Bytes extended = text;
  const Bytes tail = random_bytes(40, 5);
  extended.insert(extended.end(), tail.begin(), tail.end());
  std::vector<Case> c = {
      {"text", text},
      {"mixed", mixed},
      {"run of zeros", compressed(Bytes(70000, 0))},
      {"noise", compressed(random_bytes(30000, 4))},
      {"four bytes", compressed(to_bytes("abcd"))},
      {"size 0", header_and(0, {0xFF})},
      {"header only, size 1", header_and(1, {})},
      {"short header", Bytes{'Q', 'A', 'V', '0', 1, 0}},
      {"extended", extended},
      // The stored size says less than the stream holds: the last match runs
      // past it.
      {"size short by one", with_size(mixed, load_le32(mixed.data() + 4) - 1)},
      {"size short by 40", with_size(text, load_le32(text.data() + 4) - 40)},
      // More than it holds: the stream ends early.
      {"size long by one", with_size(text, load_le32(text.data() + 4) + 1)},
      {"size long by 100000", with_size(mixed, load_le32(mixed.data() + 4) + 100000)},
  };
  // Cut anywhere: within the first items, in the middle, near the end.
  for (const std::size_t cut : std::vector<std::size_t>{9, 10, 13, 100, 4097, text.size() / 2, text.size() - 1}) {
    c.push_back({"text cut to " + std::to_string(cut), Bytes(text.begin(), text.begin() + long(cut))});
  }
  for (std::size_t back : {1u, 2u, 3u, 50u}) {
    c.push_back({"mixed cut " + std::to_string(back) + " short",
                 Bytes(mixed.begin(), mixed.end() - long(back))});
  }
  std::mt19937 rng(6);
  for (int k = 0; k < 6; ++k) {
    Bytes bad = mixed;
    bad[8 + rng() % (bad.size() - 8)] ^= uint8_t(1 << (rng() % 8));
    c.push_back({"mixed with a flipped bit " + std::to_string(k), bad});
  }
  // Streams no writer makes: random bits behind sizes small and large, which
  // match into the initial zeros and spaces and overrun or run out.
  for (uint32_t size : {1u, 61u, 1025u, 70000u, 1u << 20}) {
    for (uint32_t seed = 0; seed < 3; ++seed) {
      c.push_back({"random stream, size " + std::to_string(size) + " seed " + std::to_string(seed),
                   header_and(size, random_bytes(seed * 4999 % 30000, seed + size))});
    }
  }
  // All zero bits: the first symbol's code over and over.
  c.push_back({"zero stream", header_and(200000, Bytes(60000, 0))});
  return c;
}

std::vector<Case> corpus_cases() {
  std::vector<Case> c;
  for (const auto& f : corpus_files()) {
    const auto size = std::filesystem::file_size(f);
    if (size >= 100000 && size <= 1100000) c.push_back({f.filename().string(), compressed(read_file(f))});
  }
  return c;
}

RunResult expand_with(const Bytes& file, const ExpandTuning& tuning) {
  return run_streams(
      [&](std::FILE* i, std::FILE* o, std::FILE* c) { expand_streams_parallel(i, o, c, tuning); },
      file);
}

const std::vector<ExpandTuning> kTwoThreads = {
    {2, 1, 2}, {2, 7, 3}, {2, 64, 2}, {2, 1000, 5}, {2, 4096, 16}, {2, 0, 2}, {2, 0, 0},
};

std::string describe(const ExpandTuning& t) {
  return "block " + std::to_string(t.block) + ", ring " + std::to_string(t.ring);
}

void expect_same_as_one_thread(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult one = expand_with(c.file, {1, 0, 0});
    // The split is not allowed to differ from the plain entry either.
    const RunResult plain = expand_buffer(c.file);
    ASSERT_EQ(one.out, plain.out);
    ASSERT_EQ(one.console, plain.console);
    ASSERT_EQ(one.error, plain.error);
    for (const ExpandTuning& t : kTwoThreads) {
      // A block per item or so only where that stays quick.
      if (t.block != 0 && t.block < 64 && c.file.size() > 100000) continue;
      const RunResult two = expand_with(c.file, t);
      EXPECT_EQ(two.status, one.status) << describe(t);
      EXPECT_EQ(two.error, one.error) << describe(t);
      EXPECT_TRUE(two.out == one.out) << describe(t) << ": " << two.out.size() << " bytes, not "
                                      << one.out.size();
      EXPECT_EQ(two.console, one.console) << describe(t);
    }
  }
}

TEST(ExpandThreads, SameResultsAsOneThread) { expect_same_as_one_thread(cases()); }

TEST(ExpandThreads, CorpusFilesAsOneThread) {
  if (corpus_dir().empty()) GTEST_SKIP() << "no corpus at ../shared/corpus";
  expect_same_as_one_thread(corpus_cases());
}

// The two parts run one after the other on one thread, in blocks of every
// size: the same as the one loop, so that a fault of the split shows apart
// from any fault of the threads.
TEST(ExpandThreads, PartsInTurnMatchTheOneLoop) {
  const Bytes mixed = compressed(mixed_input());
  for (const Bytes& file : {mixed, with_size(mixed, load_le32(mixed.data() + 4) - 3),
                            Bytes(mixed.begin(), mixed.end() - 7)}) {
    const RunResult one = expand_with(file, {1, 0, 0});
    for (uint32_t bytes : {1u, 2u, 59u, 60u, 61u, 1023u, 1024u, 1025u, ItemBlock::MAX_BYTES}) {
      SCOPED_TRACE("block of " + std::to_string(bytes));
      MemoryIn in(file);
      MemoryOut out, console_file;
      std::string error;
      try {
        const uint32_t size = read_expand_header(in.file());
        Console console(console_file.file());
        ExpandDecoder decoder(in.file(), size);
        ExpandWriter writer(out.file(), console, size);
        auto block = std::make_unique<ItemBlock>();
        do {
          decoder.decode(*block, bytes);
          ASSERT_LE(block->count, ItemBlock::MAX_SEQUENCES);
        } while (writer.write(*block) && block->end == ItemBlock::End::more);
        writer.finish();
      } catch (const CodecError& e) {
        error = e.what();
      }
      EXPECT_EQ(error, one.error);
      EXPECT_TRUE(out.bytes() == one.out);
      EXPECT_EQ(console_file.text(), one.console);
    }
  }
}

std::string repeated(const std::string& s, int times) {
  std::string r;
  for (int k = 0; k < times; ++k) r += s;
  return r;
}

// Blocks built by hand that end in a failure: where the one loop fails
// before the last item's progress test, no line comes after that item.
TEST(ExpandThreads, WriterEndsBlocksAsTheOneLoopFails) {
  using End = ItemBlock::End;
  const struct {
    const char* name;
    uint32_t size;
    std::string literals;
    uint32_t length, offset;  // of the match after the literals; length 0: none
    End end;
    Failure failure;
    std::string out, console;
  } kCases[] = {
      {"read fails after the first literal", 10, "a", 0, 0, End::fail_before_test, Failure::read, "a", ""},
      {"stream ends after the first literal", 10, "a", 0, 0, End::fail, Failure::truncated, "a",
       "1 / 10\r"},
      {"match cut at the size", 5, "ab", 3, 0, End::fail_before_test, Failure::damaged, "abbbb",
       "1 / 5\r"},
      {"read fails after a match that reaches the size", 62, "xy", 60, 1, End::fail_before_test,
       Failure::read, repeated("xy", 31), "1 / 62\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto block = std::make_unique<ItemBlock>();
    std::copy(c.literals.begin(), c.literals.end(), block->literals);
    block->sequences[0] = ItemBlock::sequence(uint32_t(c.literals.size()), c.length, c.length ? c.offset : 15);
    block->count = 1;
    block->end = c.end;
    block->failure = c.failure;
    MemoryOut out, console_file;
    std::string error;
    {
      Console console(console_file.file());
      try {
        ExpandWriter writer(out.file(), console, c.size);
        writer.write(*block);
      } catch (const CodecError& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(error, failure_message(c.failure));
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(console_file.text(), c.console);
  }
}

// On a terminal the progress lines are thinned out by the clock: with the
// same clock readings, two threads show the same lines.  The clock here
// moves on by a step at every reading, so that lines are held back and
// shown in turn.
TEST(ExpandThreads, ThrottledTerminalLinesAsOneThread) {
  const Bytes mixed = compressed(mixed_input());
  for (const Bytes& file : {mixed, Bytes(mixed.begin(), mixed.end() - 5)}) {
    for (uint64_t step : {1u, 7u, 30u}) {
      std::string text[2];
      std::string error[2];
      for (int threads = 1; threads <= 2; ++threads) {
        MemoryIn in(file);
        MemoryOut out, console_file;
        uint64_t now = 0;
        {
          Console console(console_file.file(), true, [&now, step] { return now += step; });
          try {
            expand_streams_parallel(in.file(), out.file(), console, {threads, 300, 3});
          } catch (const CodecError& e) {
            error[threads - 1] = e.what();
          }
        }
        text[threads - 1] = console_file.text();
      }
      EXPECT_EQ(text[1], text[0]) << "clock step " << step;
      EXPECT_EQ(error[1], error[0]);
      EXPECT_NE(text[0].find('\r'), std::string::npos);
    }
  }
}

// A disk that fills up, or an input that fails to read, at any point: the
// same failure, and the same bytes in the output before it.
TEST(ExpandThreads, FailedWritesAndReadsAsOneThread) {
  Bytes data = text_bytes(600000, 7);
  const Bytes noise = random_bytes(100000, 7);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes packed = compressed(data);
  ASSERT_GT(data.size(), 2 * (std::size_t(1) << 18)) << "the output is to span output blocks";
  auto run = [](const Bytes& file, uint64_t fail_read_at, uint64_t room, const ExpandTuning& t) {
    FaultyInput in(file, fail_read_at);
    FaultyOutput out(room);
    std::FILE* in_file = in.open();
    std::FILE* out_file = out.open();
    MemoryOut console;
    std::string error;
    try {
      expand_streams_parallel(in_file, out_file, console.file(), t);
    } catch (const CodecError& e) {
      error = e.what();
    }
    std::fclose(in_file);
    std::fclose(out_file);
    return std::make_tuple(error, out.data, console.text());
  };
  for (uint64_t room : {uint64_t(0), uint64_t(4096), uint64_t(1) << 18, (uint64_t(1) << 18) + 1,
                        uint64_t(data.size() - 1), uint64_t(data.size())}) {
    const auto one = run(packed, UINT64_MAX, room, {1, 0, 0});
    for (const ExpandTuning& t : {ExpandTuning{2, 64, 2}, ExpandTuning{2, 0, 0}}) {
      EXPECT_TRUE(run(packed, UINT64_MAX, room, t) == one) << "room " << room << ", " << describe(t);
    }
  }
  for (uint64_t at : {uint64_t(8), uint64_t(9), uint64_t(1000), uint64_t(1) << 17,
                      (uint64_t(1) << 17) + 8, uint64_t(packed.size() - 1)}) {
    const auto one = run(packed, at, UINT64_MAX, {1, 0, 0});
    EXPECT_EQ(std::get<0>(one), "Unable to read");
    for (const ExpandTuning& t : {ExpandTuning{2, 64, 2}, ExpandTuning{2, 0, 0}}) {
      EXPECT_TRUE(run(packed, at, UINT64_MAX, t) == one) << "read fails at " << at << ", " << describe(t);
    }
  }
}

TEST(ExpandThreads, TwoThreadsFromOneMebibyteOnTwoCores) {
  const struct {
    uint32_t size;
    int cores;
    int threads;
  } kCases[] = {
      {0, 8, 1},           {1 << 19, 8, 1},        {(1 << 20) - 1, 2, 1}, {1 << 20, 2, 2},
      {1 << 20, 1, 1},     {UINT32_MAX, 15, 2},    {UINT32_MAX, 1, 1},    {1 << 24, 0, 1},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(expand_threads(c.size, c.cores), c.threads) << c.size << " bytes on " << c.cores << " cores";
}

// The program's and the library's own choice, on an input large enough for
// two threads wherever two cores are free.
TEST(ExpandThreads, DefaultChoiceOnALargeInput) {
  Bytes data = text_bytes(900000, 8);
  const Bytes noise = random_bytes(300000, 9);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes packed = compressed(data);
  const RunResult one = expand_with(packed, {1, 0, 0});
  const RunResult chosen = expand_with(packed, {});
  EXPECT_EQ(chosen.status, 0);
  EXPECT_TRUE(chosen.out == data);
  EXPECT_EQ(chosen.console, one.console);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), one.out.begin()));
}

}  // namespace
}  // namespace qk::test
