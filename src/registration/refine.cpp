#include "registration/refine.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "registration/correspondence_set.h"
#include "registration/homography_ls.h"
#include "registration/keypoint_matcher.h"
#include "registration/refine_corner.h"
#include "registration/transform_utils.h"

namespace duolux {

namespace {

constexpr int kMinPairs = 4;

// A coordinate scaled up to the planes, truncated toward zero; negative values give 0. Values
// beyond the int range (or NaN) are clamped, which the corner's border test rejects anyway.
int pixelIndex(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(static_cast<unsigned>(v));
}

std::vector<cv::Point2f> relocatedCorners(const cv::Mat& flashY, double scale,
                                          const std::vector<cv::Point2f>& inlierPoints) {
    std::vector<cv::Point2f> corners;
    corners.reserve(inlierPoints.size());
    for (const cv::Point2f& p : inlierPoints) {
        unsigned cx, cy;
        int32_t response;
        if (relocateCorner(flashY.data, flashY.cols, flashY.rows, static_cast<int>(flashY.step),
                           pixelIndex(p.x * scale), pixelIndex(p.y * scale), &cx, &cy, &response))
            corners.emplace_back(static_cast<float>(cx), static_cast<float>(cy));
    }
    return corners;
}

bool isUsableFit(const cv::Mat& H) {
    cv::Mat inverse;
    return cv::checkRange(H) && cv::invert(H, inverse, cv::DECOMP_LU) != 0;
}

}  // namespace

void refineTransform(const cv::Mat& flashY, const cv::Mat& ambientY, double scale,
                     const cv::Mat& transform, const std::vector<cv::Point2f>& inlierPoints,
                     cv::Mat& refined) {
    // Rescaled first: `refined` may be `transform` itself.
    const cv::Mat coarse = scaleTransform(transform, scale);
    if (coarse.empty() || !isUsableFit(coarse)) {
        refined = cv::Mat();
        return;
    }
    if (flashY.empty() || flashY.type() != CV_8UC1 || ambientY.type() != CV_8UC1 ||
        flashY.size() != ambientY.size()) {
        refined = coarse;
        return;
    }

    const std::vector<cv::Point2f> flashCorners = relocatedCorners(flashY, scale, inlierPoints);
    std::vector<cv::Point2f> predicted;
    if (!flashCorners.empty()) cv::perspectiveTransform(flashCorners, predicted, coarse);

    std::vector<cv::Point2f> flashPoints, ambientPoints;
    for (size_t i = 0; i < flashCorners.size() && flashPoints.size() < kMaxIndexedPairs; ++i) {
        cv::Point2f f, g;
        if (matchKeypoint(flashY, ambientY, flashCorners[i], predicted[i], kMinMatchScore, &f, &g,
                          kMatchPatchSide, kMatchSearchSide)) {
            flashPoints.push_back(f);
            ambientPoints.push_back(g);
        }
    }

    const int n = static_cast<int>(flashPoints.size());
    if (n < kMinPairs) {
        refined = coarse;
        return;
    }
    std::vector<uint16_t> indices(n);
    for (int i = 0; i < n; ++i) indices[i] = static_cast<uint16_t>(i);
    CorrespondenceSet set;
    set.srcPoints = &flashPoints[0].x;
    set.dstPoints = &ambientPoints[0].x;
    set.srcStride = 2;
    set.dstStride = 2;
    set.pointCount = n;
    set.indices = indices.data();
    set.indexCount = n;
    cv::Mat fit(3, 3, CV_32FC1);
    solveHomographyLS(set, fit.ptr<float>());
    cv::Mat fit64;
    fit.convertTo(fit64, CV_64F, 1.0, 0.0);
    // A breakdown of the solve in both precisions leaves h00 ... h21 at 0: a singular matrix
    // that would warp the whole frame to one point.
    refined = isUsableFit(fit64) ? fit64 : coarse;
}

}  // namespace duolux
