#include "fusion/pyramid_kernels.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "engine/borders.h"

namespace duolux {

void pyrDownColumnsScalar(const uint8_t* const rows[5], int from, int to, uint16_t* sums) {
    const uint8_t* r0 = rows[0];
    const uint8_t* r1 = rows[1];
    const uint8_t* r2 = rows[2];
    const uint8_t* r3 = rows[3];
    const uint8_t* r4 = rows[4];
    for (int x = from; x < to; ++x)
        sums[x] = static_cast<uint16_t>(r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x]);
}

namespace {

// Five mirrored taps around `centre` (in entries of one channel, `channels` apart).
inline unsigned mirroredTaps(const uint16_t* s, int width, int channels, int centre) {
    auto at = [&](int i) { return static_cast<unsigned>(s[mirrorIndex(i, width) * channels]); };
    return at(centre - 2) + 4 * at(centre - 1) + 6 * at(centre) + 4 * at(centre + 1) +
           at(centre + 2);
}

// Output columns [from, to) of one channel whose five taps lie inside the row.
void decimateInterior(const uint16_t* s, int channels, int from, int to, uint8_t* out) {
    for (int c = from; c < to; ++c) {
        const uint16_t* p = s + (2 * c) * channels;
        const unsigned sum = p[-2 * channels] + 4u * p[-channels] + 6u * p[0] + 4u * p[channels] +
                             p[2 * channels];
        out[c * channels] = static_cast<uint8_t>(sum >> 8);
    }
}

// First output column past those whose taps lie inside a row of `width` entries.
int decimateInteriorEnd(int width) { return width >= 3 ? (width - 3) / 2 + 1 : 1; }

// The edge columns take the mirrored taps, which give exactly the written-out edge forms.
void decimateEdges(const uint16_t* s, int width, int channels, uint8_t* out) {
    const int outCount = (width + 1) / 2;
    out[0] = static_cast<uint8_t>(mirroredTaps(s, width, channels, 0) >> 8);
    for (int c = std::max(decimateInteriorEnd(width), 1); c < outCount; ++c)
        out[c * channels] = static_cast<uint8_t>(mirroredTaps(s, width, channels, 2 * c) >> 8);
}

// The column sums that the plain forms read after the interior outputs before c: those of
// columns 0 ... 2 and from 2c - 2 on, entries of `channels` bytes.
// (Not every target's bodies need it.)
[[maybe_unused]] void finishColumnSums(const uint8_t* const rows[5], int width, int channels,
                                       int c, uint16_t* sums) {
    pyrDownColumnsScalar(rows, 0, channels * std::min(width, 3), sums);
    pyrDownColumnsScalar(rows, channels * (2 * c - 2), channels * width, sums);
}

#if CV_SIMD128
// The tap sum of eight outputs from the even and odd entries starting two before their centres;
// at most 65280, so the 16-bit lanes never wrap.
inline cv::v_uint16x8 decimateTaps(const cv::v_uint16x8& e0, const cv::v_uint16x8& o0,
                                   const cv::v_uint16x8& e1, const cv::v_uint16x8& o1,
                                   const cv::v_uint16x8& e2) {
    return e0 + e2 + ((o0 + o1) << 2) + (e1 << 2) + (e1 << 1);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte pairs are read little-endian");

#if CV_NEON
// On NEON a deinterleaving load is one instruction, so the two passes stay apart there: the
// vertical sums of the whole row into `sums`, then the interior outputs from 1 on, eight at a
// time, from the even and odd entries around their centres. Both passes take the taps by
// widening additions and multiply-accumulates, and the horizontal one narrows as it shifts;
// the sums never pass 65280, so the 16-bit multiply-accumulates never wrap. The bodies return
// the output reached and leave every column sum in `sums`.
inline uint16x8_t binomialColumns(uint8x8_t r0, uint8x8_t r1, uint8x8_t r2, uint8x8_t r3,
                                  uint8x8_t r4) {
    const uint16x8_t outer = vaddl_u8(r0, r4);
    return vmlal_u8(vmlaq_n_u16(outer, vaddl_u8(r1, r3), 4), r2, vdup_n_u8(6));
}

void columnSumsRow(const uint8_t* const rowsIn[5], int count, uint16_t* sums) {
    // A copy the compiler knows the stores below cannot change.
    const uint8_t* const rows[5] = {rowsIn[0], rowsIn[1], rowsIn[2], rowsIn[3], rowsIn[4]};
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        uint8x16_t r[5];
        for (int k = 0; k < 5; ++k) r[k] = vld1q_u8(rows[k] + x);
        vst1q_u16(sums + x, binomialColumns(vget_low_u8(r[0]), vget_low_u8(r[1]),
                                            vget_low_u8(r[2]), vget_low_u8(r[3]),
                                            vget_low_u8(r[4])));
        vst1q_u16(sums + x + 8, binomialColumns(vget_high_u8(r[0]), vget_high_u8(r[1]),
                                                vget_high_u8(r[2]), vget_high_u8(r[3]),
                                                vget_high_u8(r[4])));
    }
    pyrDownColumnsScalar(rows, x, count, sums);
}

// (e0 + e2 + 4 (o0 + o1) + 6 e1) >> 8 of eight outputs, narrowed to bytes.
inline uint8x8_t decimateNarrow(uint16x8_t e0, uint16x8_t o0, uint16x8_t e1, uint16x8_t o1,
                                uint16x8_t e2) {
    const uint16x8_t outer = vaddq_u16(e0, e2);
    return vshrn_n_u16(vmlaq_n_u16(vmlaq_n_u16(outer, vaddq_u16(o0, o1), 4), e1, 6), 8);
}

int pyrDownRowBody(const uint8_t* const rows[5], int width, uint16_t* sums, uint8_t* out) {
    columnSumsRow(rows, width, sums);
    int c = 1;
    for (; 2 * c + 18 <= width; c += 8) {
        const uint16x8x2_t a = vld2q_u16(sums + 2 * c - 2);
        const uint16x8x2_t b = vld2q_u16(sums + 2 * c);
        const uint16x8x2_t d = vld2q_u16(sums + 2 * c + 2);
        vst1_u8(out + c, decimateNarrow(a.val[0], a.val[1], b.val[0], b.val[1], d.val[0]));
    }
    return c;
}

int pyrDownRowVUBody(const uint8_t* const rows[5], int widthPairs, uint16_t* sums,
                     uint8_t* out) {
    columnSumsRow(rows, 2 * widthPairs, sums);
    int c = 1;
    for (; 2 * c + 18 <= widthPairs; c += 8) {
        // Per group of four entries: V and U of an even pair, V and U of the odd pair after it.
        const uint16x8x4_t a = vld4q_u16(sums + 2 * (2 * c - 2));
        const uint16x8x4_t b = vld4q_u16(sums + 2 * (2 * c));
        const uint16x8x4_t d = vld4q_u16(sums + 2 * (2 * c + 2));
        uint8x8x2_t vu;
        vu.val[0] = decimateNarrow(a.val[0], a.val[2], b.val[0], b.val[2], d.val[0]);
        vu.val[1] = decimateNarrow(a.val[1], a.val[3], b.val[1], b.val[3], d.val[1]);
        vst2_u8(out + 2 * c, vu);
    }
    return c;
}
#else
// Elsewhere (SSE2) a deinterleave takes several shuffles, so the passes run together in
// registers, the even and odd columns split from 16-bit lanes. The bodies return the output c
// reached and leave in `sums` the column sums the plain forms still read.

// Five 8-bit rows read as 16-bit lanes: the low bytes are the even columns, the high bytes the
// odd ones, so one load and two instructions give both, already widened.
inline void columnSumsEvenOdd(const uint8_t* const rows[5], int x, cv::v_uint16x8& even,
                              cv::v_uint16x8& odd) {
    const cv::v_uint16x8 lowByte = cv::v_setall_u16(0xFF);
    cv::v_uint16x8 e[5], o[5];
    for (int k = 0; k < 5; ++k) {
        const cv::v_uint16x8 v = cv::v_reinterpret_as_u16(cv::v_load(rows[k] + x));
        e[k] = v & lowByte;
        o[k] = cv::v_shr<8>(v);
    }
    auto taps = [](const cv::v_uint16x8* r) {
        return r[0] + r[4] + ((r[1] + r[3]) << 2) + (r[2] << 2) + (r[2] << 1);
    };
    even = taps(e);
    odd = taps(o);
}

// Interior outputs of pyrDownRow from 1 on; returns the output reached. Block j is the column
// sums of columns 16j ... 16j + 15, as the even (2c) and odd (2c + 1) sums of c = 8j ... 8j + 7;
// outputs 8j + 1 ... 8j + 8 take their taps from blocks j and j + 1, whose loads end at column
// 16j + 31, inside the row by the loop bound.
int pyrDownRowBody(const uint8_t* const rowsIn[5], int width, uint16_t* sums, uint8_t* out) {
    int c = 1;
    if (width < 32) {
        finishColumnSums(rowsIn, width, 1, c, sums);
        return c;
    }
    // A copy the compiler knows the stores below cannot change.
    const uint8_t* const rows[5] = {rowsIn[0], rowsIn[1], rowsIn[2], rowsIn[3], rowsIn[4]};
    cv::v_uint16x8 e0, o0;
    columnSumsEvenOdd(rows, 0, e0, o0);
    for (int x = 16; x + 16 <= width; x += 16, c += 8) {
        cv::v_uint16x8 eNext, oNext;
        columnSumsEvenOdd(rows, x, eNext, oNext);
        const cv::v_uint16x8 sum = decimateTaps(e0, o0, cv::v_extract<1>(e0, eNext),
                                                cv::v_extract<1>(o0, oNext),
                                                cv::v_extract<2>(e0, eNext));
        cv::v_pack_u_store(out + c, cv::v_reinterpret_as_s16(cv::v_shr<8>(sum)));
        e0 = eNext;
        o0 = oNext;
    }
    finishColumnSums(rows, width, 1, c, sums);
    return c;
}

// The even-pair and odd-pair halves of 16 column sums of (V or U) in pair order, `a` pairs
// 0 ... 7 and `b` pairs 8 ... 15: as 32-bit lanes each holds an even pair low and the odd pair
// after it high. The sums are at most 4080, so the signed pack narrows them exactly.
inline cv::v_uint16x8 evenPairs(const cv::v_uint16x8& a, const cv::v_uint16x8& b) {
    const cv::v_int32x4 low = cv::v_setall_s32(0xFFFF);
    return cv::v_reinterpret_as_u16(
        cv::v_pack(cv::v_reinterpret_as_s32(a) & low, cv::v_reinterpret_as_s32(b) & low));
}
inline cv::v_uint16x8 oddPairs(const cv::v_uint16x8& a, const cv::v_uint16x8& b) {
    return cv::v_reinterpret_as_u16(
        cv::v_pack(cv::v_reinterpret_as_s32(cv::v_shr<16>(cv::v_reinterpret_as_u32(a))),
                   cv::v_reinterpret_as_s32(cv::v_shr<16>(cv::v_reinterpret_as_u32(b)))));
}

// Column sums of 16 (V, U) pairs from pair p of five rows, split into V and U of the even and
// of the odd pairs: a (V, U) pair read as a 16-bit lane has V low and U high.
inline void columnSumsVU(const uint8_t* const rows[5], int p, cv::v_uint16x8& vEven,
                         cv::v_uint16x8& vOdd, cv::v_uint16x8& uEven, cv::v_uint16x8& uOdd) {
    const cv::v_uint16x8 lowByte = cv::v_setall_u16(0xFF);
    cv::v_uint16x8 va[5], vb[5], ua[5], ub[5];
    for (int k = 0; k < 5; ++k) {
        const cv::v_uint16x8 a = cv::v_reinterpret_as_u16(cv::v_load(rows[k] + 2 * p));
        const cv::v_uint16x8 b = cv::v_reinterpret_as_u16(cv::v_load(rows[k] + 2 * p + 16));
        va[k] = a & lowByte;
        vb[k] = b & lowByte;
        ua[k] = cv::v_shr<8>(a);
        ub[k] = cv::v_shr<8>(b);
    }
    auto taps = [](const cv::v_uint16x8* r) {
        return r[0] + r[4] + ((r[1] + r[3]) << 2) + (r[2] << 2) + (r[2] << 1);
    };
    const cv::v_uint16x8 vA = taps(va), vB = taps(vb), uA = taps(ua), uB = taps(ub);
    vEven = evenPairs(vA, vB);
    vOdd = oddPairs(vA, vB);
    uEven = evenPairs(uA, uB);
    uOdd = oddPairs(uA, uB);
}

// Interior output pairs of pyrDownRowVU from 1 on, as pyrDownRowBody with blocks of 16 pairs
// (32 bytes); returns the output pair reached.
int pyrDownRowVUBody(const uint8_t* const rowsIn[5], int widthPairs, uint16_t* sums,
                     uint8_t* out) {
    int c = 1;
    if (widthPairs < 32) {
        finishColumnSums(rowsIn, widthPairs, 2, c, sums);
        return c;
    }
    const uint8_t* const rows[5] = {rowsIn[0], rowsIn[1], rowsIn[2], rowsIn[3], rowsIn[4]};
    cv::v_uint16x8 ve0, vo0, ue0, uo0;
    columnSumsVU(rows, 0, ve0, vo0, ue0, uo0);
    for (int p = 16; p + 16 <= widthPairs; p += 16, c += 8) {
        cv::v_uint16x8 veNext, voNext, ueNext, uoNext;
        columnSumsVU(rows, p, veNext, voNext, ueNext, uoNext);
        const cv::v_uint16x8 v = cv::v_shr<8>(
            decimateTaps(ve0, vo0, cv::v_extract<1>(ve0, veNext), cv::v_extract<1>(vo0, voNext),
                         cv::v_extract<2>(ve0, veNext)));
        const cv::v_uint16x8 u = cv::v_shr<8>(
            decimateTaps(ue0, uo0, cv::v_extract<1>(ue0, ueNext), cv::v_extract<1>(uo0, uoNext),
                         cv::v_extract<2>(ue0, ueNext)));
        cv::v_uint16x8 lo, hi;
        cv::v_zip(v, u, lo, hi);
        cv::v_store(out + 2 * c,
                    cv::v_pack_u(cv::v_reinterpret_as_s16(lo), cv::v_reinterpret_as_s16(hi)));
        ve0 = veNext, vo0 = voNext, ue0 = ueNext, uo0 = uoNext;
    }
    finishColumnSums(rows, widthPairs, 2, c, sums);
    return c;
}
#endif  // CV_NEON
#endif  // CV_SIMD128

}  // namespace

