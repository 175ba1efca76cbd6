// Region map: which frame supplies the detail inside each connected area of disagreement.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace duolux {

// Region values: outside every marked area, take the detail from the ambient frame, take it
// from the flash frame.
constexpr uint8_t kRegionUnmarked = 128;
constexpr uint8_t kRegionAmbient = 0;
constexpr uint8_t kRegionFlash = 255;

// Per-label sums of a region. The sums add F/100 and A/100 in double; the means multiply by
// 100 again, so a uniform area of 35 may come out a hair below 35: that is the decision.
struct RegionStats {
    double flashSum = 0.0;
    double ambientSum = 0.0;
    int32_t count = 0;
};

// Adds one row of the label plane to `stats` (indexed by label, 0 the background, not added).
void accumulateRegionRow(const uint8_t* labels, const float* flash, const float* ambient, int n,
                         RegionStats* stats);

// kRegionAmbient where the area is dark in the flash frame (mean below 35) and the ambient mean
// exceeds the flash mean by more than 20; kRegionFlash otherwise. Both comparisons strict.
uint8_t regionValue(double flashMean, double ambientMean);

// Fills `regionMap` (new CV_8UC1 plane of the mask's size) with kRegionUnmarked, then labels
// every contour of the 0/255 mask (CV_32FC1 or CV_8UC1) in order, filled, later contours over
// earlier ones; a hole's contour gets a label of its own. Labels saturate at 255, so the 255th
// and later contours share one set of statistics. Each labelled pixel takes its label's value.
void classifyRegions(const cv::Mat& mask, const cv::Mat& flash, const cv::Mat& ambient,
                     cv::Mat& regionMap);

}  // namespace duolux
