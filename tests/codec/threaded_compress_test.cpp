// The compressor's output must not depend on how its match search is spread
// over threads: every byte of the file and of the console is the same as
// with one thread.  Small blocks put even small inputs through many blocks,
// block hand-overs and re-plans of which thread owns which tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/fault_streams.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

struct Case {
  std::string name;
  Bytes data;
};

Bytes random_bytes(std::size_t n, unsigned alphabet, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(rng() % alphabet);
  return b;
}

Bytes periodic(std::size_t period, std::size_t n) {
  const Bytes unit = random_bytes(period, 256, unsigned(period));
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = unit[i % period];
  return b;
}

// Text, then a long run of zeros, then random bytes: the costliest tree
// changes on the way, so the trees move between threads.
Bytes changing_nature() {
  Bytes b;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the same old text\n";
    b.insert(b.end(), line.begin(), line.end());
  }
  b.insert(b.end(), 40000, 0);
  const Bytes tail = random_bytes(30000, 256, 5);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

Bytes sorted_keys() {
  std::string s;
  for (int i = 0; i < 8000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%08d,%.*s\n", i * 3, i % 7, "kkkkkkk");
    s += line;
  }
  return to_bytes(s);
}

std::vector<Case> cases() {
  std::vector<Case> c = {
      {"run_of_a", Bytes(150000, 'a')},
      {"run_of_zeros", Bytes(70000, 0)},
      {"run_of_spaces", Bytes(30000, ' ')},
      {"sorted_keys", sorted_keys()},
      {"counters", [] {
         Bytes b;
         for (uint32_t i = 0; b.size() < 300000; ++i)
           for (int k = 0; k < 4; ++k) b.push_back(uint8_t((5 * i) >> (24 - 8 * k)));
         return b;
       }()},
      {"random", random_bytes(120000, 256, 1)},
      {"two_letters", random_bytes(60000, 2, 2)},
      {"four_letters", random_bytes(60000, 4, 3)},
      {"changing_nature", changing_nature()},
  };
  for (std::size_t p : {4035, 4036, 4037, 4095, 4096, 4097, 4100}) {
    c.push_back({"period_" + std::to_string(p), periodic(p, 50000)});
  }
  for (std::size_t n = 4; n <= 130; n += 7) {
    c.push_back({"tiny_" + std::to_string(n), random_bytes(n, 3, unsigned(n))});
  }
  // Shorter than the 60 bytes read ahead, and ending in a repeat, so that
  // the searches near the end meet the stale bytes past the input.
  c.push_back({"stale_tail", to_bytes(std::string(5000, 'x') + "0123456789abcdef0123456789")});
  for (const auto& f : corpus_files()) {
    if (std::filesystem::file_size(f) <= 700000) c.push_back({f.filename().string(), read_file(f)});
  }
  return c;
}

TEST(ThreadedCompress, SameBytesAsOneThread) {
  // Two threads also with the coding thread alone from the third plan on,
  // never, and at every other plan.
  const std::vector<CompressTuning> tunings = {
      {2, 64}, {3, 128}, {4, 1024}, {2, 0}, {8, 256}, {2, 64, 1}, {2, 1024, 1}, {2, 0, 1},
      {2, 256, 0}, {2, 64, 2}, {2, 1024, 2},
  };
  if (corpus_dir().empty()) std::printf("corpus not found: checking generated inputs only\n");
  for (const Case& c : cases()) {
    const RunResult one = compress_buffer(c.data, {1, 0});
    ASSERT_EQ(one.status, 0) << c.name;
    for (const CompressTuning& t : tunings) {
      const RunResult many = compress_buffer(c.data, t);
      ASSERT_EQ(many.status, 0) << c.name;
      EXPECT_EQ(many.out, one.out)
          << c.name << " on " << t.threads << " threads, block " << t.block << ", coder alone "
          << t.coder_alone;
      EXPECT_EQ(many.console, one.console) << c.name << " on " << t.threads << " threads";
    }
  }
}

