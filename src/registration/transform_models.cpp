/*
 * Turns matched pairs into a flash-to-ambient matrix by one of three fits that fitMatchedPairs
 * chooses between. Each fit builds its matrix locally and passes it to acceptIfPlausible, the one
 * place that writes Hout, so a failed or rejected fit leaves the caller's transform alone.
 */
#include "registration/transform_models.h"

#include <algorithm>
#include <cstdint>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <opencv2/video/tracking.hpp>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "registration/ransac.h"
#include "registration/transform_utils.h"

namespace duolux {

namespace {

// Enforced by fitMatchedPairs for every model; fitTranslation called directly accepts even a
// single pair.
constexpr size_t kMinPairs = 5;

// copyTo reuses Hout's buffer when it is already 3 x 3 CV_64F, so other headers on that buffer see
// the new transform too.
int acceptIfPlausible(const cv::Mat& H, cv::Size frame, cv::Mat& Hout) {
    if (!isTransformPlausible(H, frame)) return 0;
    H.copyTo(Hout);
    return 1;
}

// Median of the displacements binned at integer steps above their truncated minimum.
// Differences below the minimum's bin (down to -0.5 when the minimum is negative) count in
// bin 0.
int binnedMedian(const std::vector<float>& d) {
    // Needs a non-empty list of finite, bounded values, which fitTranslation ensures: the casts
    // must fit an int, and the histogram grows with the spread of the values.
    int lo = static_cast<int>(d[0]), hi = lo;
    for (float v : d) {
        lo = std::min(lo, static_cast<int>(v));
        hi = std::max(hi, static_cast<int>(v));
    }
    const size_t bins = static_cast<size_t>(static_cast<int64_t>(hi) - lo + 1);
    std::vector<int> histogram(bins, 0);
    for (float v : d) {
        const float offset = v - static_cast<float>(lo);
        const size_t bin = offset > 0.0f ? static_cast<size_t>(offset) : 0;
        // The clamp holds an offset that float rounding lifts to the next integer inside the last
        // bin.
        ++histogram[std::min(bin, bins - 1)];
    }
    // For -1.5, -0.2, 0.4, 2.7 the minimum truncates to -1 and the bins hold 2, 1, 0, 1; half is
    // 2, reached in bin 0, so the result is -1.
    const int half = static_cast<int>(d.size() / 2);
    int running = 0;
    for (size_t b = 0; b < bins; ++b) {
        running += histogram[b];
        if (running >= half) return lo + static_cast<int>(b);
    }
    return hi;
}

}  // namespace

int fitTranslation(const std::vector<cv::Point2f>& flash, const std::vector<cv::Point2f>& ambient,
                   cv::Size frame, cv::Mat& Hout) {
    if (flash.empty() || flash.size() != ambient.size()) return 0;
    std::vector<float> dx(flash.size()), dy(flash.size());
    for (size_t i = 0; i < flash.size(); ++i) {
        dx[i] = ambient[i].x - flash[i].x;
        dy[i] = ambient[i].y - flash[i].y;
        // Displacements come from positions inside the levels; anything else has no median.
        if (!cv::checkRange(cv::Vec2f(dx[i], dy[i]), true, nullptr, -1e6, 1e6)) return 0;
    }
    cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
    // Each axis takes its own median, so the shift is in whole pixels and its x and y may come
    // from different pairs.
    H.at<double>(0, 2) = binnedMedian(dx);
    H.at<double>(1, 2) = binnedMedian(dy);
    return acceptIfPlausible(H, frame, Hout);
}

int fitSimilarity(const std::vector<cv::Point2f>& flash, const std::vector<cv::Point2f>& ambient,
                  cv::Size frame, cv::Mat& Hout) {
    cv::Mat M;
    try {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
        // `false` asks for rotation, uniform scale and shift instead of a full affine; an empty
        // result means no model was found.
        M = cv::estimateRigidTransform(flash, ambient, false);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    } catch (const cv::Exception& e) {
        // A degenerate point set is a failed fit; running out of memory is not, and must not
        // quietly choose another model.
        if (e.code == cv::Error::StsNoMem) throw;
        return 0;
    }
    if (M.empty()) return 0;
    cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
    // A view of H's first two rows: the 2 x 3 result already has its size, so convertTo writes
    // into H and the last row stays 0, 0, 1.
    cv::Mat top = H.rowRange(0, 2);
    M.convertTo(top, CV_64F);
    return acceptIfPlausible(H, frame, Hout);
}

int fitHomography(const std::vector<cv::Point2f>& flash, const std::vector<cv::Point2f>& ambient,
                  cv::Size frame, cv::Mat& Hout, cv::Mat& inlierMask) {
    const cv::Mat H = ransacHomography(flash, ambient, inlierMask);
    // Exactly 15 inliers pass this test, 14 fail.
    if (inlierMask.empty() || cv::countNonZero(inlierMask) < kMinHomographyInliers || H.empty())
        return 0;
    return acceptIfPlausible(H, frame, Hout);
}

int fitMatchedPairs(const std::vector<cv::Point2f>& flash, const std::vector<cv::Point2f>& ambient,
                    cv::Size frame, cv::Mat& Hout, cv::Mat& inlierMask, FitModel model) {
    if (flash.size() < kMinPairs || flash.size() != ambient.size()) return 0;
    switch (model) {
        case Translation: return fitTranslation(flash, ambient, frame, Hout);
        case Similarity: return fitSimilarity(flash, ambient, frame, Hout);
        case Homography: return fitHomography(flash, ambient, frame, Hout, inlierMask);
    }
    // Reached when `model` holds a value outside the enumerators.
    return 0;
}

}  // namespace duolux
