/*
 * Runs the codec over whole buffers and gives tests their files and scratch directories. The
 * compress and expand wrappers each hand a lambda to one shared runner, which feeds it a temporary
 * file and gathers output, console text and any CodecError into a RunResult. The corpus listing is
 * empty when the corpus directory is absent.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qk::test {

namespace {

template <class Op>
RunResult run(Op op, const Bytes& input) {
  std::FILE* in = std::tmpfile();
  if (!input.empty()) std::fwrite(input.data(), 1, input.size(), in);
  // Writing left the position at the end, where the codec would find nothing to read.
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
  // Collected after a CodecError too, so bytes written before the failure stay visible.
  r.out = out.bytes();
  r.console = console.text();
  return r;
}

}  // namespace

RunResult compress_buffer(const Bytes& input) {
  return run([](std::FILE* i, std::FILE* o, std::FILE* c) { compress_streams(i, o, c); }, input);
}
RunResult compress_buffer(const Bytes& input, const CompressTuning& tuning) {
  return run([&](std::FILE* i, std::FILE* o, std::FILE* c) { compress_streams(i, o, c, tuning); },
             input);
}
RunResult expand_buffer(const Bytes& compressed) {
  return run([](std::FILE* i, std::FILE* o, std::FILE* c) { expand_streams(i, o, c); }, compressed);
}

std::filesystem::path corpus_dir() {
  const std::filesystem::path p = std::filesystem::path(QK_SOURCE_DIR) / ".." / "shared" / "corpus";
  std::error_code ec;
  // With ec, a failed lookup yields false instead of throwing.
  return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path();
}

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  const auto dir = corpus_dir();
  if (dir.empty()) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const auto rel = e.path().lexically_relative(dir);
    // "text/a.txt" has parent "text" and is kept; "README" has an empty parent.
    if (rel.parent_path().empty()) continue;  // README and checksums at the top
    files.push_back(e.path());
  }
  // Directory iteration order is unspecified; sorting makes it repeatable.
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

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qk-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer.
  path_ = mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qk::test
