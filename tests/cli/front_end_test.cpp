// The command line in-process: banner bytes, argument checks, the order of
// opening and the files each failure leaves behind.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front_end/front_end.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

namespace fs = std::filesystem;

// The box, built here from its description rather than from the program's
// table: corners and edges in code page 437, 58 columns per line.
std::string box_edge(char left, char right) {
  // The line starts as 58 edge characters and its two ends are then replaced in place, so the
  // corners do not widen it: 58 columns, or 59 bytes with the line end.
  std::string line(58, '\xC4');
  line.front() = left;
  line.back() = right;
  return line + '\n';
}

// Checks the nine banner lines at the start of `console` and returns what
// follows them.
std::string after_banner(const std::string& console) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (int i = 0; i < 9; ++i) {
    const std::size_t nl = console.find('\n', at);
    // ADD_FAILURE records the failure but does not leave the function. The return does, and it
    // keeps the fixed indexes below, up to lines[8], inside the vector.
    if (nl == std::string::npos) {
      ADD_FAILURE() << "banner cut short after " << i << " lines";
      return "";
    }
    lines.push_back(console.substr(at, nl + 1 - at));
    at = nl + 1;
  }
  EXPECT_EQ(lines[0], box_edge('\xDA', '\xBF'));
  // The widths add up to a full line: 6 bytes through "QAVH", 46 spaces and 6 bytes from "1.03" to
  // the right edge make 58, then the line end.
  EXPECT_EQ(lines[1], "\xB3 QAVH" + std::string(46, ' ') + "1.03 \xB3\n");
  for (int i = 2; i < 8; ++i) {
    SCOPED_TRACE("banner line " + std::to_string(i + 1));
    const std::string& l = lines[i];
    EXPECT_EQ(l.size(), 59u);  // 58 columns and the line end
    // A line of the wrong length has already failed. Going on could make substr(57) throw on a
    // shorter one and hide the remaining lines' results.
    if (l.size() != 59) continue;
    EXPECT_EQ(l.substr(0, 2), "\xB3 ");
    EXPECT_EQ(l.substr(57), "\xB3\n");
    // Columns 2 to 56 lie between the left edge with its space and the right edge at 57. They must
    // be printable ASCII; a byte above 0x7F fails whether char is signed or not, and the uint8_t
    // cast prints it as 128 to 255.
    for (char c : l.substr(2, 55)) EXPECT_TRUE(c >= ' ' && c <= '~') << int(uint8_t(c));
  }
  // The first free line names the coding methods.
  EXPECT_NE(lines[2].find("Huffman"), std::string::npos);
  EXPECT_EQ(lines[8], box_edge('\xC0', '\xD9'));
  // One empty line under the box.
  EXPECT_EQ(console.substr(at, 1), "\n");
  // The skipped byte is the empty line's end. When the console text stops right after the box,
  // `at` equals its size and at + 1 would be out of range for substr, hence the test.
  return at < console.size() ? console.substr(at + 1) : "";
}

struct Outcome {
  int status;
  std::string text;  // console text after the banner
};

// Runs the command line as main would be called, with a program name put in front of `args`, so
// callers pass just the user's words. The banner is checked on each run, as the text goes through
// after_banner.
Outcome run_cli(std::vector<std::string> args) {
  args.insert(args.begin(), "qk");
  std::vector<const char*> argv;
  // The pointers borrow from the strings in `args`, so the loop takes references and `args` must
  // not change from here until run_qk returns. The closing null is not counted in the argument
  // count.
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  MemoryOut console;
  const int status = run_qk(int(args.size()), argv.data(), console.file());
  return {status, after_banner(console.text())};
}

// Names in `dir`, sorted because directory_iterator gives them in no specified order. Expected
// lists must therefore be written in sorted order too.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kUsage = "Usage:QK e(Encode)|d(Decode) infile outfile\n";
// What compressing "abcd" reports. The 30 spaces blank what a longer progress line would leave on
// the row, and 5 / 4 gives 1.250. The 5 bytes leave out the 8-byte header: the file itself is 13
// bytes.
const std::string kReport4 = "input: 4 bytes" + std::string(30, ' ') + "\noutput: 5 bytes\noutput/input: 1.250\n";

TEST(CommandLine, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  TempDir dir;
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  write_file(in, to_bytes("abcd"));
  // Counts of 0, 1, 2, 4 and 5 words, on both sides of the three that are accepted. Each count
  // differs, so it is enough to name the case in the trace.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"e"}, {"e", in}, {"e", in, out, "extra"}, {"d", in, out, out, out}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const Outcome r = run_cli(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.text, kUsage);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in"});
  }
}

TEST(CommandLine, BadModePrintsNothingAndOpensNothing) {
  TempDir dir;
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  write_file(in, to_bytes("abcd"));
  // "ed", "Ee", "dd" and "e " begin with an accepted letter, so looking at the first character
  // alone would let them through. The empty string has no letter at all.
  for (const char* mode : {"x", "ed", "Ee", "-e", "", "dd", "e ", "c", "\xC9"}) {
    SCOPED_TRACE(mode);
    const Outcome r = run_cli({mode, in, out});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.text, "");
    EXPECT_FALSE(fs::exists(out));
  }
}

