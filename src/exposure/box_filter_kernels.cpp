#include "exposure/box_filter_kernels.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

namespace {

// The largest radius whose reflection stays inside an extent of n.
inline int boundedRadius(int r, int n) { return std::max(0, std::min(r, (n - 1) / 2)); }

// Row y of the cumulative sums: slot y & ringMask of rows rowStride words apart.
inline const uint32_t* ringRow(const uint32_t* H, size_t rowStride, unsigned ringMask, int y) {
    return H + static_cast<size_t>(static_cast<unsigned>(y) & ringMask) * rowStride;
}

inline uint8_t clampToByte(int64_t v) {
    return static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, v)));
}

}  // namespace

void accumulatePrefixRow(const uint8_t* row, int n, const uint32_t* accIn, uint32_t* accOut) {
    int x = 0;
    uint32_t p = 0;
#if CV_SIMD128
    // Prefix sums of sixteen pixels in two vectors of 16-bit lanes (at most 8 * 255 each) by
    // three shifted additions each, widened to 32 bits; the first vector's total and the
    // running sum of the blocks before are carried in `carry`.
    cv::v_uint32x4 carry = cv::v_setzero_u32();
    auto scan8 = [](cv::v_uint16x8 v) {
        v += cv::v_rotate_left<1>(v);
        v += cv::v_rotate_left<2>(v);
        return v + cv::v_rotate_left<4>(v);
    };
    for (; x + 16 <= n; x += 16) {
        cv::v_uint16x8 lo16, hi16;
        cv::v_expand(cv::v_load(row + x), lo16, hi16);
        cv::v_uint32x4 a, b, c, d;
        cv::v_expand(scan8(lo16), a, b);
        cv::v_expand(scan8(hi16), c, d);
        a += carry;
        b += carry;
        carry = cv::v_broadcast_element<3>(b);
        c += carry;
        d += carry;
        carry = cv::v_broadcast_element<3>(d);
        cv::v_store(accOut + x, cv::v_load(accIn + x) + a);
        cv::v_store(accOut + x + 4, cv::v_load(accIn + x + 4) + b);
        cv::v_store(accOut + x + 8, cv::v_load(accIn + x + 8) + c);
        cv::v_store(accOut + x + 12, cv::v_load(accIn + x + 12) + d);
    }
    p = cv::v_extract_n<0>(carry);
#endif
    for (; x < n; ++x) {
        p += row[x];
        accOut[x] = accIn[x] + p;
    }
}

void windowSumColumnsScalar(const uint32_t* I, int n, int r, int from, int to, uint32_t* out) {
    if (n <= 0) return;
    r = boundedRadius(r, n);
    to = std::min(to, n);
    int x = std::max(from, 0);
    for (; x < to && x <= r; ++x) out[x] = I[x + r] + I[r - x] - I[0];
    for (; x < to && x < n - r; ++x) out[x] = I[x + r] - I[x - r - 1];
    for (; x < to; ++x) out[x] = I[n - 1] - I[x - r - 1] + I[n - 2] - I[2 * n - 3 - x - r];
}

void windowSumColumns(const uint32_t* I, int n, int r, int from, int to, uint32_t* out) {
    if (n <= 0) return;
    int x = std::max(from, 0);
#if CV_SIMD128
    // The left-edge columns by the scalar form, the interior four at a time, the rest by the
    // scalar form again.
    r = boundedRadius(r, n);
    const int interiorStart = std::max(x, r + 1);
    const int interiorEnd = std::min(std::min(to, n), n - r);
    windowSumColumnsScalar(I, n, r, x, std::min(interiorStart, to), out);
    x = interiorStart;
    for (; x + 4 <= interiorEnd; x += 4)
        cv::v_store(out + x, cv::v_load(I + x + r) - cv::v_load(I + x - r - 1));
#endif
    windowSumColumnsScalar(I, n, r, x, to, out);
}

void windowSumRowScalar(const uint32_t* I, int n, int r, uint32_t* out) {
    windowSumColumnsScalar(I, n, r, 0, n, out);
}

void windowSumRow(const uint32_t* I, int n, int r, uint32_t* out) {
    windowSumColumns(I, n, r, 0, n, out);
}

