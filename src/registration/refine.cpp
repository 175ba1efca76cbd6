#include "registration/refine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/row_pipeline.h"
#include "engine/row_units.h"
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

// Points are matched in this many units on the workers, each a run of consecutive points,
// claimed one by one. The points come in raster order of the coarse grid, and those near the
// frame's top and bottom (whose search windows the frame cuts) are the slow ones: the units
// take the runs from both ends inwards (0, last, 1, last - 1, ...), so that the slow runs go
// first and the quick ones fill in behind them.
constexpr unsigned kMatchUnits = 32;

unsigned runOfUnit(unsigned unit) {
    return unit % 2 == 0 ? unit / 2 : kMatchUnits - 1 - unit / 2;
}

// What became of one coarse inlier: its corner at full resolution, and the pair it matched.
struct PointMatch {
    bool matched = false;
    cv::Point2f flash, ambient;
};

// Relocates the corners of inlier points [from, to), predicts them in the ambient frame (one
// perspectiveTransform over the run, which maps every point on its own) and matches them.
void matchInliers(const cv::Mat& flashY, const cv::Mat& ambientY, double scale,
                  const cv::Mat& coarse, const std::vector<cv::Point2f>& inlierPoints,
                  size_t from, size_t to, PointMatch* matches) {
    std::vector<cv::Point2f> corners;
    std::vector<size_t> owners;
    corners.reserve(to - from);
    owners.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
        const cv::Point2f& p = inlierPoints[i];
        unsigned cx, cy;
        int32_t response;
        if (!relocateCorner(flashY.data, flashY.cols, flashY.rows, static_cast<int>(flashY.step),
                            pixelIndex(p.x * scale), pixelIndex(p.y * scale), &cx, &cy, &response))
            continue;
        corners.emplace_back(static_cast<float>(cx), static_cast<float>(cy));
        owners.push_back(i);
    }
    if (corners.empty()) return;
    std::vector<cv::Point2f> predicted;
    cv::perspectiveTransform(corners, predicted, coarse);
    for (size_t c = 0; c < corners.size(); ++c) {
        PointMatch& m = matches[owners[c]];
        m.matched = matchKeypoint(flashY, ambientY, corners[c], predicted[c], kMinMatchScore,
                                  &m.flash, &m.ambient, kMatchPatchSide, kMatchSearchSide) != 0;
    }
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

    // Every point is relocated and matched on its own, so the points are spread over the
    // workers; the pairs are then taken in the order of the points, as one pass would.
    const size_t count = inlierPoints.size();
    std::vector<PointMatch> matches(count);
    const size_t perUnit = (count + kMatchUnits - 1) / kMatchUnits;
    RowOpUnits matching(nullptr, kMatchUnits, [&](unsigned unit) {
        const size_t run = runOfUnit(unit);
        const size_t begin = std::min(count, run * perUnit);
        const size_t end = std::min(count, (run + 1) * perUnit);
        matchInliers(flashY, ambientY, scale, coarse, inlierPoints, begin, end, matches.data());
    });
    matching.maxRowsPerClaim = 1;
    RowPipeline pipeline;
    pipeline.append(matching);
    runPipeline(pipeline);

    std::vector<cv::Point2f> flashPoints, ambientPoints;
    for (size_t i = 0; i < count && flashPoints.size() < kMaxIndexedPairs; ++i) {
        if (!matches[i].matched) continue;
        flashPoints.push_back(matches[i].flash);
        ambientPoints.push_back(matches[i].ambient);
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
