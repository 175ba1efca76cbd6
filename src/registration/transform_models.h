// The three transform models fitted to matched point pairs of one pyramid level.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace duolux {

enum FitModel : int {
    Translation = 0,
    Similarity = 1,
    Homography = 2,
};

// A homography is accepted only with more inliers than this.
constexpr int kMinHomographyInliers = 15;

// Median displacement: the x and y displacements are binned at integer steps from their
// truncated minimum and tx, ty are where the running counts reach n / 2.
int fitTranslation(const std::vector<cv::Point2f>& flash, const std::vector<cv::Point2f>& ambient,
                   cv::Size frame, cv::Mat& Hout);

// Rotation, uniform scale and translation from cv::estimateRigidTransform.
int fitSimilarity(const std::vector<cv::Point2f>& flash, const std::vector<cv::Point2f>& ambient,
                  cv::Size frame, cv::Mat& Hout);

// RANSAC homography; writes inlierMask (n x 1 CV_8UC1) whatever the outcome.
int fitHomography(const std::vector<cv::Point2f>& flash, const std::vector<cv::Point2f>& ambient,
                  cv::Size frame, cv::Mat& Hout, cv::Mat& inlierMask);

// Fits `model` to pairs flash[i] -> ambient[i] of a level of size `frame`. Returns 1 and
// writes Hout (3 x 3 CV_64F, flash to ambient) on success; returns 0 and leaves Hout untouched
// with 4 pairs or fewer, an unknown model, a failed fit, fewer than 15 homography inliers or a
// transform that isTransformPlausible rejects. Only the homography writes inlierMask.
int fitMatchedPairs(const std::vector<cv::Point2f>& flash, const std::vector<cv::Point2f>& ambient,
                    cv::Size frame, cv::Mat& Hout, cv::Mat& inlierMask, FitModel model);

}  // namespace duolux