void addRows(const uint32_t* a, const uint32_t* b, int n, uint32_t* out) {
    int x = 0;
#if CV_SIMD128
    for (; x + 4 <= n; x += 4) cv::v_store(out + x, cv::v_load(a + x) + cv::v_load(b + x));
#endif
    for (; x < n; ++x) out[x] = a[x] + b[x];
}

void subtractRows(const uint32_t* a, const uint32_t* b, int n, uint32_t* out) {
    int x = 0;
#if CV_SIMD128
    for (; x + 4 <= n; x += 4) cv::v_store(out + x, cv::v_load(a + x) - cv::v_load(b + x));
#endif
    for (; x < n; ++x) out[x] = a[x] - b[x];
}

namespace {

// The two normalisation formulas for one window sum.
inline uint8_t roundingMean(uint32_t v, int16_t scale, int shift) {
    const uint32_t half = shift > 0 ? 1u << (shift - 1) : 0u;
    const uint32_t t = (v + half) >> shift;
    // Only the low 16 bits enter the signed multiply: sums of 8-bit data over odd windows
    // stay below 32768 after the shift, larger ones wrap as they do in the vector lanes.
    const int32_t t16 = static_cast<int16_t>(static_cast<uint16_t>(t));
    return clampToByte((t16 * int32_t(scale) + (1 << 14)) >> 15);
}

inline uint8_t truncatingMean(uint32_t v, int16_t scale, int shift) {
    const uint32_t t = v >> shift;
    return clampToByte((int64_t(t) * scale + (1 << 14)) >> 15);
}

}  // namespace

void normalizeRowRoundingScalar(const uint32_t* V, int from, int to, int16_t scale, int shift,
                                uint8_t* out) {
    for (int x = from; x < to; ++x) out[x] = roundingMean(V[x], scale, shift);
}

void normalizeRowTruncatingScalar(const uint32_t* V, int from, int to, int16_t scale, int shift,
                                  uint8_t* out) {
    for (int x = from; x < to; ++x) out[x] = truncatingMean(V[x], scale, shift);
}

namespace {

// The window sums a[x] - b[x] (wrapping), or a[x] alone without b.
template <bool kDifference>
inline uint32_t windowValue(const uint32_t* a, const uint32_t* b, int x) {
    return kDifference ? a[x] - b[x] : a[x];
}

#if CV_SIMD128
template <bool kDifference>
inline cv::v_uint32x4 windowValues(const uint32_t* a, const uint32_t* b, int x) {
    return kDifference ? cv::v_load(a + x) - cv::v_load(b + x) : cv::v_load(a + x);
}
#endif

// normalizeRow of the window sums a - b or a: the vector body's formula over the first
// 8*floor(n/8) columns, the truncating one over the rest.
template <bool kDifference>
void normalizeWindowValues(const uint32_t* a, const uint32_t* b, int n, int16_t scale, int shift,
                           uint8_t* out) {
    const int vectorEnd = n >= 0 ? n & ~7 : 0;
#if CV_SIMD128
    const cv::v_uint32x4 half = cv::v_setall_u32(shift > 0 ? 1u << (shift - 1) : 0u);
    const cv::v_int16x8 factor = cv::v_setall_s16(scale);
    for (int x = 0; x < vectorEnd; x += 8) {
        const cv::v_uint32x4 t0 = (windowValues<kDifference>(a, b, x) + half) >> shift;
        const cv::v_uint32x4 t1 = (windowValues<kDifference>(a, b, x + 4) + half) >> shift;
#if CV_NEON
        // The low 16 bits by a plain narrowing; the rounding doubling multiply-high is
        // (t * scale + 2^14) >> 15, saturated to 16 bits only where the pack below would
        // saturate as well.
        const int16x8_t t =
            vreinterpretq_s16_u16(vcombine_u16(vmovn_u32(t0.val), vmovn_u32(t1.val)));
        cv::v_pack_u_store(out + x, cv::v_int16x8(vqrdmulhq_s16(t, factor.val)));
#else
        // The low 16 bits sign-extended in their lanes, so that the signed pack keeps them.
        const cv::v_int16x8 t = cv::v_pack(cv::v_reinterpret_as_s32(t0 << 16) >> 16,
                                           cv::v_reinterpret_as_s32(t1 << 16) >> 16);
        cv::v_int32x4 p0, p1;
        cv::v_mul_expand(t, factor, p0, p1);
        cv::v_pack_u_store(out + x, cv::v_rshr_pack<15>(p0, p1));
#endif
    }
#else
    for (int x = 0; x < vectorEnd; ++x)
        out[x] = roundingMean(windowValue<kDifference>(a, b, x), scale, shift);
#endif
    for (int x = vectorEnd; x < n; ++x)
        out[x] = truncatingMean(windowValue<kDifference>(a, b, x), scale, shift);
}

}  // namespace

