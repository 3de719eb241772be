// Inputs for the micro-benchmarks, and in-memory runs of the codec.
//
// The inputs are a few corpus files chosen for how differently they load the
// coder (text; a spreadsheet whose trees grow deep; a fax image of long
// runs) and random bytes, which load the Huffman model most.  Without the
// corpus, generated text stands in for the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qk::bench {

using Bytes = std::vector<uint8_t>;

struct Input {
  std::string name;
  Bytes data;
};

const std::vector<Input>& inputs();

Bytes random_bytes(std::size_t n, uint32_t seed);

// Whole operations through stdio streams over memory; throw CodecError.
Bytes compress_in_memory(const Bytes& data);
Bytes expand_in_memory(const Bytes& packed);

// The Huffman symbols (0..313) that the compressor codes for the input, in
// order; found once per input.
const std::vector<uint16_t>& symbols_of(const Input& input);

// Each benchmark file registers its cases, one per input where that matters.
void register_bit_stream();
void register_huffman();
void register_search_tree();
void register_codec();

}  // namespace qk::bench
