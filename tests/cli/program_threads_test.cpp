// The real program expanding a file large enough for two threads, allowed
// one core and then two (taskset): the same console bytes, exit status and
// output, for a sound file, a cut one and one whose stored size is short.
// taskset is Linux's: the Windows build leaves these out (its script says so).
#ifndef _WIN32

#include <sched.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "container/byte_order.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

struct PinnedRun {
  int status = -1;
  Bytes console, out;
};

PinnedRun expand_on(const std::string& cores, const std::filesystem::path& in, const TempDir& dir) {
  const auto console = dir / "console", out = dir / "out";
  std::filesystem::remove(out);
  // Under an emulator, the program runs under it (QK_LAUNCHER).
  std::string program;
  for (const std::string& word : launched(QK_LAUNCHER, QK_BINARY)) program += word + " ";
  const std::string cmd = "taskset -c " + cores + " " + program + "d '" + in.string() + "' '" +
                          out.string() + "' > '" + console.string() + "'";
  const int raw = std::system(cmd.c_str());
  PinnedRun r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.console = read_file(console);
  r.out = read_file(out);
  return r;
}

TEST(ProgramThreads, TwoCoresAsOne) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  if (cpus.size() < 2) GTEST_SKIP() << "one core only";
  const std::string one = std::to_string(cpus[0]);
  const std::string two = one + "," + std::to_string(cpus[1]);

  // 1.2 MB: words, noise, and a run at the end, whose last match the short
  // stored size cuts.
  std::mt19937 rng(3);
  static const char* const kWords[] = {"two ", "threads ", "write ", "the ", "same\n", "bytes, "};
  std::string text;
  while (text.size() < 900000) text += kWords[rng() % std::size(kWords)];
  Bytes data = to_bytes(text);
  for (int i = 0; i < 300000; ++i) data.push_back(uint8_t(rng()));
  data.insert(data.end(), 5000, 'z');
  const RunResult packed = compress_buffer(data);
  ASSERT_EQ(packed.status, 0);

  Bytes short_size = packed.out;
  store_le32(short_size.data() + 4, load_le32(short_size.data() + 4) - 30);
  const struct {
    const char* name;
    Bytes file;
    int status;
  } kCases[] = {
      {"sound", packed.out, 0},
      {"cut", Bytes(packed.out.begin(), packed.out.begin() + long(packed.out.size() * 2 / 3)), 255},
      {"stored size short", short_size, 255},
  };
  TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto in = dir / "in.qk";
    write_file(in, c.file);
    const PinnedRun a = expand_on(one, in, dir);
    const PinnedRun b = expand_on(two, in, dir);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(b.status, a.status);
    EXPECT_TRUE(b.console == a.console) << "console differs";
    EXPECT_TRUE(b.out == a.out) << b.out.size() << " bytes, not " << a.out.size();
    if (c.status == 0) {
      EXPECT_TRUE(a.out == data);
    }
  }
}

}  // namespace
}  // namespace qk::test

#endif
