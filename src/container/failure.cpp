/*
 * Maps each Failure to its console text, which CodecError also passes to runtime_error, and to the
 * program's exit status.
 */
#include "container/failure.h"

namespace qk {

const char* failure_message(Failure f) {
  switch (f) {
    case Failure::read: return "Unable to read";
    case Failure::write: return "Unable to write";
    // The é is byte 0x82: the console text is code page 437.
    case Failure::already_compressed: return "Ce fichier est deja compress\x82 par QAV.";
    case Failure::too_large: return "Input too large: 4 GiB or more";
    case Failure::size_changed: return "Input changed size while being compressed";
    case Failure::truncated: return "Compressed file is truncated";
    case Failure::damaged: return "Compressed file is damaged";
    case Failure::same_file: return "Input and output are the same file";
  }
  // Reached only by a value outside the enumerators, since each has its case above; a new
  // enumerator needs one too.
  return "Unknown failure";
}

int failure_status(Failure f) { return f == Failure::already_compressed ? 1 : 255; }

}  // namespace qk
