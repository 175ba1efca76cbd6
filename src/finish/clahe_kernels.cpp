#include "finish/clahe_kernels.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace duolux {

void accumulateTileHistograms(const uint8_t* row, int tileWidth, int gridCols, size_t tileStride,
                              int32_t* histograms) {
    static_assert(kTileSubHistograms == 2, "pixels alternate between two histograms");
    for (int tx = 0; tx < gridCols; ++tx) {
        int32_t* even = histograms + static_cast<size_t>(tx) * tileStride;
        int32_t* odd = even + kHistogramBins;
        const uint8_t* p = row + static_cast<size_t>(tx) * tileWidth;
        int x = 0;
#if (defined(__arm__) || defined(__aarch64__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // On ARM eight pixels in one load, taken apart in registers by bit-field extracts: about
        // a quarter fewer instructions than a byte load a pixel. On x86 a byte load carries its
        // zero extension and the counting is no faster this way.
        for (; x + 8 <= tileWidth; x += 8) {
            uint64_t v;
            std::memcpy(&v, p + x, sizeof(v));
            ++even[v & 0xFF];
            ++odd[(v >> 8) & 0xFF];
            ++even[(v >> 16) & 0xFF];
            ++odd[(v >> 24) & 0xFF];
            ++even[(v >> 32) & 0xFF];
            ++odd[(v >> 40) & 0xFF];
            ++even[(v >> 48) & 0xFF];
            ++odd[v >> 56];
        }
#endif
        for (; x + 2 <= tileWidth; x += 2) {
            ++even[p[x]];
            ++odd[p[x + 1]];
        }
        if (x < tileWidth) ++even[p[x]];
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

void buildTileRowLUTs(int32_t* histograms, size_t tileStride, int count, unsigned area,
                      int gridCols, double clipFactor, uint8_t* luts) {
    const unsigned limit = static_cast<unsigned>(static_cast<double>(area) * clipFactor * (1.0 / 256.0));
    const float areaF = static_cast<float>(area);
    for (int tx = 0; tx < gridCols; ++tx) {
        int32_t* sum = histograms + static_cast<size_t>(tx) * tileStride;
        for (int p = 1; p < count; ++p) {
            const int32_t* partial = sum + static_cast<size_t>(p) * kHistogramBins;
            for (int v = 0; v < kHistogramBins; ++v) sum[v] += partial[v];
        }
        clipHistogram(sum, limit);
        uint8_t* lut = luts + static_cast<size_t>(tx) * kHistogramBins;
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

void packClaheQuads(const uint8_t* upperLUTs, const uint8_t* lowerLUTs, int gridCols,
                    uint32_t* quads) {
    for (int j = 0; j < claheSpanCount(gridCols); ++j) {
        const size_t left = static_cast<size_t>(std::max(j - 1, 0)) * kHistogramBins;
        const size_t right = static_cast<size_t>(std::min(j, gridCols - 1)) * kHistogramBins;
        uint32_t* span = quads + static_cast<size_t>(j) * kHistogramBins;
        for (int s = 0; s < kHistogramBins; ++s)
            span[s] = uint32_t(upperLUTs[left + s]) | uint32_t(upperLUTs[right + s]) << 8 |
                      uint32_t(lowerLUTs[left + s]) << 16 | uint32_t(lowerLUTs[right + s]) << 24;
    }
}

namespace {

// Pixels from ... to - 1 of one span, whose tables are `quads` (256 entries).
void interpolateSpanScalar(const uint8_t* src, const uint32_t* quads, const uint8_t* colWeights,
                           uint8_t rowWeight, int from, int to, uint8_t* dst) {
    const uint16_t vw = rowWeight;
    for (int x = from; x < to; ++x) {
        const uint32_t q = quads[src[x]];
        const uint16_t upperLeft = q & 0xFF, upperRight = (q >> 8) & 0xFF;
        const uint16_t lowerLeft = (q >> 16) & 0xFF, lowerRight = q >> 24;
        const uint16_t w = colWeights[x];
        const uint16_t upper = static_cast<uint16_t>(upperLeft * w + upperRight * (255 - w)) >> 8;
        const uint16_t lower = static_cast<uint16_t>(lowerLeft * w + lowerRight * (255 - w)) >> 8;
        dst[x] = static_cast<uint8_t>(static_cast<uint16_t>(upper * vw + lower * (255 - vw)) >> 8);
    }
}

#if CV_SIMD128
// Four pixels in 32-bit lanes: the packed entries read as 16-bit lanes are (UL | UR << 8,
// LL | LR << 8) per pixel, so one horizontal blend of the low bytes with the high bytes gives
// (upper, lower) pairs, and the vertical blend is a dot product of each pair with
// (rowWeight, 255 - rowWeight). Every sum stays below 2^16, so the 16-bit products are exact.
struct QuadBlender {
    uint8_t rowWeight;
    cv::v_int16x8 rowPair;
    cv::v_uint16x8 lowByte = cv::v_setall_u16(0xFF);
    cv::v_uint16x8 full = cv::v_setall_u16(255);

    explicit QuadBlender(uint8_t rowWeight_)
        : rowWeight(rowWeight_),
          rowPair(cv::v_reinterpret_as_s16(
              cv::v_setall_u32(uint32_t(rowWeight_) | uint32_t(255 - rowWeight_) << 16))) {}

    // The horizontal blends of four pixels, (upper, lower) in neighbouring lanes. `w`: the
    // column weights of the four pixels, each in two neighbouring lanes.
    cv::v_uint16x8 pairs(const cv::v_uint32x4& quads, const cv::v_uint16x8& w) const {
        const cv::v_uint16x8 q = cv::v_reinterpret_as_u16(quads);
        const cv::v_uint16x8 left = q & lowByte, right = q >> 8;
        return cv::v_add_wrap(cv::v_mul_wrap(left, w), cv::v_mul_wrap(right, full - w)) >> 8;
    }

    // The vertical blend of four pixels' pairs, in 32-bit lanes.
    cv::v_int32x4 vertical(const cv::v_uint16x8& pair) const {
        return cv::v_dotprod(cv::v_reinterpret_as_s16(pair), rowPair) >> 8;
    }

    // The 16 bytes of sixteen pixels' pairs.
    cv::v_uint8x16 vertical16(const cv::v_uint16x8& p0, const cv::v_uint16x8& p1,
                              const cv::v_uint16x8& p2, const cv::v_uint16x8& p3) const {
#if CV_NEON
        // The lanes split into uppers and lowers in one instruction here, and the 16-bit
        // multiply-accumulate then blends eight pixels at once.
        const uint16x8_t v = vdupq_n_u16(rowWeight), vb = vdupq_n_u16(255 - rowWeight);
        auto blend8 = [&](const cv::v_uint16x8& a, const cv::v_uint16x8& b) {
            const uint16x8x2_t split = vuzpq_u16(a.val, b.val);
            return vshrn_n_u16(vmlaq_u16(vmulq_u16(split.val[0], v), split.val[1], vb), 8);
        };
        return cv::v_uint8x16(vcombine_u8(blend8(p0, p1), blend8(p2, p3)));
#else
        return cv::v_pack_u(cv::v_pack(vertical(p0), vertical(p1)),
                            cv::v_pack(vertical(p2), vertical(p3)));
#endif
    }
};

// The entries of four pixels in lanes 0-3. On NEON the vector constructor goes through the
// stack; two 64-bit register moves do not.
inline cv::v_uint32x4 gatherQuads(const uint32_t* quads, const uint8_t* p) {
#if CV_NEON
    const uint64_t low = uint64_t(quads[p[0]]) | uint64_t(quads[p[1]]) << 32;
    const uint64_t high = uint64_t(quads[p[2]]) | uint64_t(quads[p[3]]) << 32;
    return cv::v_uint32x4(vcombine_u32(vcreate_u32(low), vcreate_u32(high)));
#else
    return cv::v_uint32x4(quads[p[0]], quads[p[1]], quads[p[2]], quads[p[3]]);
#endif
}

// The vector body of one span: returns the column it reached.
int interpolateSpanVector(const uint8_t* src, const uint32_t* quads, const uint8_t* colWeights,
                          uint8_t rowWeight, int from, int to, uint8_t* dst) {
    const QuadBlender blender(rowWeight);
    int x = from;
    for (; x + 16 <= to; x += 16) {
        const uint8_t* p = src + x;
        cv::v_uint16x8 w0, w1, w00, w01, w10, w11;
        cv::v_expand(cv::v_load(colWeights + x), w0, w1);
        cv::v_zip(w0, w0, w00, w01);
        cv::v_zip(w1, w1, w10, w11);
        const cv::v_uint16x8 p0 = blender.pairs(gatherQuads(quads, p), w00);
        const cv::v_uint16x8 p1 = blender.pairs(gatherQuads(quads, p + 4), w01);
        const cv::v_uint16x8 p2 = blender.pairs(gatherQuads(quads, p + 8), w10);
        const cv::v_uint16x8 p3 = blender.pairs(gatherQuads(quads, p + 12), w11);
        cv::v_store(dst + x, blender.vertical16(p0, p1, p2, p3));
    }
    for (; x + 4 <= to; x += 4) {
        const uint8_t* w = colWeights + x;
        const cv::v_uint16x8 pairs(w[0], w[0], w[1], w[1], w[2], w[2], w[3], w[3]);
        const cv::v_int16x8 s =
            cv::v_pack(blender.vertical(blender.pairs(gatherQuads(quads, src + x), pairs)),
                       cv::v_setzero_s32());
        const uint32_t bytes = cv::v_reinterpret_as_u32(cv::v_pack_u(s, s)).get0();
        std::memcpy(dst + x, &bytes, sizeof(bytes));
    }
    return x;
}
#endif

// Calls span(from, to, j) for the pixels of each span j of a row of `count` pixels.
template <typename Span>
void forEachSpan(int tileWidth, int gridCols, int count, Span span) {
    const int firstCentre = tileWidth / 2;
    auto run = [&](int from, int to, int j) { span(std::min(from, count), std::min(to, count), j); };
    run(0, firstCentre, 0);
    for (int j = 1; j < gridCols; ++j) {
        const int from = firstCentre + (j - 1) * tileWidth;
        run(from, from + tileWidth, j);
    }
    run(firstCentre + (gridCols - 1) * tileWidth, count, gridCols);
}

}  // namespace

void interpolateClaheRowScalar(const uint8_t* src, const uint32_t* quads,
                               const uint8_t* colWeights, uint8_t rowWeight, int tileWidth,
                               int gridCols, int count, uint8_t* dst) {
    forEachSpan(tileWidth, gridCols, count, [&](int from, int to, int j) {
        interpolateSpanScalar(src, quads + static_cast<size_t>(j) * kHistogramBins, colWeights,
                              rowWeight, from, to, dst);
    });
}

void interpolateClaheRow(const uint8_t* src, const uint32_t* quads, const uint8_t* colWeights,
                         uint8_t rowWeight, int tileWidth, int gridCols, int count, uint8_t* dst) {
    forEachSpan(tileWidth, gridCols, count, [&](int from, int to, int j) {
        const uint32_t* span = quads + static_cast<size_t>(j) * kHistogramBins;
        int x = from;
#if CV_SIMD128
        x = interpolateSpanVector(src, span, colWeights, rowWeight, from, to, dst);
#endif
        interpolateSpanScalar(src, span, colWeights, rowWeight, x, to, dst);
    });
}

}  // namespace duolux
