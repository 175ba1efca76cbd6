#include "exposure/exposure_kernels.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

void applyTableRow(const uint8_t* src, int n, const uint8_t* table, uint8_t* dst) {
    int x = 0;
#if CV_NEON && defined(__aarch64__)
    // The table in sixteen registers, as four 64-byte quarters: the first lookup gives 0 for
    // an index past its quarter, and each further one takes only the lanes whose index, less
    // the quarter's start, falls inside its quarter (the others wrap past 63).
    uint8x16x4_t quarter[4];
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < 4; ++i) quarter[q].val[i] = vld1q_u8(table + 64 * q + 16 * i);
    const uint8x16_t step = vdupq_n_u8(64);
    for (; x + 16 <= n; x += 16) {
        uint8x16_t index = vld1q_u8(src + x);
        uint8x16_t out = vqtbl4q_u8(quarter[0], index);
        index = vsubq_u8(index, step);
        out = vqtbx4q_u8(out, quarter[1], index);
        index = vsubq_u8(index, step);
        out = vqtbx4q_u8(out, quarter[2], index);
        index = vsubq_u8(index, step);
        vst1q_u8(dst + x, vqtbx4q_u8(out, quarter[3], index));
    }
#endif
    // Eight pixels read, then looked up and written: byte loads need no shifts to take pixels
    // out of a word, and all eight are read before any is written, so dst may be src. On
    // x86-64 the loop is bound by its loads and stores, and the eight entries go out in one
    // word store (a quarter faster there); on ARMv7 the shifts would add instructions, and
    // the byte stores stay.
    for (; x + 8 <= n; x += 8) {
        const uint8_t* in = src + x;
        const uint8_t p0 = in[0], p1 = in[1], p2 = in[2], p3 = in[3];
        const uint8_t p4 = in[4], p5 = in[5], p6 = in[6], p7 = in[7];
        uint8_t* out = dst + x;
#if defined(__x86_64__)
        const uint64_t word =
            uint64_t(table[p0]) | uint64_t(table[p1]) << 8 | uint64_t(table[p2]) << 16 |
            uint64_t(table[p3]) << 24 | uint64_t(table[p4]) << 32 | uint64_t(table[p5]) << 40 |
            uint64_t(table[p6]) << 48 | uint64_t(table[p7]) << 56;
        std::memcpy(out, &word, sizeof(word));
#else
        out[0] = table[p0], out[1] = table[p1], out[2] = table[p2], out[3] = table[p3];
        out[4] = table[p4], out[5] = table[p5], out[6] = table[p6], out[7] = table[p7];
#endif
    }
    for (; x < n; ++x) dst[x] = table[src[x]];
}

uint64_t pixelSumRowScalar(const uint8_t* row, int n) {
    uint64_t sum = 0;
    for (int x = 0; x < n; ++x) sum += row[x];
    return sum;
}

uint64_t pixelSumRow(const uint8_t* row, int n) {
    uint64_t sum = 0;
    int x = 0;
#if CV_SSE2 && defined(__x86_64__)
    // The sums of absolute differences from zero add each eight pixels into a 64-bit lane;
    // two accumulators, so that an addition does not wait for the one before.
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero, more = zero;
    auto sad = [row, zero](int at) {
        return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at)), zero);
    };
    for (; x + 32 <= n; x += 32) {
        lanes = _mm_add_epi64(lanes, sad(x));
        more = _mm_add_epi64(more, sad(x + 16));
    }
    for (; x + 16 <= n; x += 16) lanes = _mm_add_epi64(lanes, sad(x));
    lanes = _mm_add_epi64(lanes, more);
    sum = static_cast<uint64_t>(_mm_cvtsi128_si64(lanes)) +
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#elif CV_NEON
    // Pairwise add-accumulates of sixteen pixels into 16-bit lanes, at most 2 * 255 a step:
    // 128 steps stay below 65536 before the lanes are widened into the 64-bit total.
    const int vectorEnd = n >= 16 ? n & ~15 : 0;
    uint64x2_t total = vdupq_n_u64(0);
    while (x < vectorEnd) {
        const int end = std::min(vectorEnd, x + 128 * 16);
        uint16x8_t lanes = vdupq_n_u16(0);
        for (; x < end; x += 16) lanes = vpadalq_u8(lanes, vld1q_u8(row + x));
        total = vpadalq_u32(total, vpaddlq_u16(lanes));
    }
    sum = vgetq_lane_u64(total, 0) + vgetq_lane_u64(total, 1);
#endif
    return sum + pixelSumRowScalar(row + x, n - x);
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

// min(255, (p * g) >> 8) for 16 pixels: bytes zipped above zero bytes are p << 8 in 16-bit
// lanes, the high half of (p << 8) * g is (p * g) >> 8 exactly, and the saturating pack
// supplies the min.
inline void scale16(const uint8_t* src, const cv::v_uint16x8& gainLo,
                    const cv::v_uint16x8& gainHi, uint8_t* dst) {
    cv::v_uint8x16 lo, hi;
    cv::v_zip(cv::v_setzero_u8(), cv::v_load(src), lo, hi);
    cv::v_store(dst, cv::v_pack(cv::v_mul_hi(cv::v_reinterpret_as_u16(lo), gainLo),
                                cv::v_mul_hi(cv::v_reinterpret_as_u16(hi), gainHi)));
}

