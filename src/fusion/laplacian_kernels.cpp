/*
 * Expands a coarser row to twice its width in fixed point, and subtracts that expansion from a
 * fine row to get the Laplacian detail. upsampleRows works vertically first and gives 16-bit sums
 * scaled by 8; the horizontal functions take one of these sum rows and remove the scale. In each
 * horizontal function a vector body covers the bulk of the interior from coarse entry 1 and
 * returns the entry it reached. Plain loops finish the interior from there, and the two end
 * entries are handled apart because their neighbours follow border rules.
 */
#include "fusion/laplacian_kernels.h"

#include <algorithm>

#include "fusion/fuse_lanes.h"

namespace duolux {

// The weights 1, 6, 1 and 4, 4 both add up to 8, so a sum is at most 8 * 255 = 2040. The
// horizontal step relies on that bound to stay within a byte without clamping.
void upsampleRowsScalar(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                        int from, int to, uint16_t* vertEven, uint16_t* vertOdd) {
    for (int x = from; x < to; ++x) {
        vertEven[x] = static_cast<uint16_t>(above[x] + 6 * centre[x] + below[x]);
        vertOdd[x] = static_cast<uint16_t>(4 * (centre[x] + below[x]));
    }
}

void upsampleRows(const uint8_t* above, const uint8_t* centre, const uint8_t* below, int count,
                  uint16_t* vertEven, uint16_t* vertOdd) {
    int x = 0;
#if CV_SIMD128
    // 6 c as a wrapping product (the saturating one of the intrinsics is slow).
    const cv::v_uint16x8 six = cv::v_setall_u16(6);
    for (; x + 16 <= count; x += 16) {
        cv::v_uint16x8 aLo, aHi, cLo, cHi, bLo, bHi;
        cv::v_expand(cv::v_load(above + x), aLo, aHi);
        cv::v_expand(cv::v_load(centre + x), cLo, cHi);
        cv::v_expand(cv::v_load(below + x), bLo, bHi);
        cv::v_store(vertEven + x, aLo + bLo + cv::v_mul_wrap(cLo, six));
        cv::v_store(vertEven + x + 8, aHi + bHi + cv::v_mul_wrap(cHi, six));
        cv::v_store(vertOdd + x, (cLo + bLo) << 2);
        cv::v_store(vertOdd + x + 8, (cHi + bHi) << 2);
    }
#endif
    // Takes the fewer than 16 entries left over, or the whole row when there is no vector body and
    // x is still 0.
    upsampleRowsScalar(above, centre, below, x, count, vertEven, vertOdd);
}

namespace {

// Fine positions 2k and 2k + 1 (when inside the row) of one channel, neighbours by the border
// rules. Used for the first and last coarse entries.
inline void expandAtEdge(const uint16_t* s, int k, int fine, int coarse, int channels,
                         uint8_t* out) {
    const unsigned prev = s[expansionPrev(k, coarse) * channels];
    const unsigned next = s[expansionNext(k, fine, coarse) * channels];
    const unsigned centre = s[k * channels];
    // The weights add up to 8 again, so the shift by 6 removes 64: a flat area of 100 has sums of
    // 800, and 6400 >> 6 is 100. The odd position has 8 * 2 = 16 to remove, and 1600 >> 4 is 100
    // too. Both shifts round down.
    out[2 * k * channels] = static_cast<uint8_t>((prev + 6 * centre + next) >> 6);
    // With an odd fine width the last coarse entry has no odd position: for fine = 5, coarse is 3
    // and entry 2 would write position 5, past the row.
    if (2 * k + 1 < fine) out[(2 * k + 1) * channels] = static_cast<uint8_t>((centre + next) >> 4);
}

// Interior coarse entries [from, to): both neighbours and both fine positions inside the row.
void expandInterior(const uint16_t* s, int channels, int from, int to, uint8_t* out) {
    // An empty range, as in rows of one or two coarse entries, does nothing.
    for (int k = from; k < to; ++k)
        for (int ch = 0; ch < channels; ++ch) {
            const unsigned prev = s[(k - 1) * channels + ch];
            const unsigned centre = s[k * channels + ch];
            const unsigned next = s[(k + 1) * channels + ch];
            out[2 * k * channels + ch] = static_cast<uint8_t>((prev + 6 * centre + next) >> 6);
            out[(2 * k + 1) * channels + ch] = static_cast<uint8_t>((centre + next) >> 4);
        }
}

void expandEdges(const uint16_t* s, int fine, int channels, uint8_t* out) {
    const int coarse = (fine + 1) / 2;
    for (int ch = 0; ch < channels; ++ch) {
        expandAtEdge(s + ch, 0, fine, coarse, channels, out + ch);
        // A single coarse entry is both first and last, and has been done already.
        if (coarse > 1) expandAtEdge(s + ch, coarse - 1, fine, coarse, channels, out + ch);
    }
}

#if CV_SIMD128
using fuse_lanes::expandLanes;

// Interior entries from 1 on, eight at a time (16 fine bytes); returns the entry reached.
int expandRowBody(const uint16_t* s, int coarse, uint8_t* out) {
    int k = 1;
    // The load at k + 1 reads up to entry k + 8, which must not pass coarse - 1. With coarse = 10
    // one round runs and 9 is returned, leaving just the two end entries.
    for (; k + 9 <= coarse; k += 8) {
        cv::v_uint16x8 even, odd, lo, hi;
        expandLanes(cv::v_load(s + k - 1), cv::v_load(s + k), cv::v_load(s + k + 1), even, odd);
        cv::v_zip(even, odd, lo, hi);
        // Reading the lanes as signed changes nothing, since expanded values do not exceed 255;
        // the saturating pack therefore keeps them exact.
        cv::v_store(out + 2 * k,
                    cv::v_pack_u(cv::v_reinterpret_as_s16(lo), cv::v_reinterpret_as_s16(hi)));
    }
    return k;
}

// The same over (V, U) pairs, four pairs (eight fine pairs, 16 bytes) at a time: the fine pairs
// interleave as whole 32-bit (V, U) lanes.
int expandRowVUBody(const uint16_t* s, int coarse, uint8_t* out) {
    int k = 1;
    // Here the last load reaches pair k + 4, hence the bound of 5. Neighbours of the same channel
    // lie two entries apart, so the loads step by whole pairs.
    for (; k + 5 <= coarse; k += 4) {
        cv::v_uint16x8 even, odd;
        expandLanes(cv::v_load(s + 2 * (k - 1)), cv::v_load(s + 2 * k), cv::v_load(s + 2 * (k + 1)),
                    even, odd);
        cv::v_uint32x4 lo, hi;
        cv::v_zip(cv::v_reinterpret_as_u32(even), cv::v_reinterpret_as_u32(odd), lo, hi);
        cv::v_store(out + 4 * k,
                    cv::v_pack_u(cv::v_reinterpret_as_s16(lo), cv::v_reinterpret_as_s16(hi)));
    }
    return k;
}

// g - up over 16 fine bytes, `up` in two 16-bit halves.
inline void subtractLanes(const uint8_t* g, const cv::v_uint16x8& upLo, const cv::v_uint16x8& upHi,
                          int16_t* lap) {
    cv::v_uint16x8 gLo, gHi;
    cv::v_expand(cv::v_load(g), gLo, gHi);
    // Both operands lie in 0 ... 255, so the signed difference lies in -255 ... 255 and cannot
    // overflow.
    cv::v_store(lap, cv::v_reinterpret_as_s16(gLo) - cv::v_reinterpret_as_s16(upLo));
    cv::v_store(lap + 8, cv::v_reinterpret_as_s16(gHi) - cv::v_reinterpret_as_s16(upHi));
}

// expandRowBody and expandRowVUBody with the subtraction instead of the store of the expansion.
int laplacianRowBody(const uint16_t* s, const uint8_t* g, int coarse, int16_t* lap) {
    int k = 1;
    for (; k + 9 <= coarse; k += 8) {
        cv::v_uint16x8 even, odd, lo, hi;
        expandLanes(cv::v_load(s + k - 1), cv::v_load(s + k), cv::v_load(s + k + 1), even, odd);
        cv::v_zip(even, odd, lo, hi);
        subtractLanes(g + 2 * k, lo, hi, lap + 2 * k);
    }
    return k;
}

int laplacianRowVUBody(const uint16_t* s, const uint8_t* g, int coarse, int16_t* lap) {
    int k = 1;
    for (; k + 5 <= coarse; k += 4) {
        cv::v_uint16x8 even, odd;
        expandLanes(cv::v_load(s + 2 * (k - 1)), cv::v_load(s + 2 * k), cv::v_load(s + 2 * (k + 1)),
                    even, odd);
        cv::v_uint32x4 lo, hi;
        cv::v_zip(cv::v_reinterpret_as_u32(even), cv::v_reinterpret_as_u32(odd), lo, hi);
        subtractLanes(g + 4 * k, cv::v_reinterpret_as_u16(lo), cv::v_reinterpret_as_u16(hi),
                      lap + 4 * k);
    }
    return k;
}
#endif

// The entries the vector bodies leave, with the plain forms: fine entries [0, 2 channels) and
// from 2 k channels on (k the coarse entry reached), expanded into `up` and subtracted.
void laplacianRowRest(const uint16_t* s, const uint8_t* g, int fine, int channels, int k,
                      uint8_t* up, int16_t* lap) {
    const int coarse = (fine + 1) / 2;
    // `up` is scratch space and is filled only where the vector body did not go. For fine = 20 and
    // one channel the body returns k = 9 and has written details 2 ... 17; only entries 0, 1, 18
    // and 19 of `up` are set here, so callers cannot use it as the full expansion.
    expandInterior(s, channels, k, coarse - 1, up);
    expandEdges(s, fine, channels, up);
    const int head = std::min(2, fine) * channels;
    laplacianRowScalar(g, up, 0, head, lap);
    // With fine = 1 the start lies past the end and the loop is empty, so the single entry is
    // subtracted just once, by the call above.
    laplacianRowScalar(g, up, std::max(2 * k * channels, head), fine * channels, lap);
}

}  // namespace

void laplacianRowH(const uint16_t* sums, const uint8_t* g, int fineWidth, uint8_t* up,
                   int16_t* lap) {
    // An empty row must leave here: expandEdges would still read and write entry 0.
    if (fineWidth <= 0) return;
    // Entry 0 belongs to the edge code, so without a vector body the plain loop starts at 1.
    int k = 1;
#if CV_SIMD128
    k = laplacianRowBody(sums, g, (fineWidth + 1) / 2, lap);
#endif
    laplacianRowRest(sums, g, fineWidth, 1, k, up, lap);
}

void laplacianRowVU(const uint16_t* sums, const uint8_t* g, int fineWidthPairs, uint8_t* up,
                    int16_t* lap) {
    if (fineWidthPairs <= 0) return;
    int k = 1;
#if CV_SIMD128
    k = laplacianRowVUBody(sums, g, (fineWidthPairs + 1) / 2, lap);
#endif
    laplacianRowRest(sums, g, fineWidthPairs, 2, k, up, lap);
}

void upsampleRowHScalar(const uint16_t* sums, int fineWidth, uint8_t* out) {
    if (fineWidth <= 0) return;
    expandInterior(sums, 1, 1, (fineWidth + 1) / 2 - 1, out);
    expandEdges(sums, fineWidth, 1, out);
}

void upsampleRowVUScalar(const uint16_t* sums, int fineWidthPairs, uint8_t* out) {
    if (fineWidthPairs <= 0) return;
    expandInterior(sums, 2, 1, (fineWidthPairs + 1) / 2 - 1, out);
    expandEdges(sums, fineWidthPairs, 2, out);
}

void upsampleRowH(const uint16_t* sums, int fineWidth, uint8_t* out) {
    if (fineWidth <= 0) return;
    const int coarse = (fineWidth + 1) / 2;
    int k = 1;
#if CV_SIMD128
    k = expandRowBody(sums, coarse, out);
#endif
    // Stops before the last coarse entry, which has no right neighbour in `sums`.
    expandInterior(sums, 1, k, coarse - 1, out);
    expandEdges(sums, fineWidth, 1, out);
}

void upsampleRowVU(const uint16_t* sums, int fineWidthPairs, uint8_t* out) {
    if (fineWidthPairs <= 0) return;
    const int coarse = (fineWidthPairs + 1) / 2;
    int k = 1;
#if CV_SIMD128
    k = expandRowVUBody(sums, coarse, out);
#endif
    expandInterior(sums, 2, k, coarse - 1, out);
    expandEdges(sums, fineWidthPairs, 2, out);
}

void laplacianRowScalar(const uint8_t* g, const uint8_t* up, int from, int to, int16_t* lap) {
    for (int x = from; x < to; ++x) lap[x] = static_cast<int16_t>(g[x] - up[x]);
}

void widenRow(const uint8_t* g, int count, int16_t* lap) {
    // The same result as laplacianRowScalar with an `up` row of zeros: the values stay 0 ... 255,
    // only the type becomes signed.
    for (int x = 0; x < count; ++x) lap[x] = static_cast<int16_t>(g[x]);
}

}  // namespace duolux
