// Measures how much of the frame a transform leaves visibly misaligned.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace duolux {

// The images of one check, all the size of the compared rectangle `rect` of the flash grid.
struct RegistrationCheckMaps {
    cv::Rect rect;      // the valid rectangle of the rescaled transform; empty when rejected
    cv::Mat hullMask;   // 255 inside and on the hull of the rescaled keypoints
    cv::Mat darkMask;   // 255 where either image is 5 or darker
    cv::Mat flags;      // 255 where the local correlation is below 0.75, exclusions applied
    cv::Mat clustered;  // `flags` after the 7 x 7 clustering: the pixels that count
};

// Fraction of the compared area flagged as misaligned, in [0, 1]. `flashImage` and
// `ambientImage` are CV_8UC1 of one size at `scale` times the resolution of `transform`
// (3 x 3 CV_64FC1, flash -> ambient) and of `inlierPoints` (flash positions the transform is
// known to fit). A transform that cannot be judged (not 3 x 3, not finite, singular, a
// compared area of zero) and images of different sizes give 1, a certain rejection.
float checkRegistration(const cv::Mat& flashImage, const cv::Mat& ambientImage, double scale,
                        const cv::Mat& transform, const std::vector<cv::Point2f>& inlierPoints);

// The steps of checkRegistration up to the clustered flag map. Returns false, with maps left
// empty, where checkRegistration rejects outright.
bool computeRegistrationCheckMaps(const cv::Mat& flashImage, const cv::Mat& ambientImage,
                                  double scale, const cv::Mat& transform,
                                  const std::vector<cv::Point2f>& inlierPoints,
                                  RegistrationCheckMaps& maps);

// Keeps a flag (0 or 255) only where at least 16 of the 49 pixels of its 7 x 7 neighbourhood
// (mirrored at the borders) are flagged: the rounded 8-bit box mean is then above 80.
void clusterMisalignedFlags(cv::Mat& flags);

}  // namespace duolux
