// How far apart two transforms place a frame's corners.
#pragma once

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>

namespace duolux::test {

// Largest distance, in pixels, between where `estimated` and `truth` send the corners
// (0, 0), (W, 0), (W, H), (0, H) of a frame of `frame` size. Computed in double.
inline double cornerError(const cv::Mat& estimated, const cv::Mat& truth, cv::Size frame) {
    const std::vector<cv::Point2d> corners = {
        {0, 0}, {double(frame.width), 0}, {double(frame.width), double(frame.height)},
        {0, double(frame.height)}};
    std::vector<cv::Point2d> got, want;
    cv::perspectiveTransform(corners, got, estimated);
    cv::perspectiveTransform(corners, want, truth);
    double worst = 0;
    for (size_t i = 0; i < corners.size(); ++i) worst = std::max(worst, cv::norm(got[i] - want[i]));
    return worst;
}

inline double cornerError(const cv::Mat& estimated, const cv::Matx33d& truth, cv::Size frame) {
    return cornerError(estimated, cv::Mat(truth), frame);
}

}  // namespace duolux::test
