// The tile interpolation of one row step by step, the form the fused interpolateClaheRow is
// checked against: look-ups into rows of left and right table values, then the three blends
// with the scalar row blends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "finish/clahe_kernels.h"

namespace duolux::test {

// Looks up `count` pixels in the tables of one tile row (gridCols consecutive tables of 256):
// each pixel in the table of the tile column left of it into `left` and right of it into
// `right`, both tile column 0 before the first tile centre and both the last tile column after
// the last centre. Reads src[x] before writing left[x] and right[x], so `right` may be `src`.
inline void lookUpTilePair(const uint8_t* src, const uint8_t* tileRowLUTs, int tileWidth,
                           int gridCols, int count, uint8_t* left, uint8_t* right) {
    auto lookUp = [&](int from, int to, int leftTile, int rightTile) {
        const uint8_t* l = tileRowLUTs + static_cast<size_t>(leftTile) * kHistogramBins;
        const uint8_t* r = tileRowLUTs + static_cast<size_t>(rightTile) * kHistogramBins;
        to = std::min(to, count);
        for (int x = from; x < to; ++x) {
            const uint8_t v = src[x];
            left[x] = l[v];
            right[x] = r[v];
        }
    };
    const int firstCentre = tileWidth / 2;
    lookUp(0, firstCentre, 0, 0);
    for (int j = 1; j < gridCols; ++j) {
        const int from = firstCentre + (j - 1) * tileWidth;
        lookUp(from, from + tileWidth, j - 1, j);
    }
    lookUp(firstCentre + (gridCols - 1) * tileWidth, count, gridCols - 1, gridCols - 1);
}

// The upper tile row into `scratchA`, the lower into `scratchB` (with `dst` as the scratch of
// the lower right-hand values), then the vertical blend into `dst`.
inline void interpolateClaheRowStaged(const uint8_t* src, const uint8_t* upperLUTs,
                                      const uint8_t* lowerLUTs, const uint8_t* colWeights,
                                      uint8_t rowWeight, int tileWidth, int gridCols, int count,
                                      uint8_t* scratchA, uint8_t* scratchB, uint8_t* dst) {
    lookUpTilePair(src, upperLUTs, tileWidth, gridCols, count, scratchA, scratchB);
    blendRowsScalar(scratchA, scratchB, colWeights, 0, count, scratchA);
    lookUpTilePair(src, lowerLUTs, tileWidth, gridCols, count, scratchB, dst);
    blendRowsScalar(scratchB, dst, colWeights, 0, count, scratchB);
    blendRowsUniformScalar(scratchA, scratchB, rowWeight, 0, count, dst);
}

}  // namespace duolux::test
