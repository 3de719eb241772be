/*
 * Feeds byte buffers to the codec through stdio streams and gathers what comes out, and runs whole
 * programs as child processes. The buffer helpers all go through run_streams, which puts the input
 * in a temporary file, captures output and console in MemoryOut streams and turns a CodecError
 * into a status and text. The Windows and POSIX halves define the same functions, so callers need
 * no platform test. Child processes write their standard output to a file, whose text
 * common_line_ends brings to "\n" line ends for comparison.
 */
#include "support/test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/temp_file.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/file_names.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; run_process passes it on as the child's
// environment.
extern char** environ;
#endif

namespace qk::test {

#ifdef _WIN32

// No memory streams in this C library: temporary files stand in.
MemoryIn::MemoryIn(Bytes data) : data_(std::move(data)), file_(platform::open_temp_file()) {
  if (!data_.empty()) std::fwrite(data_.data(), 1, data_.size(), file_);
  // Goes back to the first byte, and also makes the switch from writing to reading that stdio
  // requires on one stream.
  std::rewind(file_);
}

MemoryOut::MemoryOut() : file_(platform::open_temp_file()) {}

MemoryOut::~MemoryOut() { std::fclose(file_); }

std::string MemoryOut::text() {
  std::fflush(file_);
  // The write position is kept and restored below, so text() can be called between writes and
  // later output still lands at the end.
  const long at = std::ftell(file_);
  std::string s;
  std::rewind(file_);
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file_)) > 0;)
    s.append(block, got);
  std::fseek(file_, at, SEEK_SET);
  return s;
}

#else

// The stream reads directly from data_'s buffer, so data_ must not change while file_ is open. The
// destructor closes the stream before the members are destroyed.
MemoryIn::MemoryIn(Bytes data) : data_(std::move(data)) {
  // fmemopen refuses a zero-sized buffer; an empty stream reads as EOF anyway.
  static uint8_t empty;
  file_ = fmemopen(data_.empty() ? &empty : data_.data(), data_.size(), "rb");
  if (data_.empty()) std::fgetc(file_);  // leave it at its end
}

// The stream keeps the addresses of buf_ and len_ and updates both on a flush or close, so the
// object must stay where it is.
MemoryOut::MemoryOut() : file_(open_memstream(&buf_, &len_)) {}

MemoryOut::~MemoryOut() {
  // Closing comes first because it can still write to the buffer; the buffer itself is the
  // caller's to free.
  std::fclose(file_);
  std::free(buf_);
}

std::string MemoryOut::text() {
  // Until this flush buf_ and len_ may lag behind what was written. The copy goes by length, so
  // zero bytes in the output survive.
  std::fflush(file_);
  return std::string(buf_, len_);
}

#endif

// Output and console are collected after a CodecError too, so a failed run still shows what it
// wrote before failing. Other exceptions pass through to the caller.
RunResult run_streams(const std::function<void(std::FILE*, std::FILE*, std::FILE*)>& op,
                      const Bytes& input) {
  std::FILE* in = platform::open_temp_file();
  if (!input.empty()) std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  MemoryOut out, console;
  RunResult r;
  try {
    op(in, out.file(), console.file());
  } catch (const CodecError& e) {
    r.status = e.status();
    r.error = e.what();
  }
  std::fclose(in);
  r.out = out.bytes();
  r.console = console.text();
  return r;
}

RunResult compress_buffer(const Bytes& input) {
  return run_streams([](std::FILE* i, std::FILE* o, std::FILE* c) { compress_streams(i, o, c); }, input);
}
RunResult compress_buffer(const Bytes& input, const CompressTuning& tuning) {
  return run_streams([&](std::FILE* i, std::FILE* o, std::FILE* c) { compress_streams(i, o, c, tuning); },
             input);
}
RunResult expand_buffer(const Bytes& compressed) {
  return run_streams([](std::FILE* i, std::FILE* o, std::FILE* c) { expand_streams(i, o, c); }, compressed);
}

