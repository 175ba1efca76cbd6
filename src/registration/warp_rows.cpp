#include "registration/warp_rows.h"

#include "registration/warp_row_groups.h"
#include "registration/warp_row_mapper.h"

namespace duolux {

namespace {

// 8-bit fraction of a position already known to lie in (-1, limit): negative positions
// truncate to column 0 and take the fraction 0. The product with 256 is exact.
inline unsigned fraction256(float v) {
    return v < 0.0f ? 0u : static_cast<uint32_t>(v * 256.0f) & 255u;
}

}  // namespace

void warpLumaRowScalar(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                       const float h[9], int from, int width, int y, uint8_t* out) {
    if (srcCols < 2 || srcRows < 2) {
        for (int x = from; x < width; ++x) out[x] = 0;
        return;
    }
    const RowMapper mapper(h, y);
    // Truncation toward zero lands in 0 ... n - 2 exactly for positions in (-1, n - 1); the
    // comparisons also reject NaN before any conversion to an integer.
    const float limitX = static_cast<float>(srcCols - 1);
    const float limitY = static_cast<float>(srcRows - 1);
    for (int x = from; x < width; ++x) {
        float X, Y;
        mapper.map(x, X, Y);
        if (!(X > -1.0f && X < limitX && Y > -1.0f && Y < limitY)) {
            out[x] = 0;
            continue;
        }
        const int ix = static_cast<int>(X);
        const int iy = static_cast<int>(Y);
        const unsigned fx = fraction256(X);
        const unsigned fy = fraction256(Y);
        const unsigned w00 = ((255u - fx) * (255u - fy)) >> 8;
        const unsigned w10 = (fx * (255u - fy)) >> 8;
        const unsigned w01 = ((255u - fx) * fy) >> 8;
        const unsigned w11 = (fx * fy) >> 8;
        const uint8_t* p = src + static_cast<size_t>(iy) * srcStride + static_cast<size_t>(ix);
        const uint8_t* q = p + srcStride;
        const unsigned sum = p[0] * w00 + p[1] * w10 + q[0] * w01 + q[1] * w11;
        out[x] = static_cast<uint8_t>(sum >> 8);
    }
}

void warpChromaRowScalar(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                         const float h[9], int from, int width, int y, uint8_t* out) {
    // Without a pair to copy every position is outside; the test below alone would let
    // positions in (-1, 0) through to pair 0.
    if (srcCols < 1 || srcRows < 1) {
        for (int x = from; x < width; ++x) out[2 * x] = out[2 * x + 1] = 0;
        return;
    }
    const RowMapper mapper(h, y);
    const float limitX = static_cast<float>(srcCols);
    const float limitY = static_cast<float>(srcRows);
    for (int x = from; x < width; ++x) {
        float X, Y;
        mapper.map(x, X, Y);
        const float sx = X + 0.5f;
        const float sy = Y + 0.5f;
        uint8_t* pair = out + 2 * static_cast<size_t>(x);
        if (!(sx > -1.0f && sx < limitX && sy > -1.0f && sy < limitY)) {
            pair[0] = 0;
            pair[1] = 0;
            continue;
        }
        const uint8_t* s = src + static_cast<size_t>(static_cast<int>(sy)) * srcStride +
                           2 * static_cast<size_t>(static_cast<int>(sx));
        pair[0] = s[0];
        pair[1] = s[1];
    }
}

void warpLumaRow(const uint8_t* src, int srcCols, int srcRows, size_t srcStride, const float h[9],
                 int from, int width, int y, uint8_t* out) {
    int x = from;
    if (srcCols >= 2 && srcRows >= 2)
        x = warpLumaGroups(src, srcCols, srcRows, srcStride, RowMapper(h, y), from, width, out);
    warpLumaRowScalar(src, srcCols, srcRows, srcStride, h, x, width, y, out);
}

void warpChromaRow(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                   const float h[9], int from, int width, int y, uint8_t* out) {
    int x = from;
    // Outside lanes read pair (0, 0), so the groups need a source with at least one pair.
    if (srcCols >= 1 && srcRows >= 1)
        x = warpChromaGroups(src, srcCols, srcRows, srcStride, RowMapper(h, y), from, width, out);
    warpChromaRowScalar(src, srcCols, srcRows, srcStride, h, x, width, y, out);
}

}  // namespace duolux
