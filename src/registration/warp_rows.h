// Row kernels of the perspective warp: one output row per call, every column written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duolux {

// Fills luma pixels `from` ... `width` - 1 of output row `y` (`out` points at column 0; the
// columns before `from` are not touched). Output (x, y) samples the source at
// X = (h0 x + h1 y + h2) / D, Y = (h3 x + h4 y + h5) / D with D = h6 x + h7 y + h8, bilinearly
// in 8-bit fixed point: fractions f = floor(256 * frac), weights from the complements 255 - f,
// products >> 8 and no rounding term, so an exactly hit pixel p comes out as p * 254 / 256.
// Positions whose 2 x 2 neighbourhood is not wholly in the source (the last row and column
// included) and positions that are not finite (D = 0) give 0.
void warpLumaRow(const uint8_t* src, int srcCols, int srcRows, size_t srcStride, const float h[9],
                 int from, int width, int y, uint8_t* out);

// Fills V/U pairs `from` ... `width` - 1 of output row `y` by nearest neighbour (the position + 0.5, truncated);
// `srcCols` and `width` count pairs, `srcStride` is in bytes. Positions outside give (0, 0).
void warpChromaRow(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                   const float h[9], int from, int width, int y, uint8_t* out);

// The one-pixel-at-a-time forms. The row kernels above compute groups of sixteen or eight
// columns in vector lanes and finish with these; every column comes out the same either way,
// wherever the range starts.
void warpLumaRowScalar(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                       const float h[9], int from, int width, int y, uint8_t* out);
void warpChromaRowScalar(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                         const float h[9], int from, int width, int y, uint8_t* out);

}  // namespace duolux
