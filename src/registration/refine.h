// Re-estimates the coarse transform from full-resolution correspondences.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace duolux {

// Scales `inlierPoints` (flash positions at the coarse resolution, 1/`scale` of the planes)
// up to the planes, moves each to the strongest corner beside it, predicts it in the ambient
// luma with `transform` rescaled by `scale`, matches an 8 x 8 patch in an 18 x 18 window around
// the prediction, and writes the least-squares homography of all accepted pairs to `refined`
// (3 x 3 CV_64FC1, full-resolution flash -> ambient). `transform` and `refined` may be the same
// matrix. When fewer than four pairs are accepted, or the fit is not finite or not invertible,
// `refined` is the coarse transform rescaled; an unusable `transform` gives an empty `refined`.
void refineTransform(const cv::Mat& flashY, const cv::Mat& ambientY, double scale,
                     const cv::Mat& transform, const std::vector<cv::Point2f>& inlierPoints,
                     cv::Mat& refined);

}  // namespace duolux
