// The coarse registration stage: registration pyramids of both frames, then a transform
// fitted coarse to fine.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "report/pair_report.h"

namespace duolux {

// Finds the transform from flash to ambient coordinates at the working scale `scale` (4 and
// 2 reduce the frames by box averaging; any other value works on the planes as they are,
// without copying them). Fills `flashPyramid` and `ambientPyramid` with four levels each
// (level 0 the frame at the working scale, then / 2, / 4 and level 1 / 4), fits a translation
// on levels 3 and 2, a similarity on level 1 and a RANSAC homography on level 0, each level
// starting from the previous result. Returns the level-0 homography (3 x 3 CV_64F) and
// replaces `inlierPoints` with its supporting flash keypoints (level-0 coordinates); returns
// an empty matrix, leaving `inlierPoints` as it was, when level 0 gives no acceptable
// homography. Planes that are not CV_8UC1 of one size, or too small for every level to hold a
// pixel, fail at once with four empty levels. With `levelReports` (four entries, level 0
// first), each level's matches, inliers and resulting transform are copied into its entry;
// with `times`, the time of the pyramids and of the four fits is appended.
cv::Mat estimateCoarseTransform(const cv::Mat& flashY, const cv::Mat& ambientY, double scale,
                                std::vector<cv::Mat>& flashPyramid,
                                std::vector<cv::Mat>& ambientPyramid,
                                std::vector<cv::Point2f>& inlierPoints,
                                LevelFitReport* levelReports = nullptr,
                                std::vector<StageTime>* times = nullptr);

}  // namespace duolux
