#include <cstdio>
#include <string>
#include <vector>

#include "front_end/front_end.h"
#include "platform/file_names.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  // Progress lines overwrite each other on a terminal; they must show at once.
  qk::platform::set_console_buffering(stdout);
  const std::vector<std::string> args = qk::platform::program_arguments(argc, argv);
  std::vector<const char*> names;
  for (const std::string& a : args) names.push_back(a.c_str());
  names.push_back(nullptr);
  const int status = qk::run_qk(int(args.size()), names.data(), stdout);
  std::fflush(stdout);
  return status;
}
