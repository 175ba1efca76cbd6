#include "registration/warp_row_groups.h"

#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

#if CV_SIMD128
namespace {

using cv::v_float32x4;
using cv::v_int32x4;

// Positions of four columns at once, with the operations of RowMapper::map in the same order,
// so every lane equals the one-by-one result.
struct GroupMapper {
    explicit GroupMapper(const RowMapper& m)
        : h0(cv::v_setall_f32(m.h0)), h3(cv::v_setall_f32(m.h3)), h6(cv::v_setall_f32(m.h6)),
          cx(cv::v_setall_f32(m.cx)), cy(cv::v_setall_f32(m.cy)), cw(cv::v_setall_f32(m.cw)) {}

    void map(int x, v_float32x4& X, v_float32x4& Y) const {
        const v_float32x4 fx = cv::v_cvt_f32(v_int32x4(x, x + 1, x + 2, x + 3));
        const v_float32x4 r = reciprocal(cw + fx * h6);
        X = (cx + fx * h0) * r;
        Y = (cy + fx * h3) * r;
    }

    // The exact quotient. ARMv7 NEON has no vector division (the universal operator refines
    // an estimate instead), so there each lane is divided by the scalar unit.
    static v_float32x4 reciprocal(const v_float32x4& d) {
#if CV_NEON && !(defined(__aarch64__) || defined(_M_ARM64))
        float lanes[4];
        cv::v_store(lanes, d);
        for (float& v : lanes) v = 1.0f / v;
        return cv::v_load(lanes);
#else
        return cv::v_setall_f32(1.0f) / d;
#endif
    }

    v_float32x4 h0, h3, h6, cx, cy, cw;
};

// Vector lanes and the scalar unit agree bit for bit on normal numbers only: ARMv7 NEON
// flushes subnormal operands and results to zero. With every coefficient of D and of the
// numerators zero or of magnitude in [2^-100, 2^100], D and both numerators are zero or
// normal in every column below 2^24, and a subnormal X or Y (possible only as the final
// product) truncates to 0 with the fraction 0 whether flushed or not. Other rows (absurd
// transforms) are left to the one-by-one form.
bool groupsAreExact(const RowMapper& m) {
    const float lo = std::ldexp(1.0f, -100), hi = std::ldexp(1.0f, 100);
    for (float v : {m.h0, m.h3, m.h6, m.cx, m.cy, m.cw}) {
        const float a = std::fabs(v);
        if (a != 0.0f && !(a >= lo && a <= hi)) return false;
    }
    return true;
}

// Positions, the inside test, the integer parts and the 8-bit fractions of four columns.
// Outside lanes take position (0, 0) and a cleared `keep`.
struct LumaQuad {
    v_int32x4 ix, iy, fx, fy, keep;
};

struct LumaQuadMapper {
    LumaQuadMapper(const RowMapper& m, float limitX, float limitY)
        : group(m), maxX(cv::v_setall_f32(limitX)), maxY(cv::v_setall_f32(limitY)) {}

    LumaQuad map(int x) const {
        const v_float32x4 minusOne = cv::v_setall_f32(-1.0f), zero = cv::v_setzero_f32();
        const v_float32x4 scale = cv::v_setall_f32(256.0f);
        const v_int32x4 low8 = cv::v_setall_s32(255);
        v_float32x4 X, Y;
        group.map(x, X, Y);
        const v_float32x4 inside = (X > minusOne) & (X < maxX) & (Y > minusOne) & (Y < maxY);
        const v_float32x4 sx = cv::v_select(inside, X, zero);
        const v_float32x4 sy = cv::v_select(inside, Y, zero);
        return {cv::v_trunc(sx), cv::v_trunc(sy), cv::v_trunc(cv::v_max(sx * scale, zero)) & low8,
                cv::v_trunc(cv::v_max(sy * scale, zero)) & low8, cv::v_reinterpret_as_s32(inside)};
    }

