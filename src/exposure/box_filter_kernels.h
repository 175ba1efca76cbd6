// Row kernels of the box mean: running sums along rows, window sums as differences of running
// sums, and the fixed-point normalisation of window sums to 8-bit means. 32-bit values are
// unsigned and wrap; every window sum is a difference of such values and therefore exact.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duolux {

// Running sum p of `row` (p += row[x]), added to the running sums of the rows above:
// accOut[x] = accIn[x] + p. accIn and accOut may be the same buffer.
void accumulatePrefixRow(const uint8_t* row, int n, const uint32_t* accIn, uint32_t* accOut);

// Horizontal window sums of radius r from the running sums I of a row, with indices outside
// the row reflected about the edge pixel without repeating it (-1 reads 1, n reads n - 2):
//   x <= r:          I[x + r] + I[r - x] - I[0]
//   r < x < n - r:   I[x + r] - I[x - r - 1]
//   x >= n - r:      I[n - 1] - I[x - r - 1] + I[n - 2] - I[2n - 3 - x - r]
// A radius above (n - 1) / 2 would reflect past the far edge; it is reduced to that bound so
// that nothing outside the row is read (callers size their windows with boxWindowExtent).
void windowSumRow(const uint32_t* I, int n, int r, uint32_t* out);
void windowSumRowScalar(const uint32_t* I, int n, int r, uint32_t* out);
// The same window sums for the columns from ... to - 1 of the row only (I and out indexed as
// the whole row). Only I[from - r - 1] ... I[to + r - 1] within the row are read, with I[0]
// from the left-edge formula and I[n - 2] ... I[n - 1] from the right-edge one. Since each sum
// is a difference with as many added terms as subtracted ones away from the left edge, the
// running sums may also start anywhere left of from - r - 1 (any constant offset cancels).
void windowSumColumns(const uint32_t* I, int n, int r, int from, int to, uint32_t* out);
void windowSumColumnsScalar(const uint32_t* I, int n, int r, int from, int to, uint32_t* out);

// out[x] = a[x] + b[x] and out[x] = a[x] - b[x], wrapping; out may alias either input.
void addRows(const uint32_t* a, const uint32_t* b, int n, uint32_t* out);
void subtractRows(const uint32_t* a, const uint32_t* b, int n, uint32_t* out);

// Window sums to 8-bit means with a Q15 factor `scale` after a pre-shift `shift`. The first
// 8*floor(n/8) columns (the vectorised body) shift with rounding and multiply the low 16 bits
// of the shifted sum as a signed value, rounding the Q15 product; the remaining columns shift
// truncating. Both forms are the definition and are kept in their column ranges; for window
// sums of 8-bit data over odd windows they differ only by the rounding of the pre-shift.
void normalizeRow(const uint32_t* V, int n, int16_t scale, int shift, uint8_t* out);
// The two formulas over columns from ... to - 1, as plain loops.
void normalizeRowRoundingScalar(const uint32_t* V, int from, int to, int16_t scale, int shift,
                                uint8_t* out);
void normalizeRowTruncatingScalar(const uint32_t* V, int from, int to, int16_t scale, int shift,
                                  uint8_t* out);

// Vertical window sum of radius b for output row r of an N-row image, from the cumulative
// horizontal window sums H (row y at H + (y & ringMask) * rowStride; ~0u for a full buffer),
// with the same reflection as windowSumRow. S receives n values. The radius is bounded by
// (N - 1) / 2 like the horizontal one.
void verticalWindowSum(const uint32_t* H, size_t rowStride, unsigned ringMask, int N, int r,
                       int b, int n, uint32_t* S);

// Extent of the window actually summed along an image side of n pixels for a requested
// kernel size: at least 1, and an odd window of at most n pixels when the requested radius
// kernel / 2 would reflect past the far edge. Windows that fit are kept as requested.
int boxWindowExtent(int kernel, int n);

// Fixed-point normalisation of a kernelWidth x kernelHeight window. A window of one pixel
// needs no scaling (its Q15 factor, 32768, does not fit 16 bits) and is copied instead.
struct BoxNormalization {
    int shift = 0;
    int16_t scale = 0;
    bool identity = false;
};
// i is the smallest integer >= 1 with 2^i > area (`strictPower`, the row operations) or
// 2^i >= area (the whole-image filter); shift = max(0, i - 7); scale = (int)(0.5 + 2^shift /
// area * 32768) in single precision.
BoxNormalization boxNormalization(int kernelWidth, int kernelHeight, bool strictPower);

// normalizeRow with the given normalisation, or a saturating copy for a one-pixel window.
void normalizeWindowRow(const uint32_t* V, int n, const BoxNormalization& norm,
                        uint8_t* out);

// verticalWindowSum followed by normalizeWindowRow: the same bytes. Where the window lies
// inside the image, its sums (a difference of two rows) are normalised as they are formed and
// S is left alone; the rows near the top and bottom and a one-pixel window go through S.
void verticalWindowMeanRow(const uint32_t* H, size_t rowStride, unsigned ringMask, int N, int r,
                           int b, int n, const BoxNormalization& norm, uint32_t* S,
                           uint8_t* out);

// Rows of the running-sum ring: the smallest power of two from 32 on above kernelHeight + 32,
// enough for the rows the blur's second half still reads (its 8 rows in flight and the window
// above them) plus the rows its first half may run ahead: the second half's look-ahead of
// kernelHeight / 2 and a band, and two bands of 4 rows of its own in flight.
int boxRingRows(int kernelHeight);

// Column sums of a vertical window, moved down a row: sums[x] += add[x] - sub[x] (wrapping),
// or sums[x] += add[x] without `sub`.
void slideColumnSums(const uint8_t* add, const uint8_t* sub, int n, uint32_t* sums);
void slideColumnSumsScalar(const uint8_t* add, const uint8_t* sub, int n, uint32_t* sums);

// Running sums of n 32-bit values: out[x] = v[0] + ... + v[x], wrapping.
void prefixSumRow(const uint32_t* v, int n, uint32_t* out);
void prefixSumRowScalar(const uint32_t* v, int n, uint32_t* out);

// normalizeWindowRow over the columns from ... to - 1 of an n-column row only, whose window
// sums are hi[i] - lo[i] (wrapping), or hi[i] without `lo`, for column from + i; out[i]
// receives column from + i. Each column takes the formula of its place in the whole row.
// Nothing is written unless 0 <= from < to <= n.
void normalizeWindowSpan(const uint32_t* hi, const uint32_t* lo, int n, int from, int to,
                         const BoxNormalization& norm, uint8_t* out);

}  // namespace duolux