void decimateRowScalar(const uint16_t* sums, int width, uint8_t* out) {
    if (width <= 0) return;
    decimateInterior(sums, 1, 1, decimateInteriorEnd(width), out);
    decimateEdges(sums, width, 1, out);
}

void decimateRowVUScalar(const uint16_t* sums, int widthPairs, uint8_t* out) {
    if (widthPairs <= 0) return;
    for (int ch = 0; ch < 2; ++ch) {
        decimateInterior(sums + ch, 2, 1, decimateInteriorEnd(widthPairs), out + ch);
        decimateEdges(sums + ch, widthPairs, 2, out + ch);
    }
}

void pyrDownRow(const uint8_t* const rows[5], int width, uint16_t* sums, uint8_t* out) {
    if (width <= 0) return;
    int c = 1;
#if CV_SIMD128
    c = pyrDownRowBody(rows, width, sums, out);
#else
    finishColumnSums(rows, width, 1, c, sums);
#endif
    decimateInterior(sums, 1, c, decimateInteriorEnd(width), out);
    decimateEdges(sums, width, 1, out);
}

void pyrDownRowVU(const uint8_t* const rows[5], int widthPairs, uint16_t* sums, uint8_t* out) {
    if (widthPairs <= 0) return;
    int c = 1;
#if CV_SIMD128
    c = pyrDownRowVUBody(rows, widthPairs, sums, out);
#else
    finishColumnSums(rows, widthPairs, 2, c, sums);
#endif
    for (int ch = 0; ch < 2; ++ch) {
        decimateInterior(sums + ch, 2, c, decimateInteriorEnd(widthPairs), out + ch);
        decimateEdges(sums + ch, widthPairs, 2, out + ch);
    }
}

}  // namespace duolux
