/*
 * Drives the console writer with a fake clock and an in-memory file, then compares the exact bytes
 * that reach the file. On a terminal, progress lines are thinned out by time, so those tests set
 * the clock before each call; off a terminal each line appears. The other tests cover the order of
 * a held line and later text, and the conversion of CP437 bytes to UTF-8.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qk::test {
namespace {

// One call on the console at a given time of the fake clock.
struct Event {
  uint64_t at_ms;
  uint64_t done;  // 0: finish() instead of a progress line
};

std::string run_events(bool terminal, const std::vector<Event>& events, uint64_t total) {
  MemoryOut out;
  uint64_t now = 0;
  {
    // The clock reads now by reference, so now must be set before the call it applies to. The
    // inner scope ends the console before the text is read, since a line still held back comes out
    // at that point.
    Console console(out.file(), terminal, [&now] { return now; });
    for (const Event& e : events) {
      now = e.at_ms;
      if (e.done == 0)
        console.finish();
      else
        console.progress(e.done, total);
    }
  }
  return out.text();
}

// The cases pin the interval at 100 ms: after a line shown at 0, one at 99 is held, and one at 100
// shows in its place. Once finish() has shown a line at 50, one at 120 is only 70 ms later and
// waits, while one at 150 shows.
TEST(Console, ProgressLinesOnATerminalAreThrottled) {
  const struct {
    const char* name;
    bool terminal;
    std::vector<Event> events;
    std::string expected;
  } kCases[] = {
      {"not a terminal: every line, whatever the time",
       false, {{0, 1}, {1, 1025}, {2, 2049}, {3, 2049}},
       "1 / 3000\r1025 / 3000\r2049 / 3000\r2049 / 3000\r"},
      {"lines spaced widely enough all show",
       true, {{0, 1}, {100, 1025}, {250, 2049}},
       "1 / 3000\r1025 / 3000\r2049 / 3000\r"},
      {"lines within the interval are replaced by the latest",
       true, {{0, 1}, {40, 1025}, {99, 2049}, {100, 3000}},
       "1 / 3000\r3000 / 3000\r"},
      {"the line held back shows when the console ends",
       true, {{0, 1}, {10, 1025}, {20, 2049}},
       "1 / 3000\r2049 / 3000\r"},
      {"finish shows the held line once",
       true, {{0, 1}, {10, 1025}, {11, 0}, {12, 0}},
       "1 / 3000\r1025 / 3000\r"},
      {"the interval counts from the line shown by finish",
       true, {{0, 1}, {10, 1025}, {50, 0}, {120, 2049}, {150, 3000}},
       "1 / 3000\r1025 / 3000\r3000 / 3000\r"},
      {"the last line repeated is not shown again",
       true, {{0, 1}, {500, 3000}, {501, 3000}},
       "1 / 3000\r3000 / 3000\r"},
      {"a repeat of the shown line drops nothing that is newer",
       true, {{0, 3000}, {10, 3000}},
       "3000 / 3000\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_events(c.terminal, c.events, 3000), c.expected);
  }
}

// The larger counts exceed 32 bits and the signed 64-bit range, so a narrower or signed conversion
// would print other digits.
TEST(Console, ProgressLinesShowBothCountsInDecimal) {
  const struct {
    uint64_t done, total;
    const char* expected;
  } kCases[] = {
      {0, 0, "0 / 0\r"},
      {9, 10, "9 / 10\r"},
      {1024, 1000000, "1024 / 1000000\r"},
      {4294967295u, 4294967296u, "4294967295 / 4294967296\r"},
      {10000000000000000000u, UINT64_MAX, "10000000000000000000 / 18446744073709551615\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    MemoryOut out;
    {
      Console console(out.file(), false, [] { return uint64_t(0); });
      console.progress(c.done, c.total);
    }
    EXPECT_EQ(out.text(), c.expected);
  }
}

TEST(Console, HeldLineComesBeforeLaterText) {
  MemoryOut out;
  uint64_t now = 0;
  Console console(out.file(), true, [&now] { return now; });
  console.progress(1, 3000);
  now = 5;
  console.progress(2049, 3000);
  console.text("\nUnable to write\n");
  // Read while the console still exists, so the held line must have been written by text() and not
  // by the console's end.
  EXPECT_EQ(out.text(), "1 / 3000\r2049 / 3000\r\nUnable to write\n");
}

TEST(Console, TextIsConvertedOnlyOnATerminal) {
  const std::string cp437 = "\xDA\xC4\xBF\xB3\xC0\xD9 compress\x82 ok\n";
  const struct {
    bool terminal;
    std::string expected;
  } kCases[] = {
      {false, cp437},
      {true, "\u250C\u2500\u2510\u2502\u2514\u2518 compress\u00E9 ok\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.terminal ? "terminal" : "file");
    MemoryOut out;
    {
      Console console(out.file(), c.terminal, [] { return uint64_t(0); });
      console.text(cp437);
    }
    EXPECT_EQ(out.text(), c.expected);
  }
}

TEST(Console, EveryUpperHalfByteBecomesOneUtf8Character) {
  // An int counter, because an 8-bit one would wrap after 0xFF and never end the loop.
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const std::string s = cp437_to_utf8(std::string(1, char(b)));
    ASSERT_GE(s.size(), 2u);
    ASSERT_LE(s.size(), 3u);
    const auto lead = static_cast<unsigned char>(s[0]);
    // The lead byte announces the length: 110xxxxx means two bytes, 1110xxxx three. Any other lead
    // gives 0, which cannot equal the size.
    EXPECT_EQ(lead >> 5 == 0x6 ? 2u : lead >> 4 == 0xE ? 3u : 0u, s.size());
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(s[i]) >> 6, 2);
    // A two-byte form must not be an overlong ASCII.
    if (s.size() == 2) {
      // Leads 0xC0 and 0xC1 could only encode values below 0x80; 0xC2 0x80 is U+0080, the first to
      // need two bytes.
      EXPECT_GE(lead, 0xC2);
    }
  }
  // The visible text is 16 bytes long; the 17th is the literal's terminating zero, so a zero byte
  // must pass through unchanged too.
  EXPECT_EQ(cp437_to_utf8(std::string("plain ASCII\r\n\t\x01\x7F", 17)),
            std::string("plain ASCII\r\n\t\x01\x7F", 17));
}

}  // namespace
}  // namespace qk::test