std::filesystem::path corpus_dir() {
  const std::filesystem::path p = std::filesystem::path(QK_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::error_code ec;
  // With the error code a missing directory gives false instead of an exception.
  return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path();
}

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  const auto dir = corpus_dir();
  if (dir.empty()) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const auto rel = e.path().lexically_relative(dir);
    if (rel.parent_path().empty()) continue;  // README and checksums at the top
    files.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting gives the same list on each run over the
  // same files.
  std::sort(files.begin(), files.end());
  return files;
}

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, const Bytes& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quotes around it, backslashes doubled only where a quote follows them.
std::wstring quoted_argument(const std::wstring& a) {
  // An empty argument must be quoted, or it would vanish from the command line. Backslashes alone
  // need no quotes.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < a.size() && a[i] == L'\\') ++i, ++backslashes;
    if (i == a.size()) {
      q.append(backslashes * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      // One backslash before a quote becomes three: two read back as the backslash, the third
      // escapes the quote. At the end of the argument the run is only doubled, because the closing
      // quote follows it.
      q.append(backslashes * 2 + 1, L'\\');
    } else {
      q.append(backslashes, L'\\');
    }
    q += a[i];
  }
  return q + L"\"";
}

}  // namespace

int run_process(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& console_file) {
  // The handle must be inheritable, and CreateProcessW is told to inherit handles, or the child
  // could not write to the file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = CreateFileW(console_file.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  const std::wstring wide_program = platform::widen(program.c_str());
  std::wstring command = quoted_argument(wide_program);
  for (const std::string& a : args) command += L" " + quoted_argument(platform::widen(a.c_str()));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = out;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  const BOOL started = CreateProcessW(wide_program.c_str(), command.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr, nullptr, &start, &child);
  CloseHandle(out);
  if (!started) return -1;
  // A program that never ends is ended here, after far longer than any run
  // takes: it would hold the test's own output open, and the test run with
  // it, for ever.
  DWORD status = DWORD(-1);
  if (WaitForSingleObject(child.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, DWORD(-1));
    // Termination is only requested above; this waits until the process has really ended. The
    // status stays -1.
    WaitForSingleObject(child.hProcess, INFINITE);
  } else if (!GetExitCodeProcess(child.hProcess, &status)) {
    status = DWORD(-1);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return int(status);
}

std::string common_line_ends(const std::string& text) {
  std::string s;
  // For example "a\r\nb\n" becomes "a\nb<bare LF>\n". A "\r" with no "\n" after it is kept.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // keeps the LF
    // A "\n" that came without its "\r" is marked, so that it shows.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) s += "<bare LF>";
    s += text[i];
  }
  return s;
}

#else

int run_process(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& console_file) {
  // The pointers borrow the strings of program and args, which outlive the spawn call; the list
  // must end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, console_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // The error comes back as the return value, not in errno.
  const int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int ws = 0;
  // A child ended by a signal has no exit status and counts as -1.
  if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws)) return -1;
  return WEXITSTATUS(ws);
}

std::string common_line_ends(const std::string& text) { return text; }

#endif

std::vector<std::string> launched(std::string_view launcher, const std::string& program) {
  std::vector<std::string> words;
  for (std::size_t at = 0, end; at < launcher.size(); at = end + 1) {
    // find gives npos after the last word; the minimum turns that into the end of the text, so end
    // + 1 cannot wrap. With "a  b" the ends are 1, 2 and 4, and the empty word at 2 is dropped.
    end = std::min(launcher.find(' ', at), launcher.size());
    if (end > at) words.emplace_back(launcher.substr(at, end - at));
  }
  words.push_back(program);
  return words;
}

TempDir::TempDir() {
  // create_directory() makes a folder only where none is: a name that another
  // test took at the same moment is passed over.
  static std::mt19937_64 random{std::random_device{}()};
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("qk-test-" + std::to_string(random()));
    // False means the name exists, so another number is drawn. Other failures throw, so an
    // unusable temporary directory does not loop for ever.
    if (std::filesystem::create_directory(path_)) return;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of the destructor, which would end the
  // test program.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qk::test