const Bytes kFourSpaces = to_bytes("    ");
// Four signature bytes, the original size 4 as a little-endian 32-bit number, then three bytes of
// packed data, the 3 that the report counts.
const Bytes kFourSpacesPacked = {'Q', 'A', 'V', '0', 4, 0, 0, 0, 0x8D, 0, 0};

// Each accepted letter selects its operation: the output tells which ran.
TEST(CommandLine, ModeLettersSelectTheOperation) {
  TempDir dir;
  write_file(dir / "plain", kFourSpaces);
  write_file(dir / "packed", kFourSpacesPacked);
  // The carriage return after "4 / 4" lets the report start over the progress line. The ratio is 3
  // / 4 = 0.750, header excluded.
  const std::string report =
      "4 / 4\rinput: 4 bytes" + std::string(30, ' ') + "\noutput: 3 bytes\noutput/input: 0.750\n";
  const struct {
    const char* mode;
    const char* input;
    Bytes out;
    std::string text;
  } kCases[] = {
      {"e", "plain", kFourSpacesPacked, report},
      {"E", "plain", kFourSpacesPacked, report},
      {"d", "packed", kFourSpaces, "4 / 4\r4 / 4\r"},
      {"D", "packed", kFourSpaces, "4 / 4\r4 / 4\r"},
  };
  // Expanding prints "4 / 4" twice because the first item already yields all four spaces: one line
  // comes after that item and one at the end.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    const std::string out = (dir / "out").string();
    const Outcome r = run_cli({c.mode, (dir / c.input).string(), out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(read_file(out), c.out);
    // Without this, a run that wrote nothing could pass on the file left by the case before it.
    fs::remove(out);
  }
}

// Four literals: one progress line, then the report over it; expanding the
// result prints a line after the first item and the final line.
TEST(CommandLine, FourLettersThereAndBack) {
  TempDir dir;
  write_file(dir / "plain", to_bytes("abcd"));
  const Outcome e = run_cli({"e", (dir / "plain").string(), (dir / "packed").string()});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.text, "4 / 4\r" + kReport4);
  const Bytes packed = read_file(dir / "packed");
  // Stops the test on a wrong size, since taking the first 8 bytes of a shorter file would run
  // past its end. 13 is 8 header bytes and 5 of data.
  ASSERT_EQ(packed.size(), 13u);
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 8), (Bytes{'Q', 'A', 'V', '0', 4, 0, 0, 0}));
  const Outcome d = run_cli({"d", (dir / "packed").string(), (dir / "back").string()});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.text, "1 / 4\r4 / 4\r");
  EXPECT_EQ(read_file(dir / "back"), to_bytes("abcd"));
}

TEST(CommandLine, ExistingOutputIsOverwritten) {
  TempDir dir;
  write_file(dir / "in", kFourSpaces);
  // Far longer than the 11 bytes that replace it, so an output opened without being emptied would
  // keep a tail of "z" and fail the comparison.
  write_file(dir / "out", Bytes(10000, 'z'));
  const Outcome r = run_cli({"e", (dir / "in").string(), (dir / "out").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out"), kFourSpacesPacked);
}

// Failures found before the operation starts: nothing printed after the
// banner, and no output file unless the output was opened.
TEST(CommandLine, FileFailuresBeforeTheOperation) {
  TempDir dir;
  write_file(dir / "in", to_bytes("abcd"));
  fs::create_directory(dir / "folder");
  // The input "abcd" is no packed file, so in mode "d" a started operation would print a message,
  // and in mode "e" progress. Empty text therefore shows that the run ended before either.
  const struct {
    const char* name;
    std::string input, output;
  } kCases[] = {
      {"missing input", (dir / "absent").string(), (dir / "out").string()},
      {"input is a directory", (dir / "folder").string(), (dir / "out").string()},
      {"output in a missing directory", (dir / "in").string(), (dir / "nowhere" / "out").string()},
      {"output is a directory", (dir / "in").string(), (dir / "folder").string()},
      {"empty input name", "", (dir / "out").string()},
      {"empty output name", (dir / "in").string(), ""},
  };
  for (const auto& c : kCases) {
    for (const char* mode : {"e", "d"}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + mode);
      const Outcome r = run_cli({mode, c.input, c.output});
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.text, "");
      // The whole directory is listed, not just "out", so a stray file or a newly made "nowhere"
      // would show as well.
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "in"}));
      EXPECT_EQ(read_file(dir / "in"), to_bytes("abcd"));
      EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
  }
}

