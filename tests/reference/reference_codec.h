// Reference codec: a deliberately plain, step-by-step second build of the
// compressor and the expander, used only as a test oracle. The real codec is
// compared with it byte for byte, so this code favours being obviously right
// over being fast: 16-bit bit buffers, byte-at-a-time reads from memory,
// linear scans in the Huffman model, and the search trees exactly as the
// format's writer keeps them.
//
// Each call owns all of its state (zeroed at the start, as the program's
// process-wide state is), so calls are independent and may run in parallel.
//
// The expander trusts the size field of its input, as the program does: a
// damaged header may ask for up to 4 GiB of output. Callers feeding it
// arbitrary bytes bound that field first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qkref {

struct RefResult {
  std::vector<uint8_t> file;   // bytes written to the output file
  std::string console;         // bytes printed to standard output after the banner
  int status = 0;              // exit status: 0, 1 (input already compressed) or 255 (fatal error)
  bool read_past_end = false;  // expander: a consumed bit lay beyond the end of the input (read as 0)
  bool overran_size = false;   // expander: the last match took the output beyond the stored size
};

// Compresses `input` as the program's mode e does: header, coded stream,
// progress lines and the three-line report in `console`.
RefResult ref_compress(const std::vector<uint8_t>& input);

// Expands `compressed` as the program's mode d does, progress lines included.
RefResult ref_expand(const std::vector<uint8_t>& compressed);

}  // namespace qkref
