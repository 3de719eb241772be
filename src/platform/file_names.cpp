#include "platform/file_names.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace qk::platform {

#ifdef _WIN32

std::wstring widen(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  w.resize(std::size_t(n - 1));  // the terminating NUL
  return w;
}

std::string narrow(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
  s.resize(std::size_t(n - 1));
  return s;
}

std::FILE* open_file(const char* name, const char* mode) {
  // An empty name names no file; widen() also returns empty for a name that
  // is not UTF-8 at all, which must not open anything either.
  const std::wstring wide = widen(name);
  if (wide.empty()) return nullptr;
  return _wfopen(wide.c_str(), widen(mode).c_str());
}

std::string file_name(const std::filesystem::path& p) { return narrow(p.c_str()); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // The wide command line and argv are parsed by the same rules; should they
  // disagree, argv is what the C runtime handed over.
  if (!wide || count != argc) {
    if (wide) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

#else

std::FILE* open_file(const char* name, const char* mode) { return std::fopen(name, mode); }

std::string file_name(const std::filesystem::path& p) { return p.native(); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

#endif

}  // namespace qk::platform
