// Row kernels of the Laplacian sharpening: 3 x 3 Laplacian, separable 5-tap Gaussian in Q15,
// subtraction from the luma. Borders reflect without repeating the edge pixel.
#pragma once

#include <cstdint>

namespace duolux {

constexpr int kSharpenTaps = 5;

// L[x] = up[x] + down[x] + c[x - 1] + c[x + 1] - 4 c[x] in 16 bits, columns reflected (column 0
// uses 2 c[1], the last 2 c[n - 2]).
void laplacian3x3Row(const uint8_t* up, const uint8_t* centre,
                     const uint8_t* down, int count, int16_t* out);
// The per-column form over columns from ... to - 1 of a row of `count`.
void laplacian3x3RowScalar(const uint8_t* up, const uint8_t* centre,
                           const uint8_t* down, int from, int to, int count, int16_t* out);

// Columns below 4 * floor((count - 1) / 4) of the vertical pass are rounded and saturated; the
// rest round down. The split follows the blocks of 4 the pass was first vectorised in.
int gaussianVerticalRoundedEnd(int count);

// g[x] = sum k[i] * rows[i][x] over the five Laplacian rows r - 2 ... r + 2, scaled by 2^-15:
// (sum + 2^14) >> 15 saturated below gaussianVerticalRoundedEnd(count), sum >> 15 above, for
// sums within 32 bits. The vector body takes symmetric taps (k0 = k4, k1 = k3, as every
// Gaussian's) and values within +-16383 (a Laplacian of 8-bit pixels lies within +-1020);
// other taps take the scalar form.
void gaussianVerticalRow(const int16_t* const rows[kSharpenTaps], const int16_t* taps, int count,
                         int16_t* out);
// The per-column form over columns from ... to - 1 of a row of `count`.
void gaussianVerticalRowScalar(const int16_t* const rows[kSharpenTaps], const int16_t* taps,
                               int from, int to, int count, int16_t* out);

// End of the rounded columns of the horizontal pass: blocks of 4 from column 2 on for as long as
// a block's start c satisfies c + 4 < count - 2; returns 2 when there is none.
int gaussianHorizontalBlockEnd(int count);

// b[x] = sum k[i] * g[x - 2 + i], columns reflected, scaled by 2^-15: columns 2 ... blockEnd - 1
// rounded and saturated, every other column rounded down. Both modes are the definition. Over
// columns from ... to - 1 of a row of `count`.
void gaussianHorizontalRowScalar(const int16_t* g, const int16_t* taps, int from, int to,
                                 int count, int16_t* out);

// dst[x] = clamp(src[x] - detail[x], 0, 255) over columns from ... to - 1. `dst` may be `src`.
void subtractDetailRowScalar(const uint8_t* src, const int16_t* detail, int from, int to,
                             uint8_t* dst);

// The horizontal pass of `g` subtracted from `src` (gaussianHorizontalRowScalar, then
// subtractDetailRowScalar) in one pass, without the row of the smoothed detail: dst[x] =
// clamp(src[x] - b[x], 0, 255). `dst` may be `src`. The vector body takes taps and values as
// for the vertical pass (its output from a Laplacian of 8-bit pixels lies within +-5 * 1020
// whatever the taps).
void gaussianHorizontalSubtractRow(const int16_t* g, const int16_t* taps, const uint8_t* src,
                                   int count, uint8_t* dst);
// The per-column form over columns from ... to - 1 of a row of `count`.
void gaussianHorizontalSubtractRowScalar(const int16_t* g, const int16_t* taps,
                                         const uint8_t* src, int from, int to, int count,
                                         uint8_t* dst);

}  // namespace duolux
