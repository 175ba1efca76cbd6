/*
 * Takes Sobel gradients of both frames, then combines them row by row into a clamped measure of
 * how far their edge directions disagree.
 */
#include "fusion/weight_map_mismatch.h"

#include <cmath>

#include "fusion/weight_map_gradients.h"
#include "memory/plane_allocator.h"

namespace duolux {

namespace {

// Keeps the ratio finite where both gradients vanish.
constexpr float kProductFloor = 0.001f;

}  // namespace

void structureMismatchRow(const float* gxF, const float* gyF, const float* mF, const float* gxA,
                          const float* gyA, const float* mA, int n, float* out) {
    for (int x = 0; x < n; ++x) {
        // The cross product is mF mA |sin angle|, so parallel or opposite gradients give 0. For
        // (3, 4) against (4, -3) it is |-9 - 16| = 25, the sine 25 / 25.001, and the value just
        // under 5 + 5 = 10.
        const float cross = std::fabs(gxF[x] * gyA[x] - gxA[x] * gyF[x]);
        const float sine = cross / (kProductFloor + mF[x] * mA[x]);
        const float value = (mF[x] + mA[x]) * sine;
        out[x] = value > kMaxStructureMismatch ? kMaxStructureMismatch : value;
    }
}

void structureMismatch(const cv::Mat& flash, const cv::Mat& ambient, cv::Mat& measure) {
    cv::Mat gxF, gyF, mF, gxA, gyA, mA;
    sobelGradients(flash, gxF, gyF, mF);
    sobelGradients(ambient, gxA, gyA, mA);
    cv::Mat out = planeInOwnMapping(flash.size(), CV_32FC1);
    for (int y = 0; y < out.rows; ++y)
        structureMismatchRow(gxF.ptr<float>(y), gyF.ptr<float>(y), mF.ptr<float>(y),
                             gxA.ptr<float>(y), gyA.ptr<float>(y), mA.ptr<float>(y), out.cols,
                             out.ptr<float>(y));
    measure = out;
}

}  // namespace duolux
