/*
 * Joins opening with the platform's directory and identity queries.
 */
#include "platform/files.h"

#include "platform/file_identity.h"
#include "platform/file_names.h"

namespace qk {

std::FILE* open_input(const char* name) {
  std::FILE* in = platform::open_file(name, "rb");
  if (!in) return nullptr;
  if (platform::is_directory(in)) {
    std::fclose(in);
    return nullptr;
  }
  return in;
}

bool same_file(std::FILE* in, const char* output_name) {
  const auto a = platform::identity_of(in);
  const auto b = platform::identity_of(output_name);
  // An output that does not exist yet has no identity and so counts as a different file.
  return a && b && *a == *b;
}

}  // namespace qk
