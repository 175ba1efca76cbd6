#include "finish/clahe_kernels.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

void accumulateTileHistograms(const uint8_t* row, unsigned r, int ty, int tileWidth,
                              int gridCols, int partialCount, int32_t* histograms) {
    const unsigned partial = r % static_cast<unsigned>(partialCount);
    for (int tx = 0; tx < gridCols; ++tx) {
        const int tile = ty * gridCols + tx;
        int32_t* hist = histograms + (static_cast<size_t>(tile) * partialCount + partial) * kHistogramBins;
        const uint8_t* p = row + static_cast<size_t>(tx) * tileWidth;
        for (int x = 0; x < tileWidth; ++x) ++hist[p[x]];
    }
}

void clipHistogram(int32_t* hist, unsigned limit) {
    const int64_t cap = limit;
    int64_t excess = 0;
    for (int v = 0; v < kHistogramBins; ++v) {
        if (hist[v] > cap) {
            excess += hist[v] - cap;
            hist[v] = static_cast<int32_t>(cap);
        }
    }
    const int32_t share = static_cast<int32_t>(excess / kHistogramBins);
    const int64_t remainder = excess % kHistogramBins;
    for (int v = 0; v < kHistogramBins; ++v) hist[v] += share + (v < remainder ? 1 : 0);
}

void buildTileRowLUTs(int32_t* histograms, int ty, unsigned area, int gridCols, int partialCount,
                      double clipFactor, uint8_t* luts) {
    const unsigned limit = static_cast<unsigned>(static_cast<double>(area) * clipFactor * (1.0 / 256.0));
    const float areaF = static_cast<float>(area);
    for (int tx = 0; tx < gridCols; ++tx) {
        const int tile = ty * gridCols + tx;
        int32_t* sum = histograms + static_cast<size_t>(tile) * partialCount * kHistogramBins;
        for (int p = 1; p < partialCount; ++p) {
            const int32_t* partial = sum + static_cast<size_t>(p) * kHistogramBins;
            for (int v = 0; v < kHistogramBins; ++v) sum[v] += partial[v];
        }
        clipHistogram(sum, limit);
        uint8_t* lut = luts + static_cast<size_t>(tile) * kHistogramBins;
        int64_t running = 0;
        for (int v = 0; v < kHistogramBins; ++v) {
            running += sum[v];
            lut[v] = static_cast<uint8_t>(
                static_cast<unsigned>(static_cast<float>(running) * 255.0f / areaF));
        }
    }
}

void makeTileWeights(int count, int tile, int total, uint8_t* weights) {
    const float centre = static_cast<float>(tile - 1) * 0.5f;
    const float tileF = static_cast<float>(tile);
    const int half = tile / 2;
    const int patterned = std::min(total, count * tile);
    for (int i = 0; i < patterned; ++i) {
        const int j = i % tile;
        const float jF = static_cast<float>(j);
        const float share = j < half ? (centre - jF) / tileF : 1.0f - (jF - centre) / tileF;
        weights[i] = static_cast<uint8_t>(static_cast<unsigned>(share * 255.0f));
    }
    for (int i = patterned; i < total; ++i) weights[i] = weights[i - patterned];
}

void blendRowsScalar(const uint8_t* a, const uint8_t* b, const uint8_t* weights,
                     int from, int to, uint8_t* out) {
    for (int x = from; x < to; ++x) {
        const uint16_t w = weights[x];
        const uint16_t sum = static_cast<uint16_t>(a[x] * w + b[x] * (255 - w));
        out[x] = static_cast<uint8_t>(sum >> 8);
    }
}

void blendRowsUniformScalar(const uint8_t* a, const uint8_t* b, uint8_t weight,
                            int from, int to, uint8_t* out) {
    const uint16_t w = weight;
    for (int x = from; x < to; ++x) {
        const uint16_t sum = static_cast<uint16_t>(a[x] * w + b[x] * (255 - w));
        out[x] = static_cast<uint8_t>(sum >> 8);
    }
}

#if CV_SIMD128
namespace {

// (a * w + b * (255 - w)) >> 8 for 16 pixels; the sums stay below 2^16, so wrapping products
// and additions are exact.
inline cv::v_uint8x16 blend16(const cv::v_uint8x16& a, const cv::v_uint8x16& b,
                              const cv::v_uint8x16& w) {
    const cv::v_uint8x16 wb = cv::v_setall_u8(255) - w;
    cv::v_uint16x8 a0, a1, b0, b1, w0, w1, v0, v1;
    cv::v_expand(a, a0, a1);
    cv::v_expand(b, b0, b1);
    cv::v_expand(w, w0, w1);
    cv::v_expand(wb, v0, v1);
    const cv::v_uint16x8 s0 = cv::v_add_wrap(cv::v_mul_wrap(a0, w0), cv::v_mul_wrap(b0, v0));
    const cv::v_uint16x8 s1 = cv::v_add_wrap(cv::v_mul_wrap(a1, w1), cv::v_mul_wrap(b1, v1));
    return cv::v_pack(s0 >> 8, s1 >> 8);
}

}  // namespace
#endif