void normalizeRow(const uint32_t* V, int n, int16_t scale, int shift, uint8_t* out) {
    normalizeWindowValues<false>(V, nullptr, n, scale, shift, out);
}

void verticalWindowSum(const uint32_t* H, size_t rowStride, unsigned ringMask, int N, int r,
                       int b, int n, uint32_t* S) {
    if (N <= 0 || n <= 0) return;
    b = boundedRadius(b, N);
    auto row = [H, rowStride, ringMask](int y) { return ringRow(H, rowStride, ringMask, y); };
    if (r <= b) {
        subtractRows(row(b - r), row(0), n, S);
        addRows(row(r + b), S, n, S);
    } else if (r < N - b) {
        subtractRows(row(r + b), row(r - b - 1), n, S);
    } else {
        subtractRows(row(N - 1), row(r - b - 1), n, S);
        addRows(S, row(N - 2), n, S);
        subtractRows(S, row(2 * N - r - b - 3), n, S);
    }
}

void verticalWindowMeanRow(const uint32_t* H, size_t rowStride, unsigned ringMask, int N, int r,
                           int b, int n, const BoxNormalization& norm, uint32_t* S,
                           uint8_t* out) {
    if (N <= 0 || n <= 0) return;
    const int bounded = boundedRadius(b, N);
    if (norm.identity || r <= bounded || r >= N - bounded) {
        verticalWindowSum(H, rowStride, ringMask, N, r, b, n, S);
        normalizeWindowRow(S, n, norm, out);
        return;
    }
    auto row = [H, rowStride, ringMask](int y) { return ringRow(H, rowStride, ringMask, y); };
    normalizeWindowValues<true>(row(r + bounded), row(r - bounded - 1), n, norm.scale,
                                norm.shift, out);
}

namespace {

template <bool kSubtract>
void slideColumnSumsBody(const uint8_t* add, const uint8_t* sub, int n, uint32_t* sums) {
    int x = 0;
#if CV_SIMD128
    // Sixteen columns a step: the change of each, at most 255 either way, in signed 16-bit
    // lanes, widened and added to the sums (a negative change wraps as it does one by one).
    for (; x + 16 <= n; x += 16) {
        cv::v_uint16x8 a0, a1;
        cv::v_expand(cv::v_load(add + x), a0, a1);
        cv::v_int16x8 d0 = cv::v_reinterpret_as_s16(a0), d1 = cv::v_reinterpret_as_s16(a1);
        if (kSubtract) {
            cv::v_uint16x8 s0, s1;
            cv::v_expand(cv::v_load(sub + x), s0, s1);
            d0 -= cv::v_reinterpret_as_s16(s0);
            d1 -= cv::v_reinterpret_as_s16(s1);
        }
        cv::v_int32x4 e0, e1, e2, e3;
        cv::v_expand(d0, e0, e1);
        cv::v_expand(d1, e2, e3);
        cv::v_store(sums + x, cv::v_load(sums + x) + cv::v_reinterpret_as_u32(e0));
        cv::v_store(sums + x + 4, cv::v_load(sums + x + 4) + cv::v_reinterpret_as_u32(e1));
        cv::v_store(sums + x + 8, cv::v_load(sums + x + 8) + cv::v_reinterpret_as_u32(e2));
        cv::v_store(sums + x + 12, cv::v_load(sums + x + 12) + cv::v_reinterpret_as_u32(e3));
    }
#endif
    for (; x < n; ++x) sums[x] += kSubtract ? uint32_t(add[x]) - sub[x] : uint32_t(add[x]);
}

}  // namespace

void slideColumnSumsScalar(const uint8_t* add, const uint8_t* sub, int n, uint32_t* sums) {
    for (int x = 0; x < n; ++x) sums[x] += sub != nullptr ? uint32_t(add[x]) - sub[x] : add[x];
}

void slideColumnSums(const uint8_t* add, const uint8_t* sub, int n, uint32_t* sums) {
    if (sub != nullptr)
        slideColumnSumsBody<true>(add, sub, n, sums);
    else
        slideColumnSumsBody<false>(add, sub, n, sums);
}

