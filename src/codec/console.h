// Where the drivers' console text goes: progress lines and the report.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qk {

class Console {
 public:
  explicit Console(std::FILE* out) : out_(out) {}

  // "done / total\r": overwrites the previous progress line.
  void progress(uint64_t done, uint64_t total) {
    if (out_) std::fprintf(out_, "%llu / %llu\r", (unsigned long long)done, (unsigned long long)total);
  }

  std::FILE* file() const { return out_; }

 private:
  std::FILE* out_;  // null: say nothing
};

}  // namespace qk