void blendRows(const uint8_t* a, const uint8_t* b, const uint8_t* weights,
               int count, uint8_t* out) {
    int x = 0;
#if CV_SIMD128
    for (; x + 16 <= count; x += 16)
        cv::v_store(out + x, blend16(cv::v_load(a + x), cv::v_load(b + x), cv::v_load(weights + x)));
#endif
    blendRowsScalar(a, b, weights, x, count, out);
}

void blendRowsUniform(const uint8_t* a, const uint8_t* b, uint8_t weight,
                      int count, uint8_t* out) {
    int x = 0;
#if CV_SIMD128
    const cv::v_uint8x16 w = cv::v_setall_u8(weight);
    for (; x + 16 <= count; x += 16)
        cv::v_store(out + x, blend16(cv::v_load(a + x), cv::v_load(b + x), w));
#endif
    blendRowsUniformScalar(a, b, weight, x, count, out);
}

namespace {

// The four tables a run of pixels between two tile centres is looked up in.
struct TileQuad {
    const uint8_t* upperLeft;
    const uint8_t* upperRight;
    const uint8_t* lowerLeft;
    const uint8_t* lowerRight;
};

// Pixels from ... to - 1, all between the same two tile centres.
void interpolateRun(const uint8_t* src, const TileQuad& q, const uint8_t* colWeights,
                    uint8_t rowWeight, int from, int to, uint8_t* dst) {
    int x = from;
#if CV_SIMD128
    constexpr int kLanes = 16;
    const cv::v_uint8x16 v = cv::v_setall_u8(rowWeight);
    // Look-ups gathered into 64-bit words (byte i = lane i): storing bytes to the stack and
    // loading them as a vector would stall on store forwarding.
    auto gather8 = [](const uint8_t* t, const uint8_t* p) {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word |= uint64_t(t[p[i]]) << (8 * i);
        return word;
    };
    auto gather16 = [&gather8](const uint8_t* t, const uint8_t* p) {
        return cv::v_reinterpret_as_u8(cv::v_uint64x2(gather8(t, p), gather8(t, p + 8)));
    };
    for (; x + kLanes <= to; x += kLanes) {
        const uint8_t* p = src + x;
        const cv::v_uint8x16 vul = gather16(q.upperLeft, p), vur = gather16(q.upperRight, p);
        const cv::v_uint8x16 vll = gather16(q.lowerLeft, p), vlr = gather16(q.lowerRight, p);
        const cv::v_uint8x16 w = cv::v_load(colWeights + x);
        const cv::v_uint8x16 upper = blend16(vul, vur, w);
        const cv::v_uint8x16 lower = blend16(vll, vlr, w);
        cv::v_store(dst + x, blend16(upper, lower, v));
    }
#endif
    const uint16_t vw = rowWeight;
    for (; x < to; ++x) {
        const uint8_t s = src[x];
        const uint16_t w = colWeights[x];
        const uint16_t upper = static_cast<uint16_t>(q.upperLeft[s] * w + q.upperRight[s] * (255 - w)) >> 8;
        const uint16_t lower = static_cast<uint16_t>(q.lowerLeft[s] * w + q.lowerRight[s] * (255 - w)) >> 8;
        dst[x] = static_cast<uint8_t>(static_cast<uint16_t>(upper * vw + lower * (255 - vw)) >> 8);
    }
}

}  // namespace

void interpolateClaheRow(const uint8_t* src, const uint8_t* upperLUTs,
                         const uint8_t* lowerLUTs, const uint8_t* colWeights,
                         uint8_t rowWeight, int tileWidth, int gridCols, int count,
                         uint8_t* dst) {
    auto run = [&](int from, int to, int leftTile, int rightTile) {
        const size_t l = static_cast<size_t>(leftTile) * kHistogramBins;
        const size_t r = static_cast<size_t>(rightTile) * kHistogramBins;
        const TileQuad q{upperLUTs + l, upperLUTs + r, lowerLUTs + l, lowerLUTs + r};
        interpolateRun(src, q, colWeights, rowWeight, std::min(from, count), std::min(to, count), dst);
    };
    const int firstCentre = tileWidth / 2;
    run(0, firstCentre, 0, 0);
    for (int j = 1; j < gridCols; ++j) {
        const int from = firstCentre + (j - 1) * tileWidth;
        run(from, from + tileWidth, j - 1, j);
    }
    run(firstCentre + (gridCols - 1) * tileWidth, count, gridCols - 1, gridCols - 1);
}

}  // namespace duolux
