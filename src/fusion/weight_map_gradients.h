// 3 x 3 Sobel gradients of single-precision planes, for the structure and ratio-edge measures.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// One row of Sobel derivatives. `prev`, `cur`, `next` are source rows y-1, y, y+1 (already
// mirrored), n >= 2 columns; `s` and `d` are n floats of scratch. Inner columns take
// gx = s[x+1] - s[x-1], gy = d[x-1] + 2 d[x] + d[x+1] with s = prev + next + 2 cur and
// d = next - prev, and the magnitude sqrt(gx^2 + gy^2): squares summed in float, root in
// double. The first and last columns take gx = 0 and gy = 2 (d[edge] + d[inner neighbour]),
// magnitude |gy|.
void sobelRow(const float* prev, const float* cur, const float* next, int n, float* s, float* d,
              float* gx, float* gy, float* magnitude);
// The plain form of sobelRow, which its vector body reproduces, and its edge columns alone
// (from the n entries of d).
void sobelRowScalar(const float* prev, const float* cur, const float* next, int n, float* s,
                    float* d, float* gx, float* gy, float* magnitude);
void sobelEdgeColumns(int n, const float* d, float* gx, float* gy, float* magnitude);

// Gradient triple of a CV_32FC1 plane, rows mirrored about the edge (row -1 reads row 1).
// A plane with fewer than 2 rows or 2 columns has no mirrored neighbours: its gradients are 0.
// The outputs are new planes, so any of them may be `src` itself.
void sobelGradients(const cv::Mat& src, cv::Mat& gx, cv::Mat& gy, cv::Mat& magnitude);

// The magnitude plane of sobelGradients alone.
void gradientMagnitude(const cv::Mat& src, cv::Mat& magnitude);

}  // namespace duolux
