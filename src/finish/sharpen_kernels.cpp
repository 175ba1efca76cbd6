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

// Whether the vector bodies take `taps`: they fold the mirrored taps, k0 = k4 and k1 = k3.
inline bool symmetricTaps(const int16_t* taps) { return taps[0] == taps[4] && taps[1] == taps[3]; }

#if CV_SIMD128
// The three distinct taps of a symmetric kernel for the vector bodies, which add the inputs
// of the mirrored taps first: inputs within +-16383 give 16-bit pair sums, and the products
// and 32-bit sums are the scalar form's exactly. SSE multiplies and adds pairs of 16-bit lanes
// in one instruction, so there the taps go in pairs (k0, k1), (k2, 0) against interleaved
// inputs; NEON multiplies and accumulates into 32 bits in one instruction per tap and half, so
// there each tap is one lane value.
struct VectorTaps {
#if CV_NEON
    cv::v_int16x8 tap[3];
    explicit VectorTaps(const int16_t* taps) {
        for (int i = 0; i < 3; ++i) tap[i] = cv::v_setall_s16(taps[i]);
    }
#else
    cv::v_int16x8 pair[2];
    explicit VectorTaps(const int16_t* taps) {
        auto both = [](int16_t a, int16_t b) {
            return cv::v_reinterpret_as_s16(
                cv::v_setall_u32(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
        };
        pair[0] = both(taps[0], taps[1]);
        pair[1] = both(taps[2], 0);
    }
#endif
};

#if !CV_NEON
// lo, hi += k.first * a + k.second * b for columns 0-3 and 4-7 of `a` and `b`.
inline void addTapPair(const cv::v_int16x8& a, const cv::v_int16x8& b, const cv::v_int16x8& k,
                       cv::v_int32x4& lo, cv::v_int32x4& hi) {
    cv::v_int16x8 z0, z1;
    cv::v_zip(a, b, z0, z1);
    lo = cv::v_dotprod(z0, k, lo);
    hi = cv::v_dotprod(z1, k, hi);
}
#endif

// The rounded and saturated Q15 sum of five tap inputs, eight columns.
inline cv::v_int16x8 roundedTapSum(const VectorTaps& k, const cv::v_int16x8& a,
                                   const cv::v_int16x8& b, const cv::v_int16x8& c,
                                   const cv::v_int16x8& d, const cv::v_int16x8& e) {
    const cv::v_int16x8 outer = a + e, inner = b + d;
    cv::v_int32x4 lo, hi;
#if CV_NEON
    // Widening multiply-accumulate, which the universal intrinsics leave to separate
    // multiplies and additions.
    int32x4_t l = vmull_s16(vget_low_s16(outer.val), vget_low_s16(k.tap[0].val));
    int32x4_t h = vmull_s16(vget_high_s16(outer.val), vget_high_s16(k.tap[0].val));
    l = vmlal_s16(l, vget_low_s16(inner.val), vget_low_s16(k.tap[1].val));
    h = vmlal_s16(h, vget_high_s16(inner.val), vget_high_s16(k.tap[1].val));
    l = vmlal_s16(l, vget_low_s16(c.val), vget_low_s16(k.tap[2].val));
    h = vmlal_s16(h, vget_high_s16(c.val), vget_high_s16(k.tap[2].val));
    lo = cv::v_int32x4(l);
    hi = cv::v_int32x4(h);
#else
    lo = cv::v_setzero_s32(), hi = cv::v_setzero_s32();
    addTapPair(outer, inner, k.pair[0], lo, hi);
    addTapPair(c, cv::v_setzero_s16(), k.pair[1], lo, hi);
#endif
    return cv::v_rshr_pack<kQ15Shift>(lo, hi);
}
#endif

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
    // Interior columns only; the reads of c[x + 16] (c[x + 8]) stay inside the row.
    for (; x + 17 <= count; x += 16) {
        using cv::v_int16x8;
        using cv::v_uint16x8;
        v_uint16x8 u0, u1, d0, d1, l0, l1, r0, r1, c0, c1;
        cv::v_expand(cv::v_load(up + x), u0, u1);
        cv::v_expand(cv::v_load(down + x), d0, d1);
        cv::v_expand(cv::v_load(centre + x - 1), l0, l1);
        cv::v_expand(cv::v_load(centre + x + 1), r0, r1);
        cv::v_expand(cv::v_load(centre + x), c0, c1);
        auto sum = [](const v_uint16x8& u, const v_uint16x8& d, const v_uint16x8& l,
                      const v_uint16x8& r, const v_uint16x8& c) {
            return cv::v_reinterpret_as_s16(cv::v_add_wrap(u, d) + cv::v_add_wrap(l, r)) -
                   cv::v_reinterpret_as_s16(cv::v_shl<2>(c));
        };
        cv::v_store(out + x, sum(u0, d0, l0, r0, c0));
        cv::v_store(out + x + 8, sum(u1, d1, l1, r1, c1));
    }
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
    const int roundedEnd = symmetricTaps(taps) ? gaussianVerticalRoundedEnd(count) : 0;
    const VectorTaps k(taps);
    // The row pointers in locals: read through `rows` they would be reloaded after each store.
    const int16_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
    for (; x + 8 <= roundedEnd; x += 8)
        cv::v_store(out + x, roundedTapSum(k, cv::v_load(r0 + x), cv::v_load(r1 + x),
                                           cv::v_load(r2 + x), cv::v_load(r3 + x),
                                           cv::v_load(r4 + x)));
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

void subtractDetailRowScalar(const uint8_t* src, const int16_t* detail, int from, int to,
                             uint8_t* dst) {
    for (int x = from; x < to; ++x) {
        const int v = int(src[x]) - int(detail[x]);
        dst[x] = static_cast<uint8_t>(std::min(std::max(v, 0), 255));
    }
}

void gaussianHorizontalSubtractRowScalar(const int16_t* g, const int16_t* taps,
                                         const uint8_t* src, int from, int to, int count,
                                         uint8_t* dst) {
    const int blockEnd = gaussianHorizontalBlockEnd(count);
    for (int x = from; x < to; ++x) {
        int32_t sum = 0;
        for (int i = 0; i < kSharpenTaps; ++i)
            sum += int32_t(taps[i]) * g[mirrorIndex(x - 2 + i, count)];
        const int b = (x >= 2 && x < blockEnd) ? roundQ15Saturated(sum) : floorQ15(sum);
        dst[x] = static_cast<uint8_t>(std::min(std::max(int(src[x]) - b, 0), 255));
    }
}

void gaussianHorizontalSubtractRow(const int16_t* g, const int16_t* taps, const uint8_t* src,
                                   int count, uint8_t* dst) {
    int x = std::min(count, 2);
    gaussianHorizontalSubtractRowScalar(g, taps, src, 0, x, count, dst);
#if CV_SIMD128
    const int blockEnd = symmetricTaps(taps) ? gaussianHorizontalBlockEnd(count) : 0;
    const VectorTaps k(taps);
    // Inside the blocks every tap column x - 2 ... x + 9 lies in the row. Saturating 16-bit
    // differences clamp the same way as the exact ones once packed to 8 bits.
    for (; x + 8 <= blockEnd; x += 8) {
        const cv::v_int16x8 b = roundedTapSum(k, cv::v_load(g + x - 2), cv::v_load(g + x - 1),
                                              cv::v_load(g + x), cv::v_load(g + x + 1),
                                              cv::v_load(g + x + 2));
        const cv::v_int16x8 s = cv::v_reinterpret_as_s16(cv::v_load_expand(src + x));
        cv::v_pack_u_store(dst + x, s - b);
    }
#endif
    gaussianHorizontalSubtractRowScalar(g, taps, src, x, count, count, dst);
}

}  // namespace duolux
