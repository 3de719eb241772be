// The public interface: its three ways in give the program's bytes, and
// every failure comes back as a value (or an exception when asked for).
#include "qk/qk.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "reference_codec.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

// A linear congruential generator: the 32-bit seed wraps on overflow by design, and the top byte
// of each state is kept. Equal arguments give equal bytes, so a test can call it again rather than
// store its input. With seed 0 the first state is 1013904223 (0x3C6EF35F), so the first byte is
// 0x3C.
Bytes pseudo_random(std::size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1664525u + 1013904223u;
    x = uint8_t(seed >> 24);
  }
  return b;
}

// Repeats a 43-character sentence and flips the lowest bit wherever the index is a multiple of 97,
// so index 0 turns 't' into 'u'. As 43 and 97 share no factor, the changed byte falls at a
// different place in the sentence each time, and the pattern repeats only after 4171 bytes.
Bytes words(std::size_t n) {
  const std::string w = "the ring holds the window of recent bytes; ";
  Bytes b;
  for (std::size_t i = 0; b.size() < n; ++i) b.push_back(uint8_t(w[i % w.size()] ^ (i % 97 == 0)));
  return b;
}

// Compresses `input` through files, streams and buffers, and expands the
// result through each of them too.
TEST(Library, EveryInterfaceWritesTheCodecsBytesAndExpandsBack) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"four spaces", to_bytes("    ")},
      {"text", words(70000)},
      {"random", pseudo_random(20000, 7)},
  };
  // The corpus is optional: without it the three built-in inputs still run.
  const auto corpus = corpus_files();
  if (!corpus.empty()) inputs.emplace_back(corpus.front().filename().string(), read_file(corpus.front()));
  TempDir dir;
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    const RunResult reference = compress_buffer(input);
    ASSERT_EQ(reference.status, 0);
    // Ties reference.out to the second codec, so each later comparison with reference.out checks
    // against both.
    EXPECT_EQ(qkref::ref_compress(input).file, reference.out);

    write_file(dir / "in", input);
    ASSERT_TRUE(compress(dir / "in", dir / "by-name.qk").ok());
    EXPECT_EQ(read_file(dir / "by-name.qk"), reference.out);

    // Binary mode matters on Windows, where text mode would alter line-end bytes. The test opens
    // this stream and closes it itself after the call.
    std::FILE* in = std::fopen((dir / "in").string().c_str(), "rb");
    MemoryOut stream_out;
    ASSERT_TRUE(compress(in, stream_out.file()).ok());
    std::fclose(in);
    EXPECT_EQ(stream_out.bytes(), reference.out);

    Bytes buffer_out = {1, 2, 3};  // replaced, not appended to
    ASSERT_TRUE(compress(input, buffer_out).ok());
    EXPECT_EQ(buffer_out, reference.out);
    EXPECT_EQ(compressed(input), reference.out);

    ASSERT_TRUE(expand(dir / "by-name.qk", dir / "back").ok());
    EXPECT_EQ(read_file(dir / "back"), input);
    MemoryIn packed(reference.out);
    MemoryOut expanded_out;
    ASSERT_TRUE(expand(packed.file(), expanded_out.file()).ok());
    EXPECT_EQ(expanded_out.bytes(), input);
    EXPECT_EQ(expanded(reference.out), input);
  }
}

