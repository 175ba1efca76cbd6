// RANSAC homography over matched point pairs: 4-pair samples, the least-squares model, an
// adaptive iteration limit and a refit over the best sample's support.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "registration/correspondence_set.h"

namespace duolux {

// A pair fits a model when its squared reprojection error (without the division by w) is
// below this.
constexpr float kRansacInlierThreshold = 0.5f;
// Iterations allowed before any sample fits, and while the best inlier ratio is below 0.2.
constexpr int kRansacInitialLimit = 2876;
constexpr int kRansacLowRatioLimit = 2875;

// Iteration limit once the best sample has `inliers` of `n` pairs (n > 0): 2875 below a ratio
// of 0.2, else (int)(ln 0.01 / ln(1 - r^4)) for 99 % confidence with 4-pair samples (0 at r = 1).
int ransacIterationLimit(int inliers, int n);

// Runs the sampler from the fixed seed over pairs src[i] -> dst[i] (equal sizes). Sets
// `inlierMask` to an n x 1 CV_8UC1 matrix, 1 at the best sample's inliers. Returns the
// least-squares refit over those inliers as a 3 x 3 CV_64F matrix, or an empty matrix when no
// sample was consistent with its own model (the mask is then all zero). Pairs beyond
// kMaxIndexedPairs (correspondence_set.h), or unequal sizes, give an empty matrix and an empty mask.
cv::Mat ransacHomography(const std::vector<cv::Point2f>& src, const std::vector<cv::Point2f>& dst,
                         cv::Mat& inlierMask);

}  // namespace duolux
