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
// Runs on the calling thread; reports nothing. The steps below, in this order.
void buildFusionWeights(const cv::Mat& flashSmall, const cv::Mat& ambientSmall,
                        cv::Mat& mismatchMap, cv::Mat& regionMap);

// The same in steps a caller may spread over threads: analysisPlane of each copy (each
// alone), then, for copies of at least 2 rows and columns (fusionWeightsComparable), the ratio
// mask and the structure marks (from both planes, each alone), then fusionWeightMaps. Each
// step makes new planes.
bool fusionWeightsComparable(cv::Size size);
// The CV_32FC1 plane of a copy, in a mapping of its own.
void analysisPlane(const cv::Mat& copy, cv::Mat& plane);
// Where both brightness ratios have strong edges (0/255 CV_8UC1).
void fusionRatioMask(const cv::Mat& flash, const cv::Mat& ambient, cv::Mat& ratioMask);
// Where the 3 x 3 mean of the structure mismatch passes its threshold (0/255 CV_8UC1).
void fusionStructureMarks(const cv::Mat& flash, const cv::Mat& ambient, cv::Mat& marks);
// The maps from the two planes and the two masks (which may be empty when the planes are not
// comparable).
void fusionWeightMaps(const cv::Mat& flash, const cv::Mat& ambient, const cv::Mat& ratioMask,
                      const cv::Mat& structureMarks, cv::Mat& mismatchMap, cv::Mat& regionMap);

}  // namespace duolux
