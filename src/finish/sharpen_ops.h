// The two row operations of the Laplacian sharpening, streamed behind the equalisation.
#pragma once

#include <opencv2/core.hpp>

#include "engine/row_operation.h"

namespace duolux {

// Rows of the Laplacian kept alive at once. With c smoothing rows claimed, rows from c - 8 on
// may still be smoothed and read the Laplacian from row c - 10 on, while the Laplacian (held
// to c + 10 completed rows, 8 in flight) writes up to row c + 17: 28 rows, so 32 never
// overwrite one still needed.
constexpr unsigned kLaplacianRingRows = 32;

// 3 x 3 Laplacian of each row of `src` (reflected at every edge) into row r & 31 of the ring.
class RowOpLaplacian : public RowOperationBase {
public:
    // `laplacian` becomes the ring: min(rows, 32) x columns CV_16SC1.
    RowOpLaplacian(RowOperationBase* producer, const cv::Mat& src, cv::Mat& laplacian);

    void processRow(unsigned row) override;

    cv::Mat src;
    cv::Mat laplacianRing;
    unsigned ringMask;
};

// Smooths the Laplacian with the separable 5-tap kernel `kernelQ15` (Q15, scaled by the square
// root of the strength in each direction) and subtracts it from `dst` in place. Row r is
// written only once the Laplacian of row r + 1, which reads it, is complete (look-ahead 2).
class RowOpGaussian5x5AndSubtract : public RowOperationBase {
public:
    RowOpGaussian5x5AndSubtract(RowOpLaplacian* producer, cv::Mat& dst, const cv::Mat& laplacian);

    void processRow(unsigned row) override;

    cv::Mat src;
    cv::Mat laplacianRing;
    cv::Mat dst;
    cv::Mat kernelQ15;          // 1 x 5 CV_16SC1
    cv::Mat verticalScratch;    // 8 x columns CV_16SC1, row r uses row r & 7
    cv::Mat horizontalScratch;  // 8 x columns CV_16SC1, row r uses row r & 7
    unsigned ringMask;
};

// The 5 Q15 taps for `strength`: the 5-tap Gaussian of sigma 0.9 times sqrt(strength), then
// times 32767 rounded to nearest (two conversions, as each rounds). Into `kernelQ15` (1 x 5).
// Strengths above 1e6 (all taps saturated already) are taken as 1e6.
void fillSharpenKernel(float strength, cv::Mat& kernelQ15);

}  // namespace duolux