    GroupMapper group;
    v_float32x4 maxX, maxY;
};

// True when eight lanes (two groups of four) are all inside and sample columns c ... c + 7 of
// one source row, the usual case for a transform near the identity: their pixels can then be
// loaded as one run instead of one by one.
inline bool isSameRowRun(const v_int32x4& ixA, const v_int32x4& ixB, const v_int32x4& iyA,
                         const v_int32x4& iyB, const v_int32x4& keepA, const v_int32x4& keepB) {
    const v_int32x4 ramp(0, 1, 2, 3), four = cv::v_setall_s32(4);
    const v_int32x4 column = cv::v_setall_s32(cv::v_extract_n<0>(ixA));
    const v_int32x4 row = cv::v_setall_s32(cv::v_extract_n<0>(iyA));
    return cv::v_check_all((ixA - ramp == column) & (ixB - ramp - four == column) &
                           (iyA == row) & (iyB == row) & keepA & keepB);
}

// Bilinear sums of four pixels from their 2 x 2 neighbourhoods: `top` and `bottom` hold the
// pixel pairs (p[0], p[1]) of the two rows, `topWeights` and `bottomWeights` the matching
// weight pairs. Every product and every sum is at most 255 * 254, so 16-bit products added
// pairwise into 32 bits are exact.
inline v_int32x4 bilinearSums(const cv::v_uint16x8& top, const cv::v_uint16x8& bottom,
                              const cv::v_uint16x8& topWeights, const cv::v_uint16x8& bottomWeights) {
    return cv::v_dotprod(cv::v_reinterpret_as_s16(top), cv::v_reinterpret_as_s16(topWeights)) +
           cv::v_dotprod(cv::v_reinterpret_as_s16(bottom), cv::v_reinterpret_as_s16(bottomWeights));
}

// The pixel pairs (p[0], p[1]) of the upper and the lower row of eight neighbourhoods, widened
// to 16 bits. A run along one source row is two 8-byte loads per row, zipped into pairs (the
// last byte read is the right neighbour of the eighth pixel, inside the source); other lanes
// copy their pairs one by one.
inline void fetchNeighbourhoods(const uint8_t* src, size_t srcStride, const LumaQuad& a,
                                const LumaQuad& b, cv::v_uint16x8& topLo, cv::v_uint16x8& topHi,
                                cv::v_uint16x8& bottomLo, cv::v_uint16x8& bottomHi) {
    cv::v_uint8x16 top, bottom;
    if (isSameRowRun(a.ix, b.ix, a.iy, b.iy, a.keep, b.keep)) {
        const uint8_t* p = src + static_cast<size_t>(cv::v_extract_n<0>(a.iy)) * srcStride +
                           static_cast<size_t>(cv::v_extract_n<0>(a.ix));
        const uint8_t* q = p + srcStride;
        cv::v_uint8x16 unused;
        cv::v_zip(cv::v_load_low(p), cv::v_load_low(p + 1), top, unused);
        cv::v_zip(cv::v_load_low(q), cv::v_load_low(q + 1), bottom, unused);
    } else {
        int32_t ix[8], iy[8];
        cv::v_store(ix, a.ix);
        cv::v_store(ix + 4, b.ix);
        cv::v_store(iy, a.iy);
        cv::v_store(iy + 4, b.iy);
        uint8_t topPairs[16], bottomPairs[16];
        for (int i = 0; i < 8; ++i) {
            const uint8_t* p = src + static_cast<size_t>(iy[i]) * srcStride + static_cast<size_t>(ix[i]);
            std::memcpy(topPairs + 2 * i, p, 2);
            std::memcpy(bottomPairs + 2 * i, p + srcStride, 2);
        }
        top = cv::v_load(topPairs);
        bottom = cv::v_load(bottomPairs);
    }
    cv::v_expand(top, topLo, topHi);
    cv::v_expand(bottom, bottomLo, bottomHi);
}

// Positions and the inside test of four pairs: the source pair column and row of each lane,
// and `keep` cleared for outside lanes, which take pair (0, 0).
struct ChromaQuad {
    v_int32x4 ix, iy, keep;
};

struct ChromaQuadMapper {
    ChromaQuadMapper(const RowMapper& m, float limitX, float limitY)
        : group(m), maxX(cv::v_setall_f32(limitX)), maxY(cv::v_setall_f32(limitY)) {}

    ChromaQuad map(int x) const {
        const v_float32x4 minusOne = cv::v_setall_f32(-1.0f), zero = cv::v_setzero_f32();
        const v_float32x4 half = cv::v_setall_f32(0.5f);
        v_float32x4 X, Y;
        group.map(x, X, Y);
        const v_float32x4 sx = X + half, sy = Y + half;
        const v_float32x4 inside = (sx > minusOne) & (sx < maxX) & (sy > minusOne) & (sy < maxY);
        return {cv::v_trunc(cv::v_select(inside, sx, zero)),
                cv::v_trunc(cv::v_select(inside, sy, zero)), cv::v_reinterpret_as_s32(inside)};
    }

    GroupMapper group;
    v_float32x4 maxX, maxY;
};

}  // namespace

