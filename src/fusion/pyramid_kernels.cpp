#include "fusion/pyramid_kernels.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "engine/borders.h"

namespace duolux {

void pyrDownColumnsScalar(const uint8_t* const rows[5], int from, int count, uint16_t* sums) {
    const uint8_t* r0 = rows[0];
    const uint8_t* r1 = rows[1];
    const uint8_t* r2 = rows[2];
    const uint8_t* r3 = rows[3];
    const uint8_t* r4 = rows[4];
    for (int x = from; x < count; ++x)
        sums[x] = static_cast<uint16_t>(r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x]);
}

void pyrDownColumns(const uint8_t* const rows[5], int count, uint16_t* sums) {
    int x = 0;
#if CV_SIMD128
    const cv::v_uint16x8 four = cv::v_setall_u16(4);
    const cv::v_uint16x8 six = cv::v_setall_u16(6);
    for (; x + 16 <= count; x += 16) {
        cv::v_uint16x8 lo[5], hi[5];
        for (int k = 0; k < 5; ++k) cv::v_expand(cv::v_load(rows[k] + x), lo[k], hi[k]);
        const cv::v_uint16x8 sumLo = lo[0] + lo[4] + (lo[1] + lo[3]) * four + lo[2] * six;
        const cv::v_uint16x8 sumHi = hi[0] + hi[4] + (hi[1] + hi[3]) * four + hi[2] * six;
        cv::v_store(sums + x, sumLo);
        cv::v_store(sums + x + 8, sumHi);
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

// One channel of a row of `width` entries spaced `channels` apart. Columns whose five taps lie
// inside the row take the plain formula; the edge columns take the mirrored taps, which give
// exactly the written-out edge forms of the header.
void decimateChannel(const uint16_t* s, int width, int channels, uint8_t* out) {
    const int outCount = (width + 1) / 2;
    const int interiorEnd = width >= 3 ? (width - 3) / 2 + 1 : 1;  // last c with 2c + 2 < width
    out[0] = static_cast<uint8_t>(mirroredTaps(s, width, channels, 0) >> 8);
    for (int c = 1; c < interiorEnd; ++c) {
        const uint16_t* p = s + (2 * c) * channels;
        const unsigned sum = p[-2 * channels] + 4u * p[-channels] + 6u * p[0] + 4u * p[channels] +
                             p[2 * channels];
        out[c * channels] = static_cast<uint8_t>(sum >> 8);
    }
    for (int c = interiorEnd > 1 ? interiorEnd : 1; c < outCount; ++c)
        out[c * channels] = static_cast<uint8_t>(mirroredTaps(s, width, channels, 2 * c) >> 8);
}

}  // namespace

void decimateRow(const uint16_t* sums, int width, uint8_t* out) {
    if (width <= 0) return;
    decimateChannel(sums, width, 1, out);
}

void decimateRowVU(const uint16_t* sums, int widthPairs, uint8_t* out) {
    if (widthPairs <= 0) return;
    decimateChannel(sums, widthPairs, 2, out);
    decimateChannel(sums + 1, widthPairs, 2, out + 1);
}

void decimateRowNN(const uint8_t* in, int outCount, uint8_t* out) {
    int c = 0;
#if CV_SIMD128
    // 32 input bytes give the 16 even ones; the last input byte read is in[2c + 31], which the
    // loop bound keeps inside the (2 * outCount - 1)-byte row.
    for (; 2 * c + 32 <= 2 * outCount - 1; c += 16) {
        cv::v_uint8x16 even, odd;
        cv::v_load_deinterleave(in + 2 * c, even, odd);
        cv::v_store(out + c, even);
    }
#endif
    for (; c < outCount; ++c) out[c] = in[2 * c];
}

}  // namespace duolux
