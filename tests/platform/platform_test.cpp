// The platform's rooms, each on the system it runs on: which names reach
// one file, what is a terminal, temporary files made side by side, and names
// outside any code page.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/temp_file.h"
#include "platform/terminal.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

namespace fs = std::filesystem;

std::string name_of(const fs::path& p) { return platform::file_name(p); }

TEST(FileIdentity, NamesOfOneFileAgreeAndOthersDiffer) {
  TempDir dir;
  write_file(dir / "file", to_bytes("contents"));
  write_file(dir / "copy", to_bytes("contents"));
  fs::create_directory(dir / "sub");
  fs::create_hard_link(dir / "file", dir / "hard");
  std::FILE* f = platform::open_file(name_of(dir / "file").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const auto open_id = platform::identity_of(f);
  ASSERT_TRUE(open_id.has_value());
  const struct {
    const char* name;
    fs::path path;
    bool same;
  } kCases[] = {
    {"the name it was opened by", dir / "file", true},
    {"through a folder and back", dir / "sub" / ".." / "file", true},
    {"a hard link", dir / "hard", true},
#ifdef _WIN32
    {"another letter case", dir / "FILE", true},
#endif
    {"a copy", dir / "copy", false},
    {"the folder", dir / "sub", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto id = platform::identity_of(name_of(c.path).c_str());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id == *open_id, c.same);
  }
  EXPECT_FALSE(platform::identity_of(name_of(dir / "absent").c_str()).has_value());
  EXPECT_FALSE(platform::identity_of("").has_value());
  std::fclose(f);
}

#ifdef _WIN32
constexpr const char* NULL_DEVICE = "NUL";
#else
constexpr const char* NULL_DEVICE = "/dev/null";
#endif

// Only a console is a terminal: a file, the null device (which Windows'
// isatty calls a terminal) and a pipe are not.
TEST(Terminal, FilesDevicesAndPipesAreNoTerminals) {
  TempDir dir;
  std::FILE* file = platform::open_file(name_of(dir / "out").c_str(), "wb");
  std::FILE* null = std::fopen(NULL_DEVICE, "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_NE(null, nullptr);
  EXPECT_FALSE(platform::is_terminal(file));
  EXPECT_FALSE(platform::is_terminal(null));
  EXPECT_FALSE(platform::is_terminal(nullptr));
  int fds[2];
#ifdef _WIN32
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
  std::FILE* pipe_end = _fdopen(fds[1], "wb");
  _close(fds[0]);
#else
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* pipe_end = fdopen(fds[1], "wb");
  close(fds[0]);
#endif
  ASSERT_NE(pipe_end, nullptr);
  EXPECT_FALSE(platform::is_terminal(pipe_end));
  std::fclose(pipe_end);
  std::fclose(null);
  std::fclose(file);
}

// A terminal that is no console gets UTF-8, whatever the platform.
TEST(Terminal, TextToANonConsoleTerminalIsUtf8) {
  MemoryOut out;
  platform::write_terminal(out.file(), u"\u250C\u2500 caf\u00E9\n");
  EXPECT_EQ(out.text(), "\xE2\x94\x8C\xE2\x94\x80 caf\xC3\xA9\n");
}

// Each temporary file is its own, while many are open at once on several
// threads; each holds exactly what was written to it.
TEST(TempFile, ManyAtOnceStayApart) {
  constexpr int kThreads = 8, kFiles = 16;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<std::FILE*> files;
      for (int i = 0; i < kFiles; ++i) {
        std::FILE* f = platform::open_temp_file();
        if (!f) {
          ++failures[t];
          continue;
        }
        const std::string mark = std::to_string(t * 1000 + i) + "\n";
        std::fwrite(mark.data(), 1, mark.size(), f);
        files.push_back(f);
      }
      for (int i = 0; i < int(files.size()); ++i) {
        std::FILE* f = files[std::size_t(i)];
        std::rewind(f);
        char buf[32] = {};
        const std::size_t got = std::fread(buf, 1, sizeof buf - 1, f);
        if (std::string(buf, got) != std::to_string(t * 1000 + i) + "\n") ++failures[t];
        std::fclose(f);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The same from several processes at once: copies of this program, each
// running the test above.
TEST(TempFile, SeveralProcessesAtOnce) {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::string program = platform::narrow(self);
#else
  const std::string program = fs::read_symlink("/proc/self/exe").string();
#endif
  // Under an emulator, the copies run under it too.
  std::vector<std::string> command = launched(QK_LAUNCHER, program);
  command.push_back("--gtest_filter=TempFile.ManyAtOnceStayApart");
  TempDir dir;
  constexpr int kProcesses = 6;
  std::vector<int> status(kProcesses, -1);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcesses; ++p)
    threads.emplace_back([&, p] {
      status[std::size_t(p)] =
          run_process(command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
                      dir / ("console" + std::to_string(p)));
    });
  for (auto& th : threads) th.join();
  for (int p = 0; p < kProcesses; ++p) {
    SCOPED_TRACE("process " + std::to_string(p));
    EXPECT_EQ(status[std::size_t(p)], 0);
    const Bytes text = read_file(dir / ("console" + std::to_string(p)));
    EXPECT_NE(std::string(text.begin(), text.end()).find("[  PASSED  ] 1 test"), std::string::npos);
  }
}

TEST(CollectingStream, GivesBackWhatWasWritten) {
  for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(200000)}) {
    SCOPED_TRACE(size);
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + i / 251);
    platform::CollectingStream s;
    ASSERT_NE(s.file(), nullptr);
    if (size) std::fwrite(data.data(), 1, size, s.file());
    Bytes back = {1, 2, 3};
    EXPECT_TRUE(s.close_into(back));
    EXPECT_EQ(back, data);
  }
}

// Names outside any one code page: what open_file makes, the file system
// shows under the same name, and file_name() leads back to it.
TEST(FileNames, NamesBeyondACodePage) {
  TempDir dir;
  const fs::path p = dir.path() / fs::path(u8"\u00E9t\u00E9 \u0416 \u65E5\u672C \U0001F600.txt");
  std::FILE* f = platform::open_file(name_of(p).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(read_file(p), to_bytes("abc"));
  EXPECT_EQ(platform::open_file("", "rb"), nullptr);
}

}  // namespace
}  // namespace qk::test