// Eight columns at a time: positions, weights and blends in vector lanes, only the 2 x 2
// fetches per pixel (each row's pair as one two-byte copy). The weights are the 16-bit
// products of fractions and complements (at most 255 * 255) shifted right by 8, as in the
// one-by-one form. Outside lanes read pixel (0, 0), which exists, and write 0. Returns the
// first column not written.
int warpLumaGroups(const uint8_t* src, float limitX, float limitY, size_t srcStride,
                   const RowMapper& mapper, int from, int width, uint8_t* out) {
    if (!groupsAreExact(mapper)) return from;
    using cv::v_uint16x8;
    const LumaQuadMapper quads(mapper, limitX, limitY);
    const v_uint16x8 full = cv::v_setall_u16(255);
    int x = from;
    for (; x + 8 <= width; x += 8) {
        const LumaQuad a = quads.map(x), b = quads.map(x + 4);
        const v_uint16x8 fx = cv::v_reinterpret_as_u16(cv::v_pack(a.fx, b.fx));
        const v_uint16x8 fy = cv::v_reinterpret_as_u16(cv::v_pack(a.fy, b.fy));
        const v_uint16x8 gx = full - fx, gy = full - fy;
        v_uint16x8 topLo, topHi, bottomLo, bottomHi;
        cv::v_zip(cv::v_mul_wrap(gx, gy) >> 8, cv::v_mul_wrap(fx, gy) >> 8, topLo, topHi);
        cv::v_zip(cv::v_mul_wrap(gx, fy) >> 8, cv::v_mul_wrap(fx, fy) >> 8, bottomLo, bottomHi);

        v_uint16x8 pTopLo, pTopHi, pBottomLo, pBottomHi;
        fetchNeighbourhoods(src, srcStride, a, b, pTopLo, pTopHi, pBottomLo, pBottomHi);
        const v_int32x4 lo = (bilinearSums(pTopLo, pBottomLo, topLo, bottomLo) >> 8) & a.keep;
        const v_int32x4 hi = (bilinearSums(pTopHi, pBottomHi, topHi, bottomHi) >> 8) & b.keep;
        cv::v_pack_u_store(out + x, cv::v_pack(lo, hi));
    }
    return x;
}

// Eight pairs at a time: positions in vector lanes; a run along one source row is one 16-byte
// load, other pairs are fetched one by one (each as a two-byte copy) and outside pairs cleared
// by a mask. Returns the first pair not written.
int warpChromaGroups(const uint8_t* src, float limitX, float limitY, size_t srcStride,
                     const RowMapper& mapper, int from, int width, uint8_t* out) {
    if (!groupsAreExact(mapper)) return from;
    const ChromaQuadMapper quads(mapper, limitX, limitY);
    int x = from;
    for (; x + 8 <= width; x += 8) {
        const ChromaQuad a = quads.map(x), b = quads.map(x + 4);
        uint8_t* dst = out + 2 * static_cast<size_t>(x);
        if (isSameRowRun(a.ix, b.ix, a.iy, b.iy, a.keep, b.keep)) {
            const size_t row = static_cast<size_t>(cv::v_extract_n<0>(a.iy));
            const size_t column = static_cast<size_t>(cv::v_extract_n<0>(a.ix));
            cv::v_store(dst, cv::v_load(src + row * srcStride + 2 * column));
            continue;
        }
        int32_t ix[8], iy[8];
        cv::v_store(ix, a.ix);
        cv::v_store(ix + 4, b.ix);
        cv::v_store(iy, a.iy);
        cv::v_store(iy + 4, b.iy);
        uint8_t pairs[16];
        for (int i = 0; i < 8; ++i)
            std::memcpy(pairs + 2 * i,
                        src + static_cast<size_t>(iy[i]) * srcStride + 2 * static_cast<size_t>(ix[i]), 2);
        // All-ones or zero 32-bit masks pack to all-ones or zero 16-bit masks, one per pair.
        const cv::v_uint8x16 keep = cv::v_reinterpret_as_u8(cv::v_pack(a.keep, b.keep));
        cv::v_store(dst, cv::v_load(pairs) & keep);
    }
    return x;
}
#else
int warpLumaGroups(const uint8_t*, float, float, size_t, const RowMapper&, int from, int,
                   uint8_t*) {
    return from;
}
int warpChromaGroups(const uint8_t*, float, float, size_t, const RowMapper&, int from, int,
                     uint8_t*) {
    return from;
}
#endif

}  // namespace duolux
