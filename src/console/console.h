// Where qk's console text goes: the banner, progress lines, the report and
// the messages.
//
// The text itself is code page 437 (the banner box, the é of one message).
// A file or a pipe receives exactly those bytes, so scripts see the same
// output on every machine.  A terminal today expects UTF-8 (a Windows
// console: UTF-16), so there the same text is converted, and the progress
// lines, which the coders offer every 1024 bytes, are thinned out: a
// terminal write costs more than coding 1024 bytes.  The line still pending
// when the operation ends (or fails) is shown then, so the last progress
// line on a terminal is the same one a file would end with.  Whether the
// console is a terminal, and how text reaches one, is the platform's
// (platform/terminal.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace qk {

// `cp437` with every byte from 0x80 up replaced by its UTF-8 character;
// bytes below 0x80 are kept as they are.
std::string cp437_to_utf8(std::string_view cp437);
// `cp437` as the characters it stands for.
std::u16string cp437_to_utf16(std::string_view cp437);

class Console {
 public:
  // Milliseconds from any fixed start; must never go back.
  using Clock = std::function<uint64_t()>;
  // Shortest time between two progress lines on a terminal.
  static constexpr uint64_t PROGRESS_INTERVAL_MS = 100;

  // A console on `out` (null: say nothing) that finds out itself whether
  // `out` is a terminal and reads the steady clock.
  explicit Console(std::FILE* out);
  // For tests: the terminal decision and the clock are given.
  Console(std::FILE* out, bool terminal, Clock clock);
  // An operation that fails unwinds through here: its last line still shows,
  // before the caller prints the message.
  ~Console() { finish(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // "done / total\r": overwrites the previous progress line.  On a terminal
  // a line that comes sooner than PROGRESS_INTERVAL_MS after the last one
  // shown is held back until a later line, or finish(), replaces it.
  void progress(uint64_t done, uint64_t total) {
    if (!out_) return;
    if (!terminal_) {
      print_progress(done, total);
      return;
    }
    throttled_progress(done, total);
  }

  // Shows the progress line held back, if any.  Called before any other
  // text, so that the report or a message follows the last line.
  void finish();

  // Console text in code page 437, converted on a terminal.
  void text(std::string_view cp437);

  bool terminal() const { return terminal_; }
  std::FILE* file() const { return out_; }

 private:
  void print_progress(uint64_t done, uint64_t total);
  void throttled_progress(uint64_t done, uint64_t total);

  std::FILE* out_;  // null: say nothing
  bool terminal_;
  Clock clock_;
  bool shown_any_ = false;
  uint64_t shown_at_ = 0;  // clock reading when the last line was shown
  uint64_t shown_done_ = 0, shown_total_ = 0;
  bool pending_ = false;
  uint64_t pending_done_ = 0, pending_total_ = 0;
};

}  // namespace qk
