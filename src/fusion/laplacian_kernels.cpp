#include "fusion/laplacian_kernels.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

void upsampleRowsScalar(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                        int from, int count, uint16_t* vertEven, uint16_t* vertOdd) {
    for (int x = from; x < count; ++x) {
        vertEven[x] = static_cast<uint16_t>(above[x] + 6 * centre[x] + below[x]);
        vertOdd[x] = static_cast<uint16_t>(4 * (centre[x] + below[x]));
    }
}

void upsampleRows(const uint8_t* above, const uint8_t* centre, const uint8_t* below, int count,
                  uint16_t* vertEven, uint16_t* vertOdd) {
    int x = 0;
#if CV_SIMD128
    const cv::v_uint16x8 six = cv::v_setall_u16(6);
    for (; x + 16 <= count; x += 16) {
        cv::v_uint16x8 aLo, aHi, cLo, cHi, bLo, bHi;
        cv::v_expand(cv::v_load(above + x), aLo, aHi);
        cv::v_expand(cv::v_load(centre + x), cLo, cHi);
        cv::v_expand(cv::v_load(below + x), bLo, bHi);
        cv::v_store(vertEven + x, aLo + cLo * six + bLo);
        cv::v_store(vertEven + x + 8, aHi + cHi * six + bHi);
        cv::v_store(vertOdd + x, (cLo + bLo) << 2);
        cv::v_store(vertOdd + x + 8, (cHi + bHi) << 2);
    }
#endif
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
    out[2 * k * channels] = static_cast<uint8_t>((prev + 6 * centre + next) >> 6);
    if (2 * k + 1 < fine) out[(2 * k + 1) * channels] = static_cast<uint8_t>((centre + next) >> 4);
}

void expandChannel(const uint16_t* s, int fine, int channels, uint8_t* out) {
    if (fine <= 0) return;
    const int coarse = (fine + 1) / 2;
    expandAtEdge(s, 0, fine, coarse, channels, out);
    // Interior coarse entries have both neighbours and both fine positions inside the row.
    for (int k = 1; k + 1 < coarse; ++k) {
        const unsigned prev = s[(k - 1) * channels];
        const unsigned centre = s[k * channels];
        const unsigned next = s[(k + 1) * channels];
        out[2 * k * channels] = static_cast<uint8_t>((prev + 6 * centre + next) >> 6);
        out[(2 * k + 1) * channels] = static_cast<uint8_t>((centre + next) >> 4);
    }
    if (coarse > 1) expandAtEdge(s, coarse - 1, fine, coarse, channels, out);
}

}  // namespace

void upsampleRowH(const uint16_t* sums, int fineWidth, uint8_t* out) {
    expandChannel(sums, fineWidth, 1, out);
}

void upsampleRowVU(const uint16_t* sums, int fineWidthPairs, uint8_t* out) {
    expandChannel(sums, fineWidthPairs, 2, out);
    expandChannel(sums + 1, fineWidthPairs, 2, out + 1);
}

void laplacianRow(const uint8_t* g, const uint8_t* up, int count, int16_t* lap) {
    for (int x = 0; x < count; ++x) lap[x] = static_cast<int16_t>(g[x] - up[x]);
}

void widenRow(const uint8_t* g, int count, int16_t* lap) {
    for (int x = 0; x < count; ++x) lap[x] = static_cast<int16_t>(g[x]);
}

}  // namespace duolux
