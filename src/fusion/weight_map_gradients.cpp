#include "fusion/weight_map_gradients.h"

#include <cmath>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "engine/borders.h"
#include "memory/plane_allocator.h"

namespace duolux {

void sobelEdgeColumns(int n, const float* d, float* gx, float* gy, float* magnitude) {
    // The edge columns see no horizontal difference; their vertical one mirrors the neighbour.
    const int last = n - 1;
    gx[0] = 0.0f;
    gy[0] = 2.0f * (d[0] + d[1]);
    magnitude[0] = std::fabs(gy[0]);
    gx[last] = 0.0f;
    gy[last] = 2.0f * (d[last] + d[last - 1]);
    magnitude[last] = std::fabs(gy[last]);
}

namespace {

void columnSumsScalar(const float* prev, const float* cur, const float* next, int from, int to,
                      float* s, float* d) {
    for (int x = from; x < to; ++x) {
        s[x] = prev[x] + next[x] + 2.0f * cur[x];
        d[x] = next[x] - prev[x];
    }
}

void innerColumnsScalar(const float* s, const float* d, int from, int to, float* gx, float* gy,
                        float* magnitude) {
    for (int x = from; x < to; ++x) {
        const float h = s[x + 1] - s[x - 1];
        const float v = d[x - 1] + 2.0f * d[x] + d[x + 1];
        const float sumOfSquares = h * h + v * v;
        gx[x] = h;
        gy[x] = v;
        magnitude[x] = static_cast<float>(std::sqrt(static_cast<double>(sumOfSquares)));
    }
}

// Four columns a step, in the order of the plain form's operations. The root is the correctly
// rounded float root: the double root of a float rounded back to float is that same value,
// since double carries more than twice the bits of float plus two. SSE and AArch64 take it in
// vectors; ARMv7 NEON has only an estimate there, so each lane takes the VFP float root, about
// half the cycles of the double one. Fills s and d over all n columns and returns the first
// inner column the vectors did not reach.
#if CV_SIMD128
#define DUOLUX_SOBEL_VECTOR_BODY 1
inline void storeRoots(const cv::v_float32x4& sumOfSquares, float* magnitude) {
#if !CV_NEON || CV_SIMD128_64F
    cv::v_store(magnitude, cv::v_sqrt(sumOfSquares));
#else
    float lanes[4];
    cv::v_store(lanes, sumOfSquares);
    for (int k = 0; k < 4; ++k) magnitude[k] = std::sqrt(lanes[k]);
#endif
}

int sobelRowBody(const float* prev, const float* cur, const float* next, int n, float* s,
                 float* d, float* gx, float* gy, float* magnitude) {
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const cv::v_float32x4 c = cv::v_load(cur + x);
        const cv::v_float32x4 p = cv::v_load(prev + x), q = cv::v_load(next + x);
        cv::v_store(s + x, p + q + (c + c));
        cv::v_store(d + x, q - p);
    }
    columnSumsScalar(prev, cur, next, x, n, s, d);
    for (x = 1; x + 5 <= n; x += 4) {
        const cv::v_float32x4 h = cv::v_load(s + x + 1) - cv::v_load(s + x - 1);
        const cv::v_float32x4 mid = cv::v_load(d + x);
        const cv::v_float32x4 v = cv::v_load(d + x - 1) + (mid + mid) + cv::v_load(d + x + 1);
        cv::v_store(gx + x, h);
        cv::v_store(gy + x, v);
        storeRoots(h * h + v * v, magnitude + x);
    }
    return x;
}
#endif

}  // namespace

void sobelRowScalar(const float* prev, const float* cur, const float* next, int n, float* s,
                    float* d, float* gx, float* gy, float* magnitude) {
    columnSumsScalar(prev, cur, next, 0, n, s, d);
    innerColumnsScalar(s, d, 1, n - 1, gx, gy, magnitude);
    sobelEdgeColumns(n, d, gx, gy, magnitude);
}

void sobelRow(const float* prev, const float* cur, const float* next, int n, float* s, float* d,
              float* gx, float* gy, float* magnitude) {
#ifdef DUOLUX_SOBEL_VECTOR_BODY
    const int x = sobelRowBody(prev, cur, next, n, s, d, gx, gy, magnitude);
    innerColumnsScalar(s, d, x, n - 1, gx, gy, magnitude);
    sobelEdgeColumns(n, d, gx, gy, magnitude);
#else
    sobelRowScalar(prev, cur, next, n, s, d, gx, gy, magnitude);
#endif
}

namespace {

bool hasSobelNeighbours(const cv::Mat& src) { return src.rows >= 2 && src.cols >= 2; }

// A plane that sobelPlane fills whole, or zeros where it cannot run.
cv::Mat gradientPlane(const cv::Mat& src) {
    return hasSobelNeighbours(src) ? planeInOwnMapping(src.size(), CV_32FC1)
                                   : cv::Mat(cv::Mat::zeros(src.size(), CV_32FC1));
}

// Runs sobelRow over every row of `src`. Null gx / gy planes are replaced by row scratch.
void sobelPlane(const cv::Mat& src, cv::Mat* gx, cv::Mat* gy, cv::Mat& magnitude) {
    const int n = src.cols;
    std::vector<float> scratch(4 * static_cast<size_t>(n));
    float* s = scratch.data();
    float* d = s + n;
    for (int y = 0; y < src.rows; ++y) {
        const float* prev = src.ptr<float>(mirrorIndex(y - 1, src.rows));
        const float* next = src.ptr<float>(mirrorIndex(y + 1, src.rows));
        float* rowX = gx != nullptr ? gx->ptr<float>(y) : d + n;
        float* rowY = gy != nullptr ? gy->ptr<float>(y) : d + 2 * n;
        sobelRow(prev, src.ptr<float>(y), next, n, s, d, rowX, rowY, magnitude.ptr<float>(y));
    }
}

}  // namespace

void sobelGradients(const cv::Mat& src, cv::Mat& gx, cv::Mat& gy, cv::Mat& magnitude) {
    cv::Mat outX = gradientPlane(src), outY = gradientPlane(src), outM = gradientPlane(src);
    if (hasSobelNeighbours(src)) sobelPlane(src, &outX, &outY, outM);
    gx = outX;
    gy = outY;
    magnitude = outM;
}

void gradientMagnitude(const cv::Mat& src, cv::Mat& magnitude) {
    cv::Mat outM = gradientPlane(src);
    if (hasSobelNeighbours(src)) sobelPlane(src, nullptr, nullptr, outM);
    magnitude = outM;
}

}  // namespace duolux
