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

void pyrDownColumns(const uint8_t* const rows[5], int count, uint16_t* sums) {
    int x = 0;
#if CV_SIMD128
    // Shifts and adds: the 16-bit lane products of the intrinsics saturate (and are slow), the
    // sums here never exceed 4080.
    auto taps = [](const cv::v_uint16x8* r) {
        return r[0] + r[4] + ((r[1] + r[3]) << 2) + (r[2] << 2) + (r[2] << 1);
    };
    for (; x + 16 <= count; x += 16) {
        cv::v_uint16x8 lo[5], hi[5];
        for (int k = 0; k < 5; ++k) cv::v_expand(cv::v_load(rows[k] + x), lo[k], hi[k]);
        cv::v_store(sums + x, taps(lo));
        cv::v_store(sums + x + 8, taps(hi));
    }
#endif
    pyrDownColumnsScalar(rows, x, count, sums);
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

#if CV_SIMD128
// The tap sum of eight outputs from the even and odd entries starting two before their centres;
// at most 65280, so the 16-bit lanes never wrap.
inline cv::v_uint16x8 decimateTaps(const cv::v_uint16x8& e0, const cv::v_uint16x8& o0,
                                   const cv::v_uint16x8& e1, const cv::v_uint16x8& o1,
                                   const cv::v_uint16x8& e2) {
    return e0 + e2 + ((o0 + o1) << 2) + (e1 << 2) + (e1 << 1);
}

// Interior columns from 1 on, eight at a time while the loads stay inside the row; returns the
// column reached.
int decimateRowBody(const uint16_t* s, int width, uint8_t* out) {
    int c = 1;
    for (; 2 * c + 18 <= width; c += 8) {
        cv::v_uint16x8 e0, o0, e1, o1, e2, o2;
        cv::v_load_deinterleave(s + 2 * c - 2, e0, o0);
        cv::v_load_deinterleave(s + 2 * c, e1, o1);
        cv::v_load_deinterleave(s + 2 * c + 2, e2, o2);
        cv::v_pack_store(out + c, cv::v_shr<8>(decimateTaps(e0, o0, e1, o1, e2)));
    }
    return c;
}

int decimateRowVUBody(const uint16_t* s, int widthPairs, uint8_t* out) {
    int c = 1;
    for (; 2 * c + 18 <= widthPairs; c += 8) {
        // Per group of four entries: V and U of an even pair, V and U of the odd pair after it.
        cv::v_uint16x8 ve0, ue0, vo0, uo0, ve1, ue1, vo1, uo1, ve2, ue2, vo2, uo2;
        cv::v_load_deinterleave(s + 2 * (2 * c - 2), ve0, ue0, vo0, uo0);
        cv::v_load_deinterleave(s + 2 * (2 * c), ve1, ue1, vo1, uo1);
        cv::v_load_deinterleave(s + 2 * (2 * c + 2), ve2, ue2, vo2, uo2);
        const cv::v_uint16x8 v = cv::v_shr<8>(decimateTaps(ve0, vo0, ve1, vo1, ve2));
        const cv::v_uint16x8 u = cv::v_shr<8>(decimateTaps(ue0, uo0, ue1, uo1, ue2));
        cv::v_uint16x8 lo, hi;
        cv::v_zip(v, u, lo, hi);
        cv::v_store(out + 2 * c, cv::v_pack(lo, hi));
    }
    return c;
}
#endif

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

void decimateRow(const uint16_t* sums, int width, uint8_t* out) {
    if (width <= 0) return;
    int c = 1;
#if CV_SIMD128
    c = decimateRowBody(sums, width, out);
#endif
    decimateInterior(sums, 1, c, decimateInteriorEnd(width), out);
    decimateEdges(sums, width, 1, out);
}

void decimateRowVU(const uint16_t* sums, int widthPairs, uint8_t* out) {
    if (widthPairs <= 0) return;
    int c = 1;
#if CV_SIMD128
    c = decimateRowVUBody(sums, widthPairs, out);
#endif
    for (int ch = 0; ch < 2; ++ch) {
        decimateInterior(sums + ch, 2, c, decimateInteriorEnd(widthPairs), out + ch);
        decimateEdges(sums + ch, widthPairs, 2, out + ch);
    }
}

}  // namespace duolux
