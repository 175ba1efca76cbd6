/*
 * Rescales a transform between pyramid levels and decides whether one moves the frame little
 * enough to be accepted. Both functions convert their input to a CV_64F copy, so any
 * single-channel depth works and the argument is not changed.
 */
#include "registration/transform_utils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace duolux {

cv::Mat scaleTransform(const cv::Mat& H, double s) {
    if (H.empty() || H.rows != 3 || H.cols != 3 || H.channels() != 1) return cv::Mat();
    cv::Mat out;
    H.convertTo(out, CV_64F);
    // For s = 2 a shift of 3 becomes 6 and an h20 of 0.001 becomes 0.0005, so w at x = 200 equals
    // the old w at x = 100.
    out.at<double>(0, 2) *= s;
    out.at<double>(1, 2) *= s;
    out.at<double>(2, 0) /= s;
    out.at<double>(2, 1) /= s;
    return out;
}

int isTransformPlausible(const cv::Mat& transform, cv::Size frame) {
    if (transform.rows != 3 || transform.cols != 3 || transform.channels() != 1) return 0;
    cv::Mat h;
    transform.convertTo(h, CV_64F);
    if (!cv::checkRange(h)) return 0;

    const float fw = static_cast<float>(frame.width), fh = static_cast<float>(frame.height);
    const std::vector<cv::Point2f> corners = {{0.0f, 0.0f}, {fw, 0.0f}, {fw, fh}, {0.0f, fh}};
    for (const cv::Point2f& c : corners) {
        const double w = h.at<double>(2, 0) * c.x + h.at<double>(2, 1) * c.y + h.at<double>(2, 2);
        if (!(std::fabs(w) > FLT_EPSILON)) return 0;
    }
    std::vector<cv::Point2f> mapped;
    cv::perspectiveTransform(corners, mapped, h);

    double maxDistance = 0.0;
    for (size_t i = 0; i < corners.size(); ++i) {
        const float dx = mapped[i].x - corners[i].x;
        const float dy = mapped[i].y - corners[i].y;
        const double d = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
        if (std::isnan(d)) return 0;
        maxDistance = std::max(maxDistance, d);
    }
    const double maxSide = static_cast<double>(std::max(frame.width, frame.height));
    // In a 640 x 480 frame a largest corner shift of 63 pixels passes and 64 fails.
    return maxDistance / maxSide * 100.0 < 10.0 ? 1 : 0;
}

}  // namespace duolux