// An input may end anywhere against the blocks and the plans made every so
// many blocks: just before a plan, on it, just after, and within the bytes
// read ahead of a block's end.  Text, zeros and random bytes in turn make
// the trees change hands at the plans.
TEST(ThreadedCompress, EndsAtEveryBlockBoundary) {
  constexpr std::size_t kBlock = 64;
  Bytes data = to_bytes(std::string(1000, ' '));
  for (int i = 0; i < 60; ++i) {
    const std::string line = "row " + std::to_string(i * 37 % 91) + " of a short table\n";
    data.insert(data.end(), line.begin(), line.end());
  }
  data.insert(data.end(), 600, 0);
  const Bytes noise = random_bytes(900, 256, 9);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes text = to_bytes(std::string(data.begin() + 1000, data.begin() + 2400));
  data.insert(data.end(), text.begin(), text.end());
  data.resize(70 * kBlock + 100, 'z');
  for (std::size_t blocks = 1; blocks <= 70; ++blocks) {
    for (const std::size_t n : {blocks * kBlock - 1, blocks * kBlock, blocks * kBlock + 1,
                                blocks * kBlock + 59, blocks * kBlock + 60}) {
      const Bytes input(data.begin(), data.begin() + std::ptrdiff_t(n));
      const RunResult one = compress_buffer(input, {1, 0});
      ASSERT_EQ(one.status, 0) << n;
      for (const CompressTuning& t : {CompressTuning{2, kBlock}, CompressTuning{3, kBlock},
                                      CompressTuning{2, kBlock, 1}, CompressTuning{2, kBlock, 0},
                                      CompressTuning{2, kBlock, 2}}) {
        const RunResult many = compress_buffer(input, t);
        ASSERT_EQ(many.status, 0) << n;
        EXPECT_EQ(many.out, one.out)
            << n << " bytes on " << t.threads << " threads, coder alone " << t.coder_alone;
        EXPECT_EQ(many.console, one.console) << n << " bytes on " << t.threads << " threads";
      }
    }
  }
}

// The one-thread path is the pipeline with one share; it must still be the
// compressor the expander understands.
TEST(ThreadedCompress, RoundTripsOnEveryThreadCount) {
  const Bytes data = changing_nature();
  for (int threads : {1, 2, 5}) {
    const RunResult r = compress_buffer(data, {threads, 64});
    ASSERT_EQ(r.status, 0);
    const RunResult e = expand_buffer(r.out);
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(e.out, data) << threads << " threads";
  }
}

// A read that fails, or an input that is not the size measured at the start,
// ends the same way on every thread count, and the other threads are
// stopped rather than left waiting.
TEST(ThreadedCompress, FailuresAreTheSameOnEveryThreadCount) {
  const Bytes data = changing_nature();
  struct Fault {
    const char* name;
    uint64_t fail_at;
    int64_t size_change;  // reported size minus the real one
    Failure expected;
  };
  const Fault kFaults[] = {
      {"read fails early", 100, 0, Failure::read},
      {"read fails mid-way", 70000, 0, Failure::read},
      {"read fails near the end", data.size() - 10, 0, Failure::read},
      {"file grew", UINT64_MAX, -5000, Failure::size_changed},
      {"file shrank", UINT64_MAX, 5000, Failure::size_changed},
  };
  for (const Fault& f : kFaults) {
    for (const CompressTuning& t :
         {CompressTuning{1, 0}, CompressTuning{3, 64}, CompressTuning{2, 1024}}) {
      SCOPED_TRACE(std::string(f.name) + " on " + std::to_string(t.threads) + " threads");
      FaultyInput in(data, f.fail_at);
      in.reported_size = uint64_t(int64_t(data.size()) + f.size_change);
      MemoryOut out;
      std::FILE* in_file = in.open();
      bool failed = false;
      try {
        compress_streams(in_file, out.file(), nullptr, t);
      } catch (const CodecError& e) {
        failed = true;
        EXPECT_EQ(e.failure(), f.expected);
      }
      std::fclose(in_file);
      EXPECT_TRUE(failed);
    }
  }
}

}  // namespace
}  // namespace qk::test
