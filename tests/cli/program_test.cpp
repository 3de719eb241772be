// The real program, with standard output redirected to a file, as a user
// would run it: exit statuses, console bytes and the files left behind.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qk::test {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  // Stays -1 when the program could not be run or did not exit normally, a value no real exit
  // status can have.
  int status = -1;
  std::string text;  // everything after the 9 banner lines and the empty line
  std::string banner;
};

// The console text comes back with "\n" line ends whatever the platform's
// are (CR LF on Windows, each one checked).
ProgramRun run_program(const TempDir& dir, const std::vector<std::string>& args) {
  const fs::path console = dir / "console.txt";
  // The emulator's words, if any, come before the program.
  std::vector<std::string> words = launched(QK_LAUNCHER, QK_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  ProgramRun r;
  r.status = run_process(words.front(), std::vector<std::string>(words.begin() + 1, words.end()), console);
  const Bytes out = read_file(console);
  const std::string all = common_line_ends(std::string(out.begin(), out.end()));
  fs::remove(console);
  std::size_t at = 0;
  for (int i = 0; i < 9 && at != std::string::npos; ++i) {
    at = all.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || at >= all.size()) return r;
  r.banner = all.substr(0, at);
  r.text = all.substr(at + 1);  // the empty line under the box
  return r;
}

const Bytes kFourSpaces = to_bytes("    ");
const Bytes kFourSpacesPacked = {'Q', 'A', 'V', '0', 4, 0, 0, 0, 0x8D, 0, 0};

// The banner as a file receives it: code page 437 bytes, not converted.
TEST(Program, BannerBytesInAFile) {
  TempDir dir;
  const ProgramRun r = run_program(dir, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.text, "Usage:QK e(Encode)|d(Decode) infile outfile\n");
  ASSERT_EQ(r.banner.size(), 9u * 59u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r.banner[std::size_t(i) * 59 + 58], '\n');
  EXPECT_EQ(r.banner.substr(0, 2), "\xDA\xC4");
  EXPECT_EQ(r.banner.substr(57, 2), "\xBF\n");
  EXPECT_EQ(r.banner.substr(59, 59), "\xB3 QAVH" + std::string(46, ' ') + "1.03 \xB3\n");
  EXPECT_EQ(r.banner.substr(8 * 59, 2), "\xC0\xC4");
  EXPECT_EQ(r.banner.substr(8 * 59 + 57, 2), "\xD9\n");
}

TEST(Program, BothModesThereAndBack) {
  TempDir dir;
  write_file(dir / "plain", kFourSpaces);
  write_file(dir / "packed", Bytes(50, 'x'));  // overwritten
  const ProgramRun e = run_program(dir, {"e", (dir / "plain").string(), (dir / "packed").string()});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.text, "4 / 4\rinput: 4 bytes" + std::string(30, ' ') +
                        "\noutput: 3 bytes\noutput/input: 0.750\n");
  EXPECT_EQ(read_file(dir / "packed"), kFourSpacesPacked);
  const ProgramRun d = run_program(dir, {"d", (dir / "packed").string(), (dir / "back").string()});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.text, "4 / 4\r4 / 4\r");
  EXPECT_EQ(read_file(dir / "back"), kFourSpaces);
}

// What each failure leaves on disk: `out_size` -1 means no output file.
TEST(Program, FailuresAndTheFilesTheyLeave) {
  TempDir dir;
  write_file(dir / "plain", kFourSpaces);
  write_file(dir / "short", to_bytes("ab"));
  write_file(dir / "same", kFourSpaces);
  fs::create_directory(dir / "folder");
  const std::string plain = (dir / "plain").string();
  const std::string out = (dir / "out").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string text;
    long out_size;
  } kCases[] = {
      {"bad mode", {"x", plain, out}, "", -1},
      {"missing input", {"e", (dir / "absent").string(), out}, "", -1},
      {"input is a directory", {"d", (dir / "folder").string(), out}, "", -1},
      {"output in a missing directory", {"e", plain, (dir / "no" / "out").string()}, "", -1},
      {"unable to read", {"e", (dir / "short").string(), out}, "\nUnable to read\n", 0},
      {"same file", {"e", (dir / "same").string(), (dir / "same").string()},
       "\nInput and output are the same file\n", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_program(dir, c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.text, c.text);
    if (c.out_size < 0) {
      EXPECT_FALSE(fs::exists(dir / "out"));
    } else {
      ASSERT_TRUE(fs::exists(dir / "out"));
      EXPECT_EQ(long(fs::file_size(dir / "out")), c.out_size);
    }
    fs::remove(dir / "out");
  }
  EXPECT_EQ(read_file(dir / "same"), kFourSpaces);
  EXPECT_EQ(read_file(dir / "plain"), kFourSpaces);
}

TEST(Program, FullDiskIsReported) {
  // A device that refuses every write as a full disk would: Linux has one,
  // and Wine reaches it by the same name.
  const std::string full = "/dev/full";
  if (!fs::exists(full)) GTEST_SKIP() << "no " << full << " on this system to play a full disk";
  TempDir dir;
  write_file(dir / "plain", kFourSpaces);
  write_file(dir / "packed", kFourSpacesPacked);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string text;
  } kCases[] = {
      // The progress lines come first: the bytes are held until the end.
      {"compressing", {"e", (dir / "plain").string(), full}, "4 / 4\r\nUnable to write\n"},
      {"expanding", {"d", (dir / "packed").string(), full}, "4 / 4\r4 / 4\r\nUnable to write\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_program(dir, c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.text, c.text);
  }
}

// Names beyond any one code page reach the files whole.
TEST(Program, UnicodeFileNames) {
  TempDir dir;
  const fs::path in = dir.path() / fs::path(u8"\u00E9t\u00E9 \u65E5\u672C \U0001F600.txt");
  const fs::path packed = dir.path() / fs::path(u8"\u0416\u00FC.qk");
  write_file(in, kFourSpaces);
  const auto utf8 = [](const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  const ProgramRun e = run_program(dir, {"e", utf8(in), utf8(packed)});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(read_file(packed), kFourSpacesPacked);
  const ProgramRun same = run_program(dir, {"e", utf8(in), utf8(in)});
  EXPECT_EQ(same.text, "\nInput and output are the same file\n");
  EXPECT_EQ(read_file(in), kFourSpaces);
}

TEST(Program, UnreadableInput) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: permissions() sets only the read-only attribute, which does not stop reads";
#else
  if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop reads";
#endif
  TempDir dir;
  write_file(dir / "locked", kFourSpaces);
  fs::permissions(dir / "locked", fs::perms::none);
  const ProgramRun r = run_program(dir, {"e", (dir / "locked").string(), (dir / "out").string()});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.text, "");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace qk::test
