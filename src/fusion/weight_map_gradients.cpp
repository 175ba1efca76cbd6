#include "fusion/weight_map_gradients.h"

#include <cmath>
#include <vector>

#include "engine/borders.h"
#include "memory/plane_allocator.h"

namespace duolux {

void sobelRow(const float* prev, const float* cur, const float* next, int n, float* s, float* d,
              float* gx, float* gy, float* magnitude) {
    for (int x = 0; x < n; ++x) {
        s[x] = prev[x] + next[x] + 2.0f * cur[x];
        d[x] = next[x] - prev[x];
    }
    for (int x = 1; x < n - 1; ++x) {
        const float h = s[x + 1] - s[x - 1];
        const float v = d[x - 1] + 2.0f * d[x] + d[x + 1];
        const float sumOfSquares = h * h + v * v;
        gx[x] = h;
        gy[x] = v;
        magnitude[x] = static_cast<float>(std::sqrt(static_cast<double>(sumOfSquares)));
    }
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
