#include "resize/enlarge_rows.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

namespace {

// The fixed-point scale of the bilinear weights.
constexpr float kWeightScale = 2048.0f;

// Source position of output `i`, split into its whole sample and the fraction, in the steps
// and precisions of cv::resize: a double position narrowed to float, a float floor.
void linearPosition(double scale, int i, int& sample, float& fraction) {
    fraction = static_cast<float>((i + 0.5) * scale - 0.5);
    sample = cvFloor(fraction);
    fraction -= static_cast<float>(sample);
}

void setWeights(float fraction, LinearTap& tap) {
    tap.w0 = cv::saturate_cast<int16_t>((1.0f - fraction) * kWeightScale);
    tap.w1 = cv::saturate_cast<int16_t>(fraction * kWeightScale);
}

double inverseOfRatio(int srcSize, int dstSize) { return 1. / (double(dstSize) / srcSize); }

}  // namespace

void linearColumnTaps(int srcSize, int dstSize, LinearTap* taps) {
    const double scale = inverseOfRatio(srcSize, dstSize);
    for (int x = 0; x < dstSize; ++x) {
        int s;
        float f;
        linearPosition(scale, x, s, f);
        if (s < 0) s = 0, f = 0.0f;
        if (s >= srcSize - 1) s = srcSize - 1, f = 0.0f;
        LinearTap& tap = taps[x];
        tap.first = s;
        tap.second = std::min(s + 1, srcSize - 1);
        setWeights(f, tap);
    }
}

void linearRowTaps(int srcSize, int dstSize, LinearTap* taps) {
    const double scale = inverseOfRatio(srcSize, dstSize);
    auto clip = [srcSize](int s) { return std::clamp(s, 0, srcSize - 1); };
    for (int y = 0; y < dstSize; ++y) {
        int s;
        float f;
        linearPosition(scale, y, s, f);
        LinearTap& tap = taps[y];
        tap.first = clip(s);
        tap.second = clip(s + 1);
        setWeights(f, tap);
    }
}

void linearResizeRowH(const uint8_t* src, const LinearTap* taps, int from, int to, int16_t* out) {
    for (int x = from; x < to; ++x) {
        const LinearTap& t = taps[x];
        const int sum = src[t.first] * t.w0 + src[t.second] * t.w1;
        out[x] = static_cast<int16_t>(sum >> 4);
    }
}

void linearResizeRowVScalar(const int16_t* h0, const int16_t* h1, int16_t w0, int16_t w1,
                            int from, int to, uint8_t* out) {
    for (int x = from; x < to; ++x) {
        const int v = ((w0 * h0[x]) >> 16) + ((w1 * h1[x]) >> 16);
        out[x] = static_cast<uint8_t>((v + 2) >> 2);
    }
}

namespace {

// Sixteen outputs a step; returns the column reached. The high halves of the 16-bit products
// are the truncated shifts of the plain form, and the sums stay at most 1022, so the 16-bit
// lanes and the saturating pack are exact.
int linearResizeRowVBody(const int16_t* h0, const int16_t* h1, int16_t w0, int16_t w1, int from,
                         int to, uint8_t* out) {
    int x = from;
#if CV_SIMD128
    const cv::v_int16x8 b0 = cv::v_setall_s16(w0), b1 = cv::v_setall_s16(w1);
    const cv::v_int16x8 two = cv::v_setall_s16(2);
    for (; x + 16 <= to; x += 16) {
        const cv::v_int16x8 lo =
            (cv::v_mul_hi(cv::v_load(h0 + x), b0) + cv::v_mul_hi(cv::v_load(h1 + x), b1) + two) >> 2;
        const cv::v_int16x8 hi = (cv::v_mul_hi(cv::v_load(h0 + x + 8), b0) +
                                  cv::v_mul_hi(cv::v_load(h1 + x + 8), b1) + two) >> 2;
        cv::v_store(out + x, cv::v_pack_u(lo, hi));
    }
#else
    (void)h0, (void)h1, (void)w0, (void)w1, (void)to, (void)out;
#endif
    return x;
}

}  // namespace

void linearResizeRowV(const int16_t* h0, const int16_t* h1, int16_t w0, int16_t w1, int from,
                      int to, uint8_t* out) {
    const int x = linearResizeRowVBody(h0, h1, w0, w1, from, to, out);
    linearResizeRowVScalar(h0, h1, w0, w1, x, to, out);
}

void nearestIndices(int srcSize, int dstSize, int32_t* indices) {
    const double inverse = inverseOfRatio(srcSize, dstSize);
    for (int x = 0; x < dstSize; ++x) indices[x] = std::min(cvFloor(x * inverse), srcSize - 1);
}

void nearestResizeRow(const uint8_t* src, const int32_t* columns, int from, int to, uint8_t* out) {
    for (int x = from; x < to; ++x) out[x] = src[columns[x]];
}

}  // namespace duolux
