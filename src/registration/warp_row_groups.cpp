#include "registration/warp_row_groups.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "registration/exact_lanes.h"

namespace duolux {

#if CV_SIMD128
namespace {

using cv::v_float32x4;
using cv::v_int16x8;
using cv::v_int32x4;

// Positions of four columns at once, with the operations of RowMapper::map in the same order,
// so every lane equals the one-by-one result.
struct GroupMapper {
    explicit GroupMapper(const RowMapper& m)
        : h0(cv::v_setall_f32(m.h0)), h3(cv::v_setall_f32(m.h3)), h6(cv::v_setall_f32(m.h6)),
          cx(cv::v_setall_f32(m.cx)), cy(cv::v_setall_f32(m.cy)), cw(cv::v_setall_f32(m.cw)) {}

    void map(int x, v_float32x4& X, v_float32x4& Y) const {
        map(cv::v_cvt_f32(v_int32x4(x, x + 1, x + 2, x + 3)), X, Y);
    }

    // The same for the columns in `fx`.
    void map(const v_float32x4& fx, v_float32x4& X, v_float32x4& Y) const {
        const v_float32x4 r = quotient(1.0f, cw + fx * h6);
        X = (cx + fx * h0) * r;
        Y = (cy + fx * h3) * r;
    }

    // The exact quotient n / d.
    static v_float32x4 quotient(float n, const v_float32x4& d) {
        return exactQuotient(cv::v_setall_f32(n), d);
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

// Source rows below the current ones fetched ahead of the run loads.
constexpr int kPrefetchRows = 4;

// Luma runs are looked for within this many source columns and rows, so that 256 times a
// position stays far from the 32-bit limit.
constexpr int kMaxRunPlaneSide = 1 << 22;

// Sixteen luma columns whose 2 x 2 neighbourhoods sit at source columns `column` + lane, on
// rows `row` and `row` + 1 for the lanes whose `upper` byte is set and on rows `row` + 1 and
// `row` + 2 for the others.
struct LumaRun {
    int column, row;
    bool twoRows;          // some lanes on rows `row` + 1 and `row` + 2
    cv::v_uint8x16 upper;
    cv::v_uint16x8 fx[2], fy[2];  // 8-bit fractions of lanes 0-7 and 8-15
};

// Positions of sixteen columns scaled by 256. 256 / D is exactly 256 times the quotient 1 / D,
// and scaling by a power of two commutes with rounding, so where 256 X is a normal number it is
// exactly 256 times the one-by-one X (and so for Y): its truncation t has the integer part
// t >> 8 and the fraction t & 255 of the one-by-one form. Lanes where it is not (an overflow,
// D = 0, NaN, which ARM truncates to 0) never pass the run test, which wants every X at column
// 1 or beyond and every integer part in a run, and the group takes the eight-lane path; a Y
// too small to be normal truncates to 0, the row and fraction the one-by-one form gives it.
class LumaRunMapper {
public:
    LumaRunMapper(const RowMapper& m, int cols, int rows)
        : h0(cv::v_setall_f32(m.h0)), h3(cv::v_setall_f32(m.h3)), h6(cv::v_setall_f32(m.h6)),
          cx(cv::v_setall_f32(m.cx)), cy(cv::v_setall_f32(m.cy)), cw(cv::v_setall_f32(m.cw)),
          lastColumn(std::min(cols, kMaxRunPlaneSide) - 17), rows(std::min(rows, kMaxRunPlaneSide)) {}

    // False when the sixteen columns from x are not such a run.
    bool map(int x, LumaRun& run) const {
        const v_int32x4 base = cv::v_setall_s32(x) + v_int32x4(0, 1, 2, 3), four = cv::v_setall_s32(4);
        v_int32x4 t[4], u[4];
        scaledQuad(base, t[0], u[0]);
        scaledQuad(base + four, t[1], u[1]);
        scaledQuad(base + four + four, t[2], u[2]);
        scaledQuad(base + four + four + four, t[3], u[3]);
        const int t0 = cv::v_extract_n<0>(t[0]);
        const int u0 = std::min(cv::v_extract_n<0>(u[0]), cv::v_extract_n<3>(u[3]));
        if (t0 < 256 || u0 < 0) return false;
        run.column = t0 >> 8;
        run.row = u0 >> 8;
        if (run.column > lastColumn || run.row > rows - 2) return false;
        // Offsets from (256 column, 256 row): below 16 * 256 in every lane of a run, so the
        // saturating packs to 16 bits keep them, and no other value packs into that range.
        const v_int32x4 dx = cv::v_setall_s32(run.column * 256), dy = cv::v_setall_s32(run.row * 256);
        const v_int16x8 sx[2] = {cv::v_pack(t[0] - dx, t[1] - dx), cv::v_pack(t[2] - dx, t[3] - dx)};
        const v_int16x8 sy[2] = {cv::v_pack(u[0] - dy, u[1] - dy), cv::v_pack(u[2] - dy, u[3] - dy)};
        const v_int16x8 zero = cv::v_setzero_s16();
        // Row offsets 0 or 1 (0 only when no row lies below the second): no other bits set.
        const v_int16x8 rowOffsets = cv::v_setall_s16(run.row + 2 < rows ? ~1 : ~0);
        const v_int16x8 hy[2] = {sy[0] >> 8, sy[1] >> 8};
        const v_int16x8 inRun = ((sx[0] >> 8) == v_int16x8(0, 1, 2, 3, 4, 5, 6, 7)) &
                                ((sx[1] >> 8) == v_int16x8(8, 9, 10, 11, 12, 13, 14, 15)) &
                                (((hy[0] | hy[1]) & rowOffsets) == zero);
        if (!cv::v_check_all(inRun)) return false;
        const v_int16x8 low8 = cv::v_setall_s16(255);
        run.twoRows = !cv::v_check_all((hy[0] | hy[1]) == zero);
        run.upper = cv::v_reinterpret_as_u8(cv::v_pack(hy[0] == zero, hy[1] == zero));
        for (int k = 0; k < 2; ++k) {
            run.fx[k] = cv::v_reinterpret_as_u16(sx[k] & low8);
            run.fy[k] = cv::v_reinterpret_as_u16(sy[k] & low8);
        }
        return true;
    }

private:
    // 256 X and 256 Y of the four columns in `columns`, truncated.
    void scaledQuad(const v_int32x4& columns, v_int32x4& t, v_int32x4& u) const {
        const v_float32x4 fx = cv::v_cvt_f32(columns);
        const v_float32x4 r = GroupMapper::quotient(256.0f, cw + fx * h6);
        t = cv::v_trunc((cx + fx * h0) * r);
        u = cv::v_trunc((cy + fx * h3) * r);
    }

    v_float32x4 h0, h3, h6, cx, cy, cw;
    int lastColumn, rows;
};

// Sixteen V/U pairs read from source pairs `column` + lane of row `row` where the lane's two
// `upper` bytes are set and of row `row` + 1 elsewhere.
struct ChromaRun {
    int column, row;
    bool twoRows;             // some pairs on row `row` + 1
    cv::v_uint8x16 upper[2];  // pairs 0-7 and 8-15
};

// The nearest source pairs of sixteen output pairs, with the positions of the one-by-one form.
// A lane whose truncated position is not finite (D = 0 or NaN, which ARM truncates to 0, or an
// overflow, which saturates) never passes the run test, which wants every pair column at 1 or
// beyond; the group then takes the eight-lane path.
class ChromaRunMapper {
public:
    ChromaRunMapper(const RowMapper& m, int cols, int rows)
        : group(m), lastColumn(cols - 16), rows(rows) {}

    // False when the sixteen pairs from x are not such a run.
    bool map(int x, ChromaRun& run) const {
        const v_int32x4 base = cv::v_setall_s32(x) + v_int32x4(0, 1, 2, 3), four = cv::v_setall_s32(4);
        v_int32x4 ix[4], iy[4];
        nearestQuad(base, ix[0], iy[0]);
        nearestQuad(base + four, ix[1], iy[1]);
        nearestQuad(base + four + four, ix[2], iy[2]);
        nearestQuad(base + four + four + four, ix[3], iy[3]);
        run.column = cv::v_extract_n<0>(ix[0]);
        run.row = std::min(cv::v_extract_n<0>(iy[0]), cv::v_extract_n<3>(iy[3]));
        if (run.column < 1 || run.column > lastColumn || run.row < 0 || run.row >= rows)
            return false;
        // Offsets from (column, row), packed with saturation: a lane of a run keeps its small
        // offset, and no other value packs into the range a run accepts.
        const v_int32x4 dx = cv::v_setall_s32(run.column), dy = cv::v_setall_s32(run.row);
        const v_int16x8 sx[2] = {cv::v_pack(ix[0] - dx, ix[1] - dx), cv::v_pack(ix[2] - dx, ix[3] - dx)};
        const v_int16x8 sy[2] = {cv::v_pack(iy[0] - dy, iy[1] - dy), cv::v_pack(iy[2] - dy, iy[3] - dy)};
        const v_int16x8 zero = cv::v_setzero_s16();
        // Row offsets 0 or 1 (0 only on the last row): no other bits set.
        const v_int16x8 rowOffsets = cv::v_setall_s16(run.row + 1 < rows ? ~1 : ~0);
        const v_int16x8 inRun = (sx[0] == v_int16x8(0, 1, 2, 3, 4, 5, 6, 7)) &
                                (sx[1] == v_int16x8(8, 9, 10, 11, 12, 13, 14, 15)) &
                                (((sy[0] | sy[1]) & rowOffsets) == zero);
        if (!cv::v_check_all(inRun)) return false;
        run.twoRows = !cv::v_check_all((sy[0] | sy[1]) == zero);
        run.upper[0] = cv::v_reinterpret_as_u8(sy[0] == zero);
        run.upper[1] = cv::v_reinterpret_as_u8(sy[1] == zero);
        return true;
    }

private:
    // Truncated X + 0.5 and Y + 0.5 of the four columns in `columns`.
    void nearestQuad(const v_int32x4& columns, v_int32x4& ix, v_int32x4& iy) const {
        const v_float32x4 half = cv::v_setall_f32(0.5f);
        v_float32x4 X, Y;
        group.map(cv::v_cvt_f32(columns), X, Y);
        ix = cv::v_trunc(X + half);
        iy = cv::v_trunc(Y + half);
    }

    GroupMapper group;
    int lastColumn, rows;
};

// Eight columns: positions, weights and blends in vector lanes, only the 2 x 2 fetches per
// pixel (each row's pair as one two-byte copy). The weights are the 16-bit products of
// fractions and complements (at most 255 * 255) shifted right by 8, as in the one-by-one form.
// Outside lanes read pixel (0, 0), which exists, and write 0.
void lumaGroupOfEight(const uint8_t* src, size_t srcStride, const LumaQuadMapper& quads, int x,
                      uint8_t* out) {
    using cv::v_uint16x8;
    const v_uint16x8 full = cv::v_setall_u16(255);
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

// One output byte per u16 lane: (p00 w00 + p10 w10 + p01 w01 + p11 w11) >> 8. The weights add
// up to at most 254, so the sum stays below 255 * 255 and 16-bit lanes hold it exactly.
inline cv::v_uint16x8 blendLanes(const cv::v_uint16x8& p00, const cv::v_uint16x8& p10,
                                 const cv::v_uint16x8& p01, const cv::v_uint16x8& p11,
                                 const cv::v_uint16x8& fx, const cv::v_uint16x8& fy) {
    const cv::v_uint16x8 full = cv::v_setall_u16(255);
    const cv::v_uint16x8 gx = full - fx, gy = full - fy;
    const cv::v_uint16x8 sum = cv::v_mul_wrap(p00, cv::v_mul_wrap(gx, gy) >> 8) +
                               cv::v_mul_wrap(p10, cv::v_mul_wrap(fx, gy) >> 8) +
                               cv::v_mul_wrap(p01, cv::v_mul_wrap(gx, fy) >> 8) +
                               cv::v_mul_wrap(p11, cv::v_mul_wrap(fx, fy) >> 8);
    return sum >> 8;
}

// Sixteen columns at a time when their neighbourhoods lie along one or two source rows:
// positions and weights in vector lanes and the pixels as a few 16-byte loads. Other groups
// take lumaGroupOfEight twice. Returns the first column not written.
int lumaRuns(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
             const RowMapper& mapper, const LumaQuadMapper& quads, int from, int width,
             uint8_t* out) {
    using cv::v_int16x8;
    using cv::v_uint16x8;
    using cv::v_uint8x16;
    const LumaRunMapper runs(mapper, srcCols, srcRows);
    int x = from;
    for (; x + 16 <= width; x += 16) {
        LumaRun run;
        if (!runs.map(x, run)) {
            lumaGroupOfEight(src, srcStride, quads, x, out);
            lumaGroupOfEight(src, srcStride, quads, x + 8, out);
            continue;
        }
        const uint8_t* p = src + static_cast<size_t>(run.row) * srcStride + static_cast<size_t>(run.column);
        const uint8_t* q = p + srcStride;
        // The row below the second one only matters for lanes on the second row, which exist
        // only when it does; otherwise the second row stands in.
        const uint8_t* below = run.row + 2 < srcRows ? q + srcStride : q;
        // The rows the next output rows reach are the ones below: fetching them ahead keeps
        // the loads of a slanted path through the source from waiting on memory.
        if (run.row + kPrefetchRows < srcRows) __builtin_prefetch(p + kPrefetchRows * srcStride);
        v_uint8x16 top0 = cv::v_load(p), top1 = cv::v_load(p + 1);
        v_uint8x16 bottom0 = cv::v_load(q), bottom1 = cv::v_load(q + 1);
        if (run.twoRows) {
            top0 = cv::v_select(run.upper, top0, bottom0);
            top1 = cv::v_select(run.upper, top1, bottom1);
            bottom0 = cv::v_select(run.upper, bottom0, cv::v_load(below));
            bottom1 = cv::v_select(run.upper, bottom1, cv::v_load(below + 1));
        }
        v_uint16x8 p00[2], p10[2], p01[2], p11[2];
        cv::v_expand(top0, p00[0], p00[1]);
        cv::v_expand(top1, p10[0], p10[1]);
        cv::v_expand(bottom0, p01[0], p01[1]);
        cv::v_expand(bottom1, p11[0], p11[1]);
        const v_uint16x8 lo = blendLanes(p00[0], p10[0], p01[0], p11[0], run.fx[0], run.fy[0]);
        const v_uint16x8 hi = blendLanes(p00[1], p10[1], p01[1], p11[1], run.fx[1], run.fy[1]);
        cv::v_store(out + x, cv::v_pack_u(cv::v_reinterpret_as_s16(lo), cv::v_reinterpret_as_s16(hi)));
    }
    return x;
}

}  // namespace

// Sixteen columns at a time along source rows, then eight at a time. Returns the first column
// not written.
int warpLumaGroups(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                   const RowMapper& mapper, int from, int width, uint8_t* out) {
    if (!groupsAreExact(mapper)) return from;
    const LumaQuadMapper quads(mapper, static_cast<float>(srcCols - 1), static_cast<float>(srcRows - 1));
    int x = lumaRuns(src, srcCols, srcRows, srcStride, mapper, quads, from, width, out);
    for (; x + 8 <= width; x += 8) lumaGroupOfEight(src, srcStride, quads, x, out);
    return x;
}

namespace {

// Eight pairs: positions in vector lanes; a run along one source row is one 16-byte load, other
// pairs are fetched one by one (each as a two-byte copy) and outside pairs cleared by a mask.
void chromaGroupOfEight(const uint8_t* src, size_t srcStride, const ChromaQuadMapper& quads,
                        int x, uint8_t* out) {
    const ChromaQuad a = quads.map(x), b = quads.map(x + 4);
    uint8_t* dst = out + 2 * static_cast<size_t>(x);
    if (isSameRowRun(a.ix, b.ix, a.iy, b.iy, a.keep, b.keep)) {
        const size_t row = static_cast<size_t>(cv::v_extract_n<0>(a.iy));
        const size_t column = static_cast<size_t>(cv::v_extract_n<0>(a.ix));
        cv::v_store(dst, cv::v_load(src + row * srcStride + 2 * column));
        return;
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

// Sixteen pairs at a time when they sit at consecutive pairs of one or two source rows: two
// 16-byte loads per row and a choice per pair. Other groups take chromaGroupOfEight twice.
// Returns the first pair not written.
int chromaRuns(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
               const RowMapper& mapper, const ChromaQuadMapper& quads, int from, int width,
               uint8_t* out) {
    const ChromaRunMapper runs(mapper, srcCols, srcRows);
    int x = from;
    for (; x + 16 <= width; x += 16) {
        ChromaRun run;
        if (!runs.map(x, run)) {
            chromaGroupOfEight(src, srcStride, quads, x, out);
            chromaGroupOfEight(src, srcStride, quads, x + 8, out);
            continue;
        }
        const uint8_t* p = src + static_cast<size_t>(run.row) * srcStride + 2 * static_cast<size_t>(run.column);
        const uint8_t* q = run.row + 1 < srcRows ? p + srcStride : p;
        if (run.row + kPrefetchRows < srcRows) __builtin_prefetch(p + kPrefetchRows * srcStride);
        uint8_t* dst = out + 2 * static_cast<size_t>(x);
        if (!run.twoRows) {
            cv::v_store(dst, cv::v_load(p));
            cv::v_store(dst + 16, cv::v_load(p + 16));
            continue;
        }
        cv::v_store(dst, cv::v_select(run.upper[0], cv::v_load(p), cv::v_load(q)));
        cv::v_store(dst + 16, cv::v_select(run.upper[1], cv::v_load(p + 16), cv::v_load(q + 16)));
    }
    return x;
}

}  // namespace

// Sixteen pairs at a time along source rows, then eight at a time. Returns the first pair not
// written.
int warpChromaGroups(const uint8_t* src, int srcCols, int srcRows, size_t srcStride,
                     const RowMapper& mapper, int from, int width, uint8_t* out) {
    if (!groupsAreExact(mapper)) return from;
    const ChromaQuadMapper quads(mapper, static_cast<float>(srcCols), static_cast<float>(srcRows));
    int x = chromaRuns(src, srcCols, srcRows, srcStride, mapper, quads, from, width, out);
    for (; x + 8 <= width; x += 8) chromaGroupOfEight(src, srcStride, quads, x, out);
    return x;
}
#else
int warpLumaGroups(const uint8_t*, int, int, size_t, const RowMapper&, int from, int, uint8_t*) {
    return from;
}
int warpChromaGroups(const uint8_t*, int, int, size_t, const RowMapper&, int from, int, uint8_t*) {
    return from;
}
#endif

}  // namespace duolux
