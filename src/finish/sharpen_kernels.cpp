#include "finish/sharpen_kernels.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "engine/borders.h"

namespace duolux {

namespace {

constexpr int kQ15Shift = 15;
constexpr int32_t kQ15Half = 1 << (kQ15Shift - 1);

inline int16_t roundQ15Saturated(int32_t sum) {
    const int32_t v = (sum + kQ15Half) >> kQ15Shift;
    return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(v, INT16_MIN), INT16_MAX));
}

// Arithmetic shift: rounds toward minus infinity.
inline int16_t floorQ15(int32_t sum) { return static_cast<int16_t>(sum >> kQ15Shift); }

}  // namespace

void laplacian3x3RowScalar(const uint8_t* up, const uint8_t* centre,
                           const uint8_t* down, int from, int to, int count, int16_t* out) {
    for (int x = from; x < to; ++x) {
        const int left = centre[mirrorIndex(x - 1, count)];
        const int right = centre[mirrorIndex(x + 1, count)];
        out[x] = static_cast<int16_t>(up[x] + down[x] + left + right - 4 * centre[x]);
    }
}

void laplacian3x3Row(const uint8_t* up, const uint8_t* centre,
                     const uint8_t* down, int count, int16_t* out) {
    int x = std::min(count, 1);
    laplacian3x3RowScalar(up, centre, down, 0, x, count, out);
#if CV_SIMD128
    // Interior columns only; the reads of c[x + 8] stay inside the row.
    for (; x + 9 <= count; x += 8) {
        using cv::v_int16x8;
        const v_int16x8 u = cv::v_reinterpret_as_s16(cv::v_load_expand(up + x));
        const v_int16x8 d = cv::v_reinterpret_as_s16(cv::v_load_expand(down + x));
        const v_int16x8 l = cv::v_reinterpret_as_s16(cv::v_load_expand(centre + x - 1));
        const v_int16x8 r = cv::v_reinterpret_as_s16(cv::v_load_expand(centre + x + 1));
        const v_int16x8 c = cv::v_reinterpret_as_s16(cv::v_load_expand(centre + x));
        cv::v_store(out + x, (u + d) + (l + r) - cv::v_shl<2>(c));
    }
#endif
    laplacian3x3RowScalar(up, centre, down, x, count, count, out);
}

int gaussianVerticalRoundedEnd(int count) { return count >= 1 ? 4 * ((count - 1) / 4) : 0; }

void gaussianVerticalRowScalar(const int16_t* const rows[kSharpenTaps], const int16_t* taps,
                               int from, int to, int count, int16_t* out) {
    const int roundedEnd = gaussianVerticalRoundedEnd(count);
    for (int x = from; x < to; ++x) {
        int32_t sum = 0;
        for (int i = 0; i < kSharpenTaps; ++i) sum += int32_t(taps[i]) * rows[i][x];
        out[x] = x < roundedEnd ? roundQ15Saturated(sum) : floorQ15(sum);
    }
}

void gaussianVerticalRow(const int16_t* const rows[kSharpenTaps], const int16_t* taps, int count,
                         int16_t* out) {
    int x = 0;
#if CV_SIMD128
    const int roundedEnd = gaussianVerticalRoundedEnd(count);
    cv::v_int16x8 k[kSharpenTaps];
    for (int i = 0; i < kSharpenTaps; ++i) k[i] = cv::v_setall_s16(taps[i]);
    for (; x + 8 <= roundedEnd; x += 8) {
        cv::v_int32x4 lo, hi;
        cv::v_mul_expand(cv::v_load(rows[0] + x), k[0], lo, hi);
        for (int i = 1; i < kSharpenTaps; ++i) {
            cv::v_int32x4 l, h;
            cv::v_mul_expand(cv::v_load(rows[i] + x), k[i], l, h);
            lo += l;
            hi += h;
        }
        cv::v_store(out + x, cv::v_rshr_pack<kQ15Shift>(lo, hi));
    }
#endif
    gaussianVerticalRowScalar(rows, taps, x, count, count, out);
}

int gaussianHorizontalBlockEnd(int count) {
    int c = 2;
    while (c + 4 < count - 2) c += 4;
    return c;
}

void gaussianHorizontalRowScalar(const int16_t* g, const int16_t* taps, int from, int to,
                                 int count, int16_t* out) {
    const int blockEnd = gaussianHorizontalBlockEnd(count);
    for (int x = from; x < to; ++x) {
        int32_t sum = 0;
        for (int i = 0; i < kSharpenTaps; ++i)
            sum += int32_t(taps[i]) * g[mirrorIndex(x - 2 + i, count)];
        out[x] = (x >= 2 && x < blockEnd) ? roundQ15Saturated(sum) : floorQ15(sum);
    }
}

void gaussianHorizontalRow(const int16_t* g, const int16_t* taps, int count, int16_t* out) {
    int x = std::min(count, 2);
    gaussianHorizontalRowScalar(g, taps, 0, x, count, out);
#if CV_SIMD128
    const int blockEnd = gaussianHorizontalBlockEnd(count);
    cv::v_int16x8 k[kSharpenTaps];
    for (int i = 0; i < kSharpenTaps; ++i) k[i] = cv::v_setall_s16(taps[i]);
    // Inside the blocks every tap column x - 2 ... x + 9 lies in the row.
    for (; x + 8 <= blockEnd; x += 8) {
        cv::v_int32x4 lo, hi;
        cv::v_mul_expand(cv::v_load(g + x - 2), k[0], lo, hi);
        for (int i = 1; i < kSharpenTaps; ++i) {
            cv::v_int32x4 l, h;
            cv::v_mul_expand(cv::v_load(g + x - 2 + i), k[i], l, h);
            lo += l;
            hi += h;
        }
        cv::v_store(out + x, cv::v_rshr_pack<kQ15Shift>(lo, hi));
    }
#endif
    gaussianHorizontalRowScalar(g, taps, x, count, count, out);
}

void subtractDetailRowScalar(const uint8_t* src, const int16_t* detail, int from, int to,
                             uint8_t* dst) {
    for (int x = from; x < to; ++x) {
        const int v = int(src[x]) - int(detail[x]);
        dst[x] = static_cast<uint8_t>(std::min(std::max(v, 0), 255));
    }
}

void subtractDetailRow(const uint8_t* src, const int16_t* detail, int count,
                       uint8_t* dst) {
    int x = 0;
#if CV_SIMD128
    // Saturating 16-bit differences clamp the same way as the exact ones once packed to 8 bits.
    for (; x + 16 <= count; x += 16) {
        cv::v_uint16x8 s0, s1;
        cv::v_expand(cv::v_load(src + x), s0, s1);
        const cv::v_int16x8 d0 = cv::v_reinterpret_as_s16(s0) - cv::v_load(detail + x);
        const cv::v_int16x8 d1 = cv::v_reinterpret_as_s16(s1) - cv::v_load(detail + x + 8);
        cv::v_store(dst + x, cv::v_pack_u(d0, d1));
    }
#endif
    subtractDetailRowScalar(src, detail, x, count, dst);
}

}  // namespace duolux
