// Row kernels of the pyramid-down steps: the 5 x 5 binomial filter with 2:1 decimation.
#pragma once

#include <cstdint>

namespace duolux {

// One output row of the pyramid-down of a one-channel plane, from its five input rows (top to
// bottom) of `width` bytes: the vertical pass (pyrDownColumnsScalar) and the decimating
// horizontal pass (decimateRowScalar), the interior outputs computed from the rows directly.
// `sums` is scratch of `width` entries, where the plain forms finish from the column sums they
// need.
void pyrDownRow(const uint8_t* const rows[5], int width, uint16_t* sums, uint8_t* out);
// The same for rows of `widthPairs` (V, U) pairs: the vertical pass over 2 widthPairs bytes,
// then decimateRowVUScalar; `sums` holds 2 widthPairs entries.
void pyrDownRowVU(const uint8_t* const rows[5], int widthPairs, uint16_t* sums, uint8_t* out);

// The plain forms of the two passes, which the rows above reproduce.
// Vertical pass of the [1 4 6 4 1] filter over columns [from, to) of five rows (top to bottom):
// sums[x] = r0 + 4 r1 + 6 r2 + 4 r3 + r4, at most 4080, exact in 16 bits.
void pyrDownColumnsScalar(const uint8_t* const rows[5], int from, int to, uint16_t* sums);

// Horizontal pass with 2:1 decimation of `width` vertical sums into (width + 1) / 2 bytes:
// out[c] = (s[2c-2] + 4 s[2c-1] + 6 s[2c] + 4 s[2c+1] + s[2c+2]) >> 8, mirrored at both ends
// without repeating the edge. The shift truncates (no +128): every coarser level depends on
// that bias, so it must not be "fixed". Written out, the edges are
//   c = 0:                 (6 s0 + 8 s1 + 2 s2) >> 8
//   last c, width odd:     (2 s[W-3] + 8 s[W-2] + 6 s[W-1]) >> 8
//   last c, width even:    (s[W-4] + 4 s[W-3] + 7 s[W-2] + 4 s[W-1]) >> 8
// Rows of 1 or 2 sums take the same mirrored taps (index -1 reads 1, a single entry reads 0).
void decimateRowScalar(const uint16_t* sums, int width, uint8_t* out);

// The same over `widthPairs` interleaved (V, U) sums: the taps step over whole pairs, mirrored on
// pair indices; (widthPairs + 1) / 2 pairs are written as V then U.
void decimateRowVUScalar(const uint16_t* sums, int widthPairs, uint8_t* out);

}  // namespace duolux
