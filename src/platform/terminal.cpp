#include "platform/terminal.h"

#include <algorithm>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qk::platform {

// Console text lies below U+10000: two or three bytes for each character
// from U+0080 up.
std::string utf8_of(std::u16string_view text) {
  std::string s;
  s.reserve(text.size() * 3);
  for (const char16_t c : text) {
    const unsigned u = c;
    if (u < 0x80) {
      s += char(u);
      continue;
    }
    if (u < 0x800) {
      s += char(0xC0 | (u >> 6));
    } else {
      s += char(0xE0 | (u >> 12));
      s += char(0x80 | ((u >> 6) & 0x3F));
    }
    s += char(0x80 | (u & 0x3F));
  }
  return s;
}

namespace {

void write_utf8(std::FILE* f, std::u16string_view text) {
  const std::string s = utf8_of(text);
  std::fwrite(s.data(), 1, s.size(), f);
}

}  // namespace

#ifdef _WIN32

namespace {

HANDLE handle_of(std::FILE* f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

}  // namespace

bool is_terminal(std::FILE* f) {
  DWORD mode;
  return f && _fileno(f) >= 0 && GetConsoleMode(handle_of(f), &mode) != 0;
}

void write_terminal(std::FILE* f, std::u16string_view text) {
  // A terminal that is no console (a terminal program's pipe, or a test's
  // file) is given UTF-8, as on POSIX systems.
  if (!is_terminal(f)) {
    write_utf8(f, text);
    return;
  }
  std::wstring wide;
  wide.reserve(text.size() + 16);
  for (const char16_t c : text) {
    if (c == u'\n') wide += L'\r';
    wide += wchar_t(c);
  }
  // What the C runtime still holds goes first, so that the order stays.
  std::fflush(f);
  const HANDLE h = handle_of(f);
  for (std::size_t at = 0; at < wide.size();) {
    DWORD done = 0;
    const DWORD n = DWORD(std::min<std::size_t>(wide.size() - at, 8192));
    if (!WriteConsoleW(h, wide.data() + at, n, &done, nullptr) || done == 0) break;
    at += done;
  }
}

void set_console_buffering(std::FILE* f) {
  // The C runtime leaves a stream on NUL unbuffered, as if NUL were a
  // console: every progress line would be a system call of its own.
  if (is_terminal(f))
    std::setvbuf(f, nullptr, _IONBF, 0);
  else
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
}

#else

bool is_terminal(std::FILE* f) { return f && isatty(fileno(f)) == 1; }

void write_terminal(std::FILE* f, std::u16string_view text) { write_utf8(f, text); }

void set_console_buffering(std::FILE* f) {
  // Files and pipes are block-buffered already.
  if (is_terminal(f)) std::setvbuf(f, nullptr, _IONBF, 0);
}

#endif

}  // namespace qk::platform
