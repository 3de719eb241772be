/*
 * Checks at compile time that rows of the position tables built in the header keep their known
 * values, so a change that moves one of them stops the build.
 */
#include "entropy/position_code.h"


namespace qk {

namespace {
constexpr const PositionTables& T = POSITION_TABLES;
// Rows the tables must reproduce.
static_assert(T.pos_code[5] == 0x58 && T.pos_len[5] == 5);
static_assert(T.pos_code[15] == 0x9C && T.pos_len[15] == 6);
static_assert(T.pos_code[30] == 0xCC && T.pos_len[30] == 7);
static_assert(T.pos_code[63] == 0xFF && T.pos_len[63] == 8);
// 0x1F is the last of the 32 bytes that begin with the 3-bit code 0.
static_assert(T.pos_dec_code[0x1F] == 0 && T.pos_dec_len[0x1F] == 3);
static_assert(T.pos_dec_code[0x50] == 4 && T.pos_dec_len[0x50] == 5);
static_assert(T.pos_dec_code[0xEF] == 47 && T.pos_dec_len[0xEF] == 7);
static_assert(T.pos_dec_code[0xFF] == 63 && T.pos_dec_len[0xFF] == 8);
}  // namespace

}  // namespace qk