TEST(CommandLine, UnreadableInputCreatesNoOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: permissions() sets only the read-only attribute, which does not stop reads";
#else
  if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop reads";
#endif
  TempDir dir;
  write_file(dir / "in", to_bytes("abcd"));
  // Permissions go last, since write_file could not open the file afterwards.
  fs::permissions(dir / "in", fs::perms::none);
  const Outcome r = run_cli({"e", (dir / "in").string(), (dir / "out").string()});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.text, "");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Failures inside the operation leave the output file behind, as created.
TEST(CommandLine, OperationFailuresLeaveTheOutput) {
  TempDir dir;
  // Three bytes are too few to compress, while other tests here succeed with four. Input that
  // already carries the signature has its own status, 1, where the other cases give 255. In
  // "header only" the stored size promises 4 bytes and no data follows.
  const struct {
    const char* name;
    const char* mode;
    Bytes input;
    int status;
    std::string text;
  } kCases[] = {
      {"empty input", "e", {}, 255, "\nUnable to read\n"},
      {"three bytes", "e", to_bytes("abc"), 255, "\nUnable to read\n"},
      {"already compressed", "e", to_bytes("QAV0 and more"), 1,
       "Ce fichier est deja compress\x82 par QAV.\n"},
      {"no header", "d", {}, 255, "\nUnable to read\n"},
      {"seven header bytes", "d", to_bytes("QAV0\x04\x00\x00"), 255, "\nUnable to read\n"},
      {"header only", "d", {'Q', 'A', 'V', '0', 4, 0, 0, 0}, 255,
       "\nCompressed file is truncated\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "in", c.input);
    // Put back for each case, so that a size of 0 below proves this run opened and emptied the
    // output.
    write_file(dir / "out", to_bytes("old contents"));
    const Outcome r = run_cli({c.mode, (dir / "in").string(), (dir / "out").string()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.text);
    // file_size throws on a missing file, so the test must stop here if there is none.
    ASSERT_TRUE(fs::exists(dir / "out"));
    EXPECT_EQ(fs::file_size(dir / "out"), 0u);
  }
}

TEST(CommandLine, EmptyStoredSizeExpandsSilently) {
  TempDir dir;
  // A stored size of 0 asks for no output, so the two bytes after the header cause no error and
  // not even a final progress line is printed.
  write_file(dir / "in", {'Q', 'A', 'V', '0', 0, 0, 0, 0, 0xFF, 0xFF});
  const Outcome r = run_cli({"d", (dir / "in").string(), (dir / "out").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, "");
  ASSERT_TRUE(fs::exists(dir / "out"));
  EXPECT_EQ(fs::file_size(dir / "out"), 0u);
}

// Opening the output would empty the input before it is read, whatever name
// reaches the same file.
void expect_refused(const std::string& input, const std::string& output, const Bytes& content) {
  for (const char* mode : {"e", "d"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    const Outcome r = run_cli({mode, input, output});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.text, "\nInput and output are the same file\n");
    // As both names reach one file, unchanged content also shows that the output was not opened
    // for writing first.
    EXPECT_EQ(read_file(input), content);
  }
}

TEST(CommandLine, InputAndOutputSameFileIsRefused) {
  TempDir dir;
  const Bytes content = to_bytes("some text that must survive");
  write_file(dir / "file", content);
  // The directory has to exist: POSIX resolves "sub/.." through it, and the path would otherwise
  // lead nowhere.
  fs::create_directory(dir / "sub");
  // A hard link is a second, equal name for the file, with no path to resolve back to the first,
  // so comparing names cannot detect it.
  fs::create_hard_link(dir / "file", dir / "hard");
  const std::string file = (dir / "file").string();
  const struct {
    const char* name;
    std::string output;
  } kCases[] = {
    {"same name", file},
    {"another path", (dir / "sub" / ".." / "file").string()},
    {"hard link", (dir / "hard").string()},
#ifdef _WIN32
    // Names are found without regard to case, so this is the same file.
    {"another case", (dir / "FILE").string()},
    {"forward slashes", (dir / "file").generic_string()},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_refused(file, c.output, content);
  }
  // Another file of the same content is not the same file.
  write_file(dir / "copy", content);
  // Guards against refusing too much: equal bytes under a separate file must still be accepted,
  // and the copy is then overwritten.
  const Outcome r = run_cli({"e", file, (dir / "copy").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(file), content);
}

TEST(CommandLine, SymbolicLinkToTheInputIsRefused) {
  TempDir dir;
  const Bytes content = to_bytes("some text that must survive");
  write_file(dir / "file", content);
  std::error_code ec;
  // The error_code form reports failure without throwing, so a system that denies symbolic links,
  // as Windows may without the privilege, skips the test.
  fs::create_symlink(dir / "file", dir / "soft", ec);
  if (ec) GTEST_SKIP() << "cannot make a symbolic link here: " << ec.message();
  const std::string file = (dir / "file").string();
  expect_refused(file, (dir / "soft").string(), content);
  // The link itself as input, the file as output.
  const Outcome r = run_cli({"e", (dir / "soft").string(), file});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(read_file(file), content);
}

}  // namespace
}  // namespace qk::test