#if !CV_NEON
// The same for gains below 32768, whose products (p * g) >> 8 stay below 32768: the signed
// saturating pack gives the min with 255 in one step, where SSE2's unsigned one takes five.
inline void scale16Signed(const uint8_t* src, const cv::v_uint16x8& gainLo,
                          const cv::v_uint16x8& gainHi, uint8_t* dst) {
    cv::v_uint8x16 lo, hi;
    cv::v_zip(cv::v_setzero_u8(), cv::v_load(src), lo, hi);
    cv::v_store(dst, cv::v_pack_u(cv::v_reinterpret_as_s16(
                                      cv::v_mul_hi(cv::v_reinterpret_as_u16(lo), gainLo)),
                                  cv::v_reinterpret_as_s16(
                                      cv::v_mul_hi(cv::v_reinterpret_as_u16(hi), gainHi))));
}
#endif

// Four gain pairs (g0 | g1 << 16) in lanes 0-3. On NEON the vector constructor goes through
// the stack; two 64-bit register moves do not.
inline cv::v_uint32x4 pairVector(const uint32_t* pair) {
#if CV_NEON
    const uint64_t low = uint64_t(pair[0]) | uint64_t(pair[1]) << 32;
    const uint64_t high = uint64_t(pair[2]) | uint64_t(pair[3]) << 32;
    return cv::v_uint32x4(vcombine_u32(vcreate_u32(low), vcreate_u32(high)));
#else
    return cv::v_uint32x4(pair[0], pair[1], pair[2], pair[3]);
#endif
}

// The gain pairs of four blocks, each found from its two means.
inline cv::v_uint32x4 gatherGainPairs(const uint8_t* ambientMean, const uint8_t* flashMean,
                                      const uint16_t* gainTable, size_t gainRowStride) {
    uint32_t pair[4];
    for (int i = 0; i < 4; ++i)
        std::memcpy(&pair[i], gainTable + flashMean[i] * gainRowStride + 2u * ambientMean[i], 4);
    return pairVector(pair);
}

// The gain pairs of four blocks at the given pair indices (a pair is 4 bytes: one scaled
// address per pair).
inline cv::v_uint32x4 gainPairsAt(const uint16_t* gainTable, const uint16_t* index) {
    const unsigned char* pairs = reinterpret_cast<const unsigned char*>(gainTable);
    uint32_t pair[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&pair[i], pairs + 4 * size_t(index[i]), 4);
    return pairVector(pair);
}

}  // namespace
#endif

void equalizeBlockRow(const BlockRows& rows, const uint8_t* ambientMean,
                      const uint8_t* flashMean, int blocks, const uint16_t* gainTable,
                      size_t gainRowStride) {
    int j = 0;
#if CV_SIMD128
    // Locals: the byte stores below may alias anything, the row pointers included.
    const uint8_t* const ambientSrc[2] = {rows.ambientSrc[0], rows.ambientSrc[1]};
    const uint8_t* const flashSrc[2] = {rows.flashSrc[0], rows.flashSrc[1]};
    uint8_t* const ambientDst[2] = {rows.ambientDst[0], rows.ambientDst[1]};
    uint8_t* const flashDst[2] = {rows.flashDst[0], rows.flashDst[1]};
    const cv::v_uint32x4 low = cv::v_setall_u32(0xFFFFu), high = cv::v_setall_u32(0xFFFF0000u);
    // Each block's gain covers its two columns: g0 (flash) or g1 (ambient) in both 16-bit
    // halves of the block's 32-bit lane.
    auto scaleBlocks = [&](int at, const cv::v_uint32x4& w0, const cv::v_uint32x4& w1) {
        const cv::v_uint16x8 g0Lo = cv::v_reinterpret_as_u16((w0 & low) | (w0 << 16));
        const cv::v_uint16x8 g0Hi = cv::v_reinterpret_as_u16((w1 & low) | (w1 << 16));
        const cv::v_uint16x8 g1Lo = cv::v_reinterpret_as_u16((w0 & high) | (w0 >> 16));
        const cv::v_uint16x8 g1Hi = cv::v_reinterpret_as_u16((w1 & high) | (w1 >> 16));
#if !CV_NEON
        if (!cv::v_check_any(cv::v_reinterpret_as_s16(w0 | w1))) {
            for (int dy = 0; dy < 2; ++dy) {
                scale16Signed(flashSrc[dy] + 2 * at, g0Lo, g0Hi, flashDst[dy] + 2 * at);
                scale16Signed(ambientSrc[dy] + 2 * at, g1Lo, g1Hi, ambientDst[dy] + 2 * at);
            }
            return;
        }
#endif
        for (int dy = 0; dy < 2; ++dy) {
            scale16(flashSrc[dy] + 2 * at, g0Lo, g0Hi, flashDst[dy] + 2 * at);
            scale16(ambientSrc[dy] + 2 * at, g1Lo, g1Hi, ambientDst[dy] + 2 * at);
        }
    };
    if (gainRowStride == 2 * 256) {
        // Rows of 256 pairs: the pair of block (F, A) is pair F * 256 + A, the 16-bit lane of
        // the ambient mean zipped below the flash mean.
        for (; j + 8 <= blocks; j += 8) {
            cv::v_uint8x16 low8, high8;
            cv::v_zip(cv::v_load_low(ambientMean + j), cv::v_load_low(flashMean + j), low8, high8);
            uint16_t index[8];
            cv::v_store(index, cv::v_reinterpret_as_u16(low8));
            scaleBlocks(j, gainPairsAt(gainTable, index), gainPairsAt(gainTable, index + 4));
        }
    }
    for (; j + 8 <= blocks; j += 8) {
        scaleBlocks(j, gatherGainPairs(ambientMean + j, flashMean + j, gainTable, gainRowStride),
                    gatherGainPairs(ambientMean + j + 4, flashMean + j + 4, gainTable,
                                    gainRowStride));
    }
#endif
    equalizeBlockRowScalar(rows, ambientMean, flashMean, j, blocks, gainTable, gainRowStride);
}

}  // namespace duolux
