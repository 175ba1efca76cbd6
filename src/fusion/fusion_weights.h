// The two low-resolution weight maps that steer the fusion where the frames disagree.
#pragma once

#include <opencv2/core.hpp>

namespace duolux {

// From the flash and ambient analysis copies (CV_8UC1, equal size W x H) builds, as new planes
// of that size:
//  - `mismatchMap`, CV_32FC1, 0.0 ... 255.0: 255 where strong edges of the two frames point
//    different ways and both brightness ratios have strong edges, cleaned of stray pixels, grown
//    and smoothed; 0 where they agree;
//  - `regionMap`, CV_8UC1: 128 outside every marked area; inside each connected marked area
//    0 where it is dark in the flash frame and clearly brighter in the ambient frame (take
//    the ambient detail), 255 elsewhere; smoothed.
// Copies with fewer than 2 rows or columns have no gradients: the maps are then 0 and 128.
// Runs on the calling thread; reports nothing.
void buildFusionWeights(const cv::Mat& flashSmall, const cv::Mat& ambientSmall,
                        cv::Mat& mismatchMap, cv::Mat& regionMap);

}  // namespace duolux