// Calls share no state: operations on several threads at once give the
// bytes that each gives alone.
TEST(Library, OperationsOnSeveralThreadsAreIndependent) {
  const std::vector<Bytes> inputs = {words(90000), pseudo_random(60000, 1), words(30000),
                                     pseudo_random(80000, 2)};
  // Filled before any thread starts, then only read: it is both the expected output and the input
  // for expand.
  std::vector<Bytes> alone;
  for (const auto& in : inputs) alone.push_back(compressed(in));
  // Sized up front, so each thread writes only its own elements and neither outer vector
  // reallocates while threads hold references into it.
  std::vector<Bytes> packed(inputs.size()), back(inputs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    threads.emplace_back([&, i] {
      // The returned Results are dropped here; the comparisons after the joins judge both calls.
      compress(inputs[i], packed[i]);
      expand(alone[i], back[i]);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packed[i], alone[i]);
    EXPECT_EQ(back[i], inputs[i]);
  }
}

TEST(Library, ConsoleGetsTheProgramsProgressAndReport) {
  for (const Bytes& input : {to_bytes("abcd"), words(5000), pseudo_random(3000, 3)}) {
    SCOPED_TRACE(input.size());
    const qkref::RefResult ref = qkref::ref_compress(input);
    MemoryOut console;
    Bytes out;
    ASSERT_TRUE(compress(input, out, console.file()).ok());
    EXPECT_EQ(console.text(), ref.console);

    MemoryOut expand_console;
    Bytes back;
    ASSERT_TRUE(expand(out, back, expand_console.file()).ok());
    // The reference expands the bytes just produced, so both reports describe the same compressed
    // data.
    EXPECT_EQ(expand_console.text(), qkref::ref_expand(out).console);
  }
}

// Each row uses its own output name, so the existence check reflects that run alone.
// output_created separates failures met before the output is opened from those met after it, when
// the file stays behind. In the same-file row the output exists because it is the input, spelled
// with an extra "." so that the two paths differ as text.
TEST(Library, FailuresComeBackAsValues) {
  TempDir dir;
  write_file(dir / "signed", to_bytes("QAV0 and more"));
  write_file(dir / "text", words(5000));
  write_file(dir / "short", to_bytes("QAV0\x01"));
  Bytes truncated = compressed(words(5000));
  truncated.resize(truncated.size() / 2);
  write_file(dir / "truncated.qk", truncated);
  std::filesystem::create_directory(dir / "folder");
  // Never created: it serves as an absent input and, with a name appended, as an output in an
  // absent folder.
  const auto missing = dir / "missing";
  const struct {
    const char* name;
    bool compressing;
    std::filesystem::path input, output;
    Outcome outcome;
    int exit_status;
    std::string message;
    bool output_created;
  } kCases[] = {
      {"missing input", true, missing, dir / "o1", Outcome::cannot_open_input, 255,
       "Cannot open input " + missing.string(), false},
      {"input is a directory", false, dir / "folder", dir / "o2", Outcome::cannot_open_input, 255,
       "Cannot open input " + (dir / "folder").string(), false},
      {"output folder missing", true, dir / "text", missing / "o", Outcome::cannot_create_output,
       255, "Cannot create output " + (missing / "o").string(), false},
      {"same file", true, dir / "text", dir / "." / "text", Outcome::same_file, 255,
       "Input and output are the same file", true},
      {"already compressed", true, dir / "signed", dir / "o3", Outcome::already_compressed, 1,
       "Ce fichier est deja compress\u00E9 par QAV.", true},
      {"truncated", false, dir / "truncated.qk", dir / "o4", Outcome::truncated, 255,
       "Compressed file is truncated", true},
      {"header too short", false, dir / "short", dir / "o5", Outcome::read_failed, 255,
       "Unable to read", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = c.compressing ? compress(c.input, c.output) : expand(c.input, c.output);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(std::filesystem::exists(c.output), c.output_created);
  }
  // The refused same-file run left the input alone.
  EXPECT_EQ(read_file(dir / "text"), words(5000));
}

TEST(Library, FailuresOfBuffersAndStreams) {
  Bytes out;
  // Three bytes and none are both refused, while the console test compresses the four bytes
  // "abcd".
  EXPECT_EQ(compress(to_bytes("abc"), out).outcome, Outcome::read_failed);
  EXPECT_EQ(compress(Bytes{}, out).outcome, Outcome::read_failed);
  EXPECT_EQ(expand(to_bytes("QAV0\x01"), out).outcome, Outcome::read_failed);

  // A pipe cannot be measured before it is read.
  int fds[2];
#ifdef _WIN32
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
  ASSERT_EQ(_write(fds[1], "some bytes", 10), 10);
  _close(fds[1]);
  std::FILE* in = _fdopen(fds[0], "rb");
#else
  ASSERT_EQ(pipe(fds), 0);
  // Ten bytes fit in the pipe's buffer, so this write returns although nobody is reading yet.
  // Closing the write end afterwards means a read would meet end of file instead of waiting
  // forever.
  ASSERT_EQ(write(fds[1], "some bytes", 10), 10);
  close(fds[1]);
  std::FILE* in = fdopen(fds[0], "rb");
#endif
  MemoryOut sink;
  EXPECT_EQ(compress(in, sink.file()).outcome, Outcome::read_failed);
  // fdopen took over the read descriptor, so this closes it too.
  std::fclose(in);

  // Where this device exists it opens normally but fails writes for lack of space, so the outcome
  // is write_failed and not cannot_create_output. Elsewhere the check is skipped.
  if (std::filesystem::exists("/dev/full")) {
    TempDir dir;
    write_file(dir / "text", words(5000));
    const Result r = compress(dir / "text", "/dev/full");
    EXPECT_EQ(r.outcome, Outcome::write_failed);
    EXPECT_EQ(r.message, "Unable to write");
  }
}

TEST(Library, ExceptionsCarryTheResult) {
  // A default-constructed Result counts as success.
  EXPECT_NO_THROW(Result{}.throw_if_failed());
  try {
    compressed(to_bytes("QAV0 again"));
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.outcome(), Outcome::already_compressed);
    EXPECT_EQ(e.exit_status(), 1);
    EXPECT_EQ(std::string(e.what()), "Ce fichier est deja compress\u00E9 par QAV.");
  }
  Bytes cut = compressed(words(3000));
  // Twelve bytes get past the header, so the outcome is truncated; the five-byte input in the
  // tests above gives read_failed.
  cut.resize(12);
  try {
    expanded(cut);
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.result().outcome, Outcome::truncated);
  }
}

}  // namespace
}  // namespace qk::test
