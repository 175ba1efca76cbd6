// Per-pixel kernels of the exposure equalisation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duolux {

// dst[x] = table[src[x]] for n pixels; src and dst may be the same row.
void applyTableRow(const uint8_t* src, int n, const uint8_t* table, uint8_t* dst);

// The sum of n pixels, exact.
uint64_t pixelSumRow(const uint8_t* row, int n);
uint64_t pixelSumRowScalar(const uint8_t* row, int n);

// Applies the gains of `blocks` 2x2 blocks of a row pair: for block j, with F = flashMean[j]
// and A = ambientMean[j], the gains (g0, g1) = gainTable[F * gainRowStride + 2 * A + 0/1]
// scale the four flash pixels to min(255, (f * g0) >> 8) and the four ambient pixels to
// min(255, (a * g1) >> 8), truncating. Each row pointer pair is (row 2r, row 2r + 1); sources
// and destinations may be the same rows.
struct BlockRows {
    const uint8_t* ambientSrc[2];
    const uint8_t* flashSrc[2];
    uint8_t* ambientDst[2];
    uint8_t* flashDst[2];
};
void equalizeBlockRow(const BlockRows& rows, const uint8_t* ambientMean,
                      const uint8_t* flashMean, int blocks, const uint16_t* gainTable,
                      size_t gainRowStride);
// The plain per-block form over blocks from ... to - 1; the vectorised body (8 blocks at a
// time, the same integers) finishes with it.
void equalizeBlockRowScalar(const BlockRows& rows, const uint8_t* ambientMean,
                            const uint8_t* flashMean, int from, int to,
                            const uint16_t* gainTable, size_t gainRowStride);

}  // namespace duolux
