// Every file of the shared corpus, once each: compressed to the size that
// docs/corpus.md records and to the reference codec's bytes and console
// text, then expanded back to itself as the reference expands it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "reference_codec.h"
#include "support/test_support.h"

namespace qk::test {
namespace {

struct Row {
  uint64_t size = 0, compressed = 0;
  std::string ratio;
};

// The table's rows by file name; a malformed row is a failure of the test
// that reads it.
std::map<std::string, Row> corpus_table() {
  std::map<std::string, Row> rows;
  std::ifstream f(std::filesystem::path(QK_SOURCE_DIR) / "docs" / "corpus.md");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("| ", 0) != 0 || line.find('/') == std::string::npos) continue;
    std::istringstream cells(line);
    std::string bar, name, b2, b3, b4, b5;
    Row r;
    cells >> bar >> name >> b2 >> r.size >> b3 >> r.compressed >> b4 >> r.ratio >> b5;
    if (cells.fail() || b5 != "|") {
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    rows[name] = r;
  }
  return rows;
}

std::string ratio(uint64_t compressed, uint64_t size) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", double(compressed) / double(size));
  return buf;
}

std::string relative_name(const std::filesystem::path& p) {
  return p.lexically_relative(corpus_dir()).generic_string();
}

std::vector<std::string> corpus_names() {
  std::vector<std::string> names;
  for (const auto& p : corpus_files()) names.push_back(relative_name(p));
  if (names.empty()) names.push_back("");  // one test, which reports the absence
  return names;
}

class CorpusFile : public testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, MatchesTheTableAndTheReferenceAndRoundTrips) {
  if (GetParam().empty()) GTEST_SKIP() << "no corpus at ../shared/corpus";
  const Bytes input = read_file(corpus_dir() / GetParam());
  const RunResult c = compress_buffer(input);
  ASSERT_EQ(c.status, 0) << c.error;

  const auto rows = corpus_table();
  const auto row = rows.find(GetParam());
  if (row == rows.end()) {
    ADD_FAILURE() << "docs/corpus.md has no row for " << GetParam();
  } else {
    EXPECT_EQ(row->second.size, input.size()) << "size in docs/corpus.md";
    EXPECT_EQ(row->second.compressed, c.out.size()) << "compressed size in docs/corpus.md";
    EXPECT_EQ(row->second.ratio, ratio(c.out.size(), input.size())) << "ratio in docs/corpus.md";
  }

  const qkref::RefResult rc = qkref::ref_compress(input);
  EXPECT_TRUE(c.out == rc.file) << "compressed bytes differ from the reference's";
  EXPECT_EQ(c.console, rc.console);

  const RunResult e = expand_buffer(c.out);
  ASSERT_EQ(e.status, 0) << e.error;
  EXPECT_TRUE(e.out == input) << "expanded bytes differ from the original";
  const qkref::RefResult re = qkref::ref_expand(c.out);
  EXPECT_TRUE(re.file == input);
  EXPECT_EQ(e.console, re.console);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, testing::ValuesIn(corpus_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.empty() ? "absent" : info.param;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Every row of the table names a file of the corpus.
TEST(CorpusTable, NamesOnlyCorpusFiles) {
  if (corpus_dir().empty()) GTEST_SKIP() << "no corpus at ../shared/corpus";
  const auto rows = corpus_table();
  EXPECT_FALSE(rows.empty());
  for (const auto& [name, row] : rows)
    EXPECT_TRUE(std::filesystem::is_regular_file(corpus_dir() / name)) << name;
}

}  // namespace
}  // namespace qk::test
