// The program on a terminal and on a pipe: the same text, converted to UTF-8
// and with fewer progress lines on the terminal, byte for byte unchanged on
// the pipe.  The terminal is a pseudo-terminal in raw mode, so that what the
// program writes arrives unaltered by line-end translation.
// Windows has no pseudo-terminal: these tests are POSIX's, and
// scripts/test-windows.sh runs qk.exe on Wine's console instead.
#ifndef _WIN32

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "front_end/front_end.h"
#include "reference_codec.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

struct Captured {
  std::string out;
  int status = -1;
};

// Runs the program with its standard output on a fresh pseudo-terminal or
// on a pipe, and collects everything it writes.
Captured run_program(const std::vector<std::string>& args, bool on_terminal) {
  Captured c;
  int fds[2];
  if (on_terminal) {
    if (openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return c;
    }
    termios t;
    tcgetattr(fds[1], &t);
    cfmakeraw(&t);
    tcsetattr(fds[1], TCSANOW, &t);
  } else if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return c;
  }
  // The emulator's words, if any, come before the program.
  std::vector<std::string> words;
  for (std::size_t at = 0, end; at < std::string_view(QK_LAUNCHER).size(); at = end + 1) {
    const std::string_view launcher = QK_LAUNCHER;
    end = std::min(launcher.find(' ', at), launcher.size());
    if (end > at) words.emplace_back(launcher.substr(at, end - at));
  }
  words.push_back(QK_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      c.out.append(buf, std::size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or EIO once the terminal's last writer is gone
    }
  }
  close(fds[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return c;
}

// The box characters and the é as a UTF-8 terminal shows them.
std::string as_utf8(const std::string& cp437) {
  std::string s;
  for (const char ch : cp437) {
    switch (static_cast<unsigned char>(ch)) {
      case 0xDA: s += "\u250C"; break;
      case 0xC4: s += "\u2500"; break;
      case 0xBF: s += "\u2510"; break;
      case 0xB3: s += "\u2502"; break;
      case 0xC0: s += "\u2514"; break;
      case 0xD9: s += "\u2518"; break;
      case 0x82: s += "\u00E9"; break;
      default: s += ch;
    }
  }
  return s;
}

std::string banner() {
  std::string s;
  for (const char* line : BANNER) s += line;
  return s;
}

// The console text after the banner: its progress lines and what follows.
struct Body {
  std::vector<std::string> progress;
  std::string rest;
};

Body split_body(const std::string& out, const std::string& banner_text) {
  Body b;
  EXPECT_EQ(out.compare(0, banner_text.size(), banner_text), 0) << "no banner in front";
  std::size_t pos = std::min(out.size(), banner_text.size());
  for (;;) {
    const std::size_t cr = out.find('\r', pos);
    if (cr == std::string::npos) break;
    const std::string line = out.substr(pos, cr - pos);
    if (line.empty() || line.find_first_not_of("0123456789 /") != std::string::npos) break;
    b.progress.push_back(line);
    pos = cr + 1;
  }
  b.rest = out.substr(pos);
  return b;
}

bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t i = 0;
  for (const auto& w : whole)
    if (i < part.size() && part[i] == w) ++i;
  return i == part.size();
}

// Deterministic text of many words: compressible, and long enough for
// thousands of progress lines.
Bytes sample_text(std::size_t size) {
  static const char* const kWords[] = {"window ", "match ", "literal ", "tree ", "code ",
                                       "ring ",   "offset ", "length ", "\n"};
  Bytes b;
  uint32_t x = 12345;
  while (b.size() < size) {
    x = x * 1103515245u + 12345u;
    for (const char* p = kWords[(x >> 16) % 9]; *p; ++p) b.push_back(uint8_t(*p));
  }
  b.resize(size);
  return b;
}

TEST(Terminal, BannerAndMessagesAreUtf8OnATerminalAndCodePage437Elsewhere) {
  TempDir dir;
  write_file(dir / "signed", to_bytes("QAV0 already"));
  write_file(dir / "short", to_bytes("QAV0"));
  const std::string out = (dir / "out").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string after_banner;  // code page 437
    int status;
  } kCases[] = {
      {"usage", {}, USAGE, 255},
      {"bad mode", {"x", "a", "b"}, "", 255},
      {"already compressed", {"e", (dir / "signed").string(), out},
       "Ce fichier est deja compress\x82 par QAV.\n", 1},
      {"unreadable header", {"d", (dir / "short").string(), out}, "\nUnable to read\n", 255},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Captured tty = run_program(c.args, true);
    EXPECT_EQ(tty.status, c.status);
    EXPECT_EQ(tty.out, as_utf8(banner() + c.after_banner));
    const Captured pipe = run_program(c.args, false);
    EXPECT_EQ(pipe.status, c.status);
    EXPECT_EQ(pipe.out, banner() + c.after_banner);
  }
}

TEST(Terminal, LastProgressLineIsTheOneAPipeEndsWith) {
  TempDir dir;
  const Bytes text = sample_text(3 << 20);
  write_file(dir / "text", text);
  ASSERT_EQ(run_program({"e", (dir / "text").string(), (dir / "text.qk").string()}, false).status, 0);
  const Bytes packed = read_file(dir / "text.qk");
  // What a file receives after the banner, every progress line included.
  const std::string compress_text = qkref::ref_compress(text).console;
  const std::string expand_text = qkref::ref_expand(packed).console;
  Bytes cut = packed;
  cut.resize(cut.size() / 2);
  write_file(dir / "cut.qk", cut);
  const std::string out = (dir / "out").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const std::string* file_text;  // null: not known beforehand
  } kCases[] = {
      {"compress", {"e", (dir / "text").string(), out}, 0, &compress_text},
      {"expand", {"d", (dir / "text.qk").string(), out}, 0, &expand_text},
      {"expand a truncated file", {"d", (dir / "cut.qk").string(), out}, 255, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Captured pipe = run_program(c.args, false);
    const Captured tty = run_program(c.args, true);
    EXPECT_EQ(pipe.status, c.status);
    EXPECT_EQ(tty.status, c.status);
    if (c.file_text) {
      EXPECT_EQ(pipe.out, banner() + *c.file_text);
    }
    const Body p = split_body(pipe.out, banner());
    const Body t = split_body(tty.out, as_utf8(banner()));
    ASSERT_GT(p.progress.size(), 1000u);
    ASSERT_FALSE(t.progress.empty());
    EXPECT_EQ(t.progress.back(), p.progress.back());
    EXPECT_TRUE(is_subsequence(t.progress, p.progress));
    // The report, or the message, follows the last line unchanged.
    EXPECT_EQ(t.rest, p.rest);
    EXPECT_EQ(p.rest.empty(), c.name == std::string("expand"));
  }
}

}  // namespace
}  // namespace qk::test

#endif
