#include "console/console.h"

#include <chrono>
#include <cstring>

#include "platform/terminal.h"

namespace qk {

namespace {

// The characters of code page 437 bytes 0x80 to 0xFF.
constexpr char16_t HIGH_HALF[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

uint64_t steady_ms() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string cp437_to_utf8(std::string_view cp437) { return platform::utf8_of(cp437_to_utf16(cp437)); }

std::u16string cp437_to_utf16(std::string_view cp437) {
  std::u16string s;
  s.reserve(cp437.size());
  for (const char ch : cp437) {
    const auto b = static_cast<unsigned char>(ch);
    s += b < 0x80 ? char16_t(b) : HIGH_HALF[b - 0x80];
  }
  return s;
}

Console::Console(std::FILE* out) : Console(out, platform::is_terminal(out), steady_ms) {}

Console::Console(std::FILE* out, bool terminal, Clock clock)
    : out_(out), terminal_(terminal), clock_(std::move(clock)) {}

namespace {

// Writes v in decimal just before `end` and returns where it begins.
char* put_decimal(char* end, uint64_t v) {
  do {
    *--end = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

}  // namespace

void Console::print_progress(uint64_t done, uint64_t total) {
  // "done / total\r", built by hand: a line comes every 1024 bytes into a
  // file, and the format's parsing cost more than the rest of the line.
  char line[48];
  char* const end = line + sizeof line;
  char* p = end;
  *--p = '\r';
  p = put_decimal(p, total);
  p -= 3;
  std::memcpy(p, " / ", 3);
  p = put_decimal(p, done);
  std::fwrite(p, 1, std::size_t(end - p), out_);
}

void Console::throttled_progress(uint64_t done, uint64_t total) {
  // The same line again would change nothing on the screen.
  if (shown_any_ && done == shown_done_ && total == shown_total_) {
    pending_ = false;
    return;
  }
  const uint64_t now = clock_();
  if (shown_any_ && now - shown_at_ < PROGRESS_INTERVAL_MS) {
    pending_ = true;
    pending_done_ = done;
    pending_total_ = total;
    return;
  }
  print_progress(done, total);
  shown_any_ = true;
  shown_at_ = now;
  shown_done_ = done;
  shown_total_ = total;
  pending_ = false;
}

void Console::finish() {
  if (!pending_) return;
  pending_ = false;
  print_progress(pending_done_, pending_total_);
  shown_at_ = clock_();
  shown_done_ = pending_done_;
  shown_total_ = pending_total_;
}

void Console::text(std::string_view cp437) {
  if (!out_) return;
  finish();
  if (terminal_) {
    platform::write_terminal(out_, cp437_to_utf16(cp437));
  } else {
    std::fwrite(cp437.data(), 1, cp437.size(), out_);
  }
}

}  // namespace qk
