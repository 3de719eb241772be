#include <cstdio>

#include "console/console.h"
#include "front_end/front_end.h"

int main(int argc, char** argv) {
  // Progress lines overwrite each other on a terminal; they must show at once.
  if (qk::is_terminal(stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int status = qk::run_qk(argc, argv, stdout);
  std::fflush(stdout);
  return status;
}