void prefixSumRowScalar(const uint32_t* v, int n, uint32_t* out) {
    uint32_t p = 0;
    for (int x = 0; x < n; ++x) out[x] = p += v[x];
}

void prefixSumRow(const uint32_t* v, int n, uint32_t* out) {
    int x = 0;
    uint32_t p = 0;
#if CV_SIMD128
    // Eight values a step in two vectors, each scanned by two shifted additions; the running
    // sum of the values before is carried in `carry`.
    cv::v_uint32x4 carry = cv::v_setzero_u32();
    for (; x + 8 <= n; x += 8) {
        cv::v_uint32x4 a = cv::v_load(v + x), b = cv::v_load(v + x + 4);
        a += cv::v_rotate_left<1>(a);
        b += cv::v_rotate_left<1>(b);
        a += cv::v_rotate_left<2>(a);
        b += cv::v_rotate_left<2>(b);
        a += carry;
        b += cv::v_broadcast_element<3>(a);
        carry = cv::v_broadcast_element<3>(b);
        cv::v_store(out + x, a);
        cv::v_store(out + x + 4, b);
    }
    p = cv::v_extract_n<0>(carry);
#endif
    for (; x < n; ++x) out[x] = p += v[x];
}

namespace {

template <bool kDifference>
void normalizeWindowSpanBody(const uint32_t* hi, const uint32_t* lo, int n, int from, int to,
                             const BoxNormalization& norm, uint8_t* out) {
    const int count = to - from;
    if (norm.identity) {
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<uint8_t>(std::min<uint32_t>(windowValue<kDifference>(hi, lo, i), 255u));
        return;
    }
    // The whole row's vector body covers its first 8*floor(n/8) columns with the rounding
    // formula: here its groups of eight from `from` on, the rest of that range one by one.
    const int rounded = std::max(0, std::min(to, n & ~7) - from);
    const int groups = rounded & ~7;
    normalizeWindowValues<kDifference>(hi, lo, groups, norm.scale, norm.shift, out);
    for (int i = groups; i < rounded; ++i)
        out[i] = roundingMean(windowValue<kDifference>(hi, lo, i), norm.scale, norm.shift);
    for (int i = rounded; i < count; ++i)
        out[i] = truncatingMean(windowValue<kDifference>(hi, lo, i), norm.scale, norm.shift);
}

}  // namespace

void normalizeWindowSpan(const uint32_t* hi, const uint32_t* lo, int n, int from, int to,
                         const BoxNormalization& norm, uint8_t* out) {
    if (from < 0 || to > n || from >= to) return;
    if (lo != nullptr)
        normalizeWindowSpanBody<true>(hi, lo, n, from, to, norm, out);
    else
        normalizeWindowSpanBody<false>(hi, lo, n, from, to, norm, out);
}

int boxWindowExtent(int kernel, int n) {
    if (kernel < 1 || n < 1) return 1;
    const int maxRadius = (n - 1) / 2;
    return kernel / 2 > maxRadius ? 2 * maxRadius + 1 : kernel;
}

BoxNormalization boxNormalization(int kernelWidth, int kernelHeight, bool strictPower) {
    BoxNormalization norm;
    const int64_t area = int64_t(std::max(kernelWidth, 1)) * std::max(kernelHeight, 1);
    if (area <= 1) {
        norm.identity = true;
        return norm;
    }
    int i = 1;
    while (strictPower ? (int64_t(1) << i) <= area : (int64_t(1) << i) < area) ++i;
    norm.shift = i > 7 ? i - 7 : 0;
    const float factor = float(int64_t(1) << norm.shift) / float(area) * 32768.0f;
    norm.scale = static_cast<int16_t>(static_cast<int>(0.5f + factor));
    return norm;
}

void normalizeWindowRow(const uint32_t* V, int n, const BoxNormalization& norm,
                        uint8_t* out) {
    if (norm.identity) {
        for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(std::min<uint32_t>(V[x], 255u));
        return;
    }
    normalizeRow(V, n, norm.scale, norm.shift, out);
}

int boxRingRows(int kernelHeight) {
    int rows = 32;
    while (rows <= kernelHeight + 32) rows *= 2;
    return rows;
}

}  // namespace duolux
