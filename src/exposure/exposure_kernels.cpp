#include "exposure/exposure_kernels.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

void applyTableRow(const uint8_t* src, int n, const uint8_t* table, uint8_t* dst) {
    int x = 0;
    // Eight pixels read as one word and written as one word (byte i = pixel i, whatever the
    // byte order): fewer loads and stores than one pixel at a time. Every word is read before
    // it is written, so dst may be src.
    for (; x + 8 <= n; x += 8) {
        uint8_t in[8], out[8];
        std::memcpy(in, src + x, 8);
        for (int i = 0; i < 8; ++i) out[i] = table[in[i]];
        std::memcpy(dst + x, out, 8);
    }
    for (; x < n; ++x) dst[x] = table[src[x]];
}

void equalizeBlockRowScalar(const BlockRows& rows, const uint8_t* ambientMean,
                            const uint8_t* flashMean, int from, int to,
                            const uint16_t* gainTable, size_t gainRowStride) {
    for (int j = from; j < to; ++j) {
        const uint16_t* gains = gainTable + flashMean[j] * gainRowStride + 2u * ambientMean[j];
        const uint32_t g0 = gains[0];
        const uint32_t g1 = gains[1];
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const int x = 2 * j + dx;
                const uint32_t f = rows.flashSrc[dy][x];
                const uint32_t a = rows.ambientSrc[dy][x];
                rows.flashDst[dy][x] = static_cast<uint8_t>(std::min(255u, (f * g0) >> 8));
                rows.ambientDst[dy][x] = static_cast<uint8_t>(std::min(255u, (a * g1) >> 8));
            }
        }
    }
}

#if CV_SIMD128
namespace {

// min(255, (p * g) >> 8) for 16 pixels: the high half of (p << 8) * g is (p * g) >> 8 exactly,
// and the saturating pack supplies the min.
inline void scale16(const uint8_t* src, const cv::v_uint16x8& gainLo,
                    const cv::v_uint16x8& gainHi, uint8_t* dst) {
    cv::v_uint16x8 lo, hi;
    cv::v_expand(cv::v_load(src), lo, hi);
    cv::v_store(dst, cv::v_pack(cv::v_mul_hi(lo << 8, gainLo), cv::v_mul_hi(hi << 8, gainHi)));
}

}  // namespace
#endif

void equalizeBlockRow(const BlockRows& rows, const uint8_t* ambientMean,
                      const uint8_t* flashMean, int blocks, const uint16_t* gainTable,
                      size_t gainRowStride) {
    int j = 0;
#if CV_SIMD128
    uint16_t flashGains[8], ambientGains[8];
    for (; j + 8 <= blocks; j += 8) {
        for (int i = 0; i < 8; ++i) {
            const uint16_t* gains =
                gainTable + flashMean[j + i] * gainRowStride + 2u * ambientMean[j + i];
            flashGains[i] = gains[0];
            ambientGains[i] = gains[1];
        }
        // Each block's gain covers its two columns.
        cv::v_uint16x8 g0Lo, g0Hi, g1Lo, g1Hi;
        const cv::v_uint16x8 g0 = cv::v_load(flashGains), g1 = cv::v_load(ambientGains);
        cv::v_zip(g0, g0, g0Lo, g0Hi);
        cv::v_zip(g1, g1, g1Lo, g1Hi);
        for (int dy = 0; dy < 2; ++dy) {
            scale16(rows.flashSrc[dy] + 2 * j, g0Lo, g0Hi, rows.flashDst[dy] + 2 * j);
            scale16(rows.ambientSrc[dy] + 2 * j, g1Lo, g1Hi, rows.ambientDst[dy] + 2 * j);
        }
    }
#endif
    equalizeBlockRowScalar(rows, ambientMean, flashMean, j, blocks, gainTable, gainRowStride);
}

}  // namespace duolux
