// qk_bound: the parts of the bound on how fast compression can run on P
// cores, measured on this machine, one file at a time, on the calling
// thread (pin it to one core):
//
//   trees    every tree operation, as one thread runs them (one sole share)
//   coding   the coder alone, its matches found beforehand
//   largest  the operations of the tree that costs most, run by a share
//            that owns that tree alone, as a thread of the pipeline would
//
// The coder cannot start a block before its matches are found, and no tree
// can be split, so on P cores compression takes at least
//   max(coding, largest, (trees + coding) / P).
//
//   qk_bound [--runs N] FILE...     prints one line per file:
//   FILE SIZE trees coding largest BYTE   (seconds, the minimum of N runs)
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/match_source.h"
#include "codec/one_thread_matches.h"
#include "container/byte_stream.h"
#include "match_finder/tree_share.h"
#include "parallel/pipeline_tuning.h"

namespace qk::bench {

namespace {

using Bytes = std::vector<uint8_t>;

// The input held whole, with room past its end for the reads the shares may
// make, in a power-of-two buffer so that an InputView's mask spans it.
struct HeldInput {
  explicit HeldInput(const Bytes& data)
      : n(data.size()), bytes(std::bit_ceil(data.size() + 2 * MAX_MATCH)) {
    std::copy(data.begin(), data.end(), bytes.begin());
  }
  InputView view() const { return {bytes.data(), bytes.size() - 1}; }
  uint64_t n;
  Bytes bytes;
};

// Runs one share's operations over the whole input, block by block as the
// compressor runs them, and leaves its matches in `out` (by position).
void run_share(TreeShare& share, const HeldInput& in, std::vector<uint32_t>& out) {
  constexpr uint64_t block = PipelineTuning::BLOCK;
  share.start(in.view(), in.n, &out[0]);
  for (uint64_t from = 1; from < in.n; from = (from / block + 1) * block) {
    const uint64_t to = std::min((from / block + 1) * block, in.n);
    share.run(in.view(), from, to, in.n, &out[from]);
  }
}

// The coder's source when every match is known: it reads the input through
// the compressor's own stream, as the coding thread does, and serves the
// matches found beforehand.
class KnownMatches final : public MatchSource {
 public:
  KnownMatches(ByteSource& input, uint64_t size, const std::vector<uint32_t>& matches)
      : MatchSource(PipelineTuning::BLOCK), matches_(matches), input_(std::bit_ceil(size + 1)) {
    n_ = input.read(input_.data(), size);
    std::fill(by_byte_, by_byte_ + 256, matches_.data());
  }
  BlockMatches prepare(uint64_t) override {
    return {input_.data(), input_.size() - 1, by_byte_, matches_.data()};
  }
  void coded(uint64_t, uint64_t) override {}
  uint64_t size() const override { return n_; }
  uint64_t bytes_read() const override { return n_; }

 private:
  const std::vector<uint32_t>& matches_;
  Bytes input_;
  uint64_t n_ = 0;
  const uint32_t* by_byte_[256];
};

template <class F>
double min_seconds(int runs, F&& f) {
  double best = 1e100;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

Bytes compress_known(Bytes& data, const std::vector<uint32_t>& matches) {
  std::FILE* in = fmemopen(data.data(), data.size(), "rb");
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  compress_with(in, out, nullptr, [&](ByteSource& input, uint64_t size) {
    return std::make_unique<KnownMatches>(input, size, matches);
  });
  std::fclose(in);
  std::fclose(out);
  Bytes packed(buf, buf + len);
  std::free(buf);
  return packed;
}

Bytes compress_one_thread(Bytes& data) {
  std::FILE* in = fmemopen(data.data(), data.size(), "rb");
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  compress_with(in, out, nullptr, [](ByteSource& input, uint64_t) {
    return std::make_unique<OneThreadMatches>(input, PipelineTuning::BLOCK);
  });
  std::fclose(in);
  std::fclose(out);
  Bytes packed(buf, buf + len);
  std::free(buf);
  return packed;
}

int measure(const char* path, int runs) {
  std::ifstream f(path, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f.eof() && f.fail()) {
    std::fprintf(stderr, "qk_bound: cannot read %s\n", path);
    return 1;
  }
  if (data.size() < 2 * MAX_MATCH) {
    std::fprintf(stderr, "qk_bound: %s is too small to measure\n", path);
    return 1;
  }
  const HeldInput in(data);
  std::vector<uint32_t> matches(in.n);

  uint8_t owner[256] = {};
  const double trees = min_seconds(runs, [&] {
    TreeShare sole(owner, 0, /*sole=*/true);
    run_share(sole, in, matches);
  });

  // The coder's output from known matches must be the compressor's own.
  if (compress_known(data, matches) != compress_one_thread(data)) {
    std::fprintf(stderr, "qk_bound: %s: coding from the found matches differs\n", path);
    return 1;
  }
  char* sink_buf = nullptr;
  std::size_t sink_len = 0;
  const double coding = min_seconds(runs, [&] {
    std::FILE* input = fmemopen(data.data(), data.size(), "rb");
    std::FILE* out = open_memstream(&sink_buf, &sink_len);
    compress_with(input, out, nullptr, [&](ByteSource& source, uint64_t size) {
      return std::make_unique<KnownMatches>(source, size, matches);
    });
    std::fclose(input);
    std::fclose(out);
  });
  std::free(sink_buf);

  // The costliest tree, by node visits, counted by a share of all of them.
  std::vector<uint32_t> scratch(in.n);
  int largest_byte = 0;
  {
    TreeShare counting(owner, 0, /*sole=*/false);
    run_share(counting, in, scratch);
    for (int b = 1; b < 256; ++b) {
      if (counting.cost(b) > counting.cost(largest_byte)) largest_byte = b;
    }
  }
  uint8_t alone[256] = {};
  alone[largest_byte] = 1;
  const double largest = min_seconds(runs, [&] {
    TreeShare share(alone, 1);
    run_share(share, in, scratch);
  });

  std::printf("%s %zu %.4f %.4f %.4f %d\n", path, data.size(), trees, coding, largest,
              largest_byte);
  return 0;
}

}  // namespace

}  // namespace qk::bench

int main(int argc, char** argv) {
  int runs = 5, status = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      status |= qk::bench::measure(argv[i], runs);
    }
  }
  return status;
}
