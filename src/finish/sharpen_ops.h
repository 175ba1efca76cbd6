// The two row operations of the Laplacian sharpening, streamed behind the equalisation.
#pragma once

#include <opencv2/core.hpp>

#include "engine/row_operation.h"

namespace duolux {

// Rows each operation of the finishing chain (the interpolation, the Laplacian, the smoothing)
// keeps in flight. With 4 workers a claim then takes a band of up to 8 consecutive rows: few
// claims, and few rows at the edges of a band, whose neighbours the next operation reads from
// another worker's caches.
constexpr unsigned kFinishRowsInFlight = 32;

// Rows of the Laplacian kept alive at once. With c smoothing rows claimed and F rows in flight,
// rows from c - F on may still be smoothed and read the Laplacian from row c - F - 2 on, while
// the Laplacian (held to c + F + 2 completed rows, F in flight) writes up to row c + 2F + 1:
// 3F + 4 rows, so the next power of two never overwrites one still needed.
constexpr unsigned kLaplacianRingRows = 128;
static_assert(3 * kFinishRowsInFlight + 4 <= kLaplacianRingRows, "ring too short");

// 3 x 3 Laplacian of each row of `src` (reflected at every edge) into row r & 127 of the ring.
class RowOpLaplacian : public RowOperationBase {
public:
    // `laplacian` becomes the ring: min(rows, 128) x columns CV_16SC1.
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
    cv::Mat verticalScratch;  // a row of CV_16SC1 for each worker slot
    unsigned ringMask;
};

// The 5 Q15 taps for `strength`: the 5-tap Gaussian of sigma 0.9 times sqrt(strength), then
// times 32767 rounded to nearest (two conversions, as each rounds). Into `kernelQ15` (1 x 5).
// Strengths above 1e6 (all taps saturated already) are taken as 1e6.
void fillSharpenKernel(float strength, cv::Mat& kernelQ15);

}  // namespace duolux
