#include "registration/ransac.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "registration/homography_ls.h"
#include "registration/mwc_random.h"

namespace duolux {

namespace {

constexpr int kSampleSize = 4;
constexpr double kMinRatioForFormula = 0.2;
constexpr double kLogFailure = -4.605170185988091;  // ln 0.01: 99 % confidence

}  // namespace

int ransacIterationLimit(int inliers, int n) {
    const double r = static_cast<double>(inliers) / n;
    if (r < kMinRatioForFormula) return kRansacLowRatioLimit;
    const double r4 = (r * r) * (r * r);
    return static_cast<int>(kLogFailure / std::log(1.0 - r4));
}

cv::Mat ransacHomography(const std::vector<cv::Point2f>& src, const std::vector<cv::Point2f>& dst,
                         cv::Mat& inlierMask) {
    const size_t count = src.size();
    if (count != dst.size() || count > kMaxIndexedPairs) {
        inlierMask.release();
        return cv::Mat();
    }
    const int n = static_cast<int>(count);
    inlierMask = cv::Mat::zeros(n, 1, CV_8UC1);
    if (n < kSampleSize) return cv::Mat();

    std::vector<uint16_t> idx(count);
    for (int i = 0; i < n; ++i) idx[i] = static_cast<uint16_t>(i);
    // The order of the pairs when the best sample was drawn: its support is listed in that
    // order for the refit, whose sums depend on it.
    std::vector<uint16_t> bestOrder(count, 0), best(count, 0);
    MwcRandom rng;
    int limit = kRansacInitialLimit;
    int bestCount = 0;

    CorrespondenceSet set;
    set.srcPoints = reinterpret_cast<const float*>(src.data());
    set.dstPoints = reinterpret_cast<const float*>(dst.data());
    set.srcStride = set.dstStride = 2;
    set.pointCount = n;

    for (int iteration = 0; iteration < limit; ++iteration) {
        // The permutation is never reset: each sample keeps shuffling the previous order.
        for (int k = 0; k < kSampleSize; ++k) {
            const int j = n - k > 0 ? k + static_cast<int>(rng.below(static_cast<uint32_t>(n - k))) : k;
            std::swap(idx[k], idx[j]);
        }
        float h[9];
        set.indices = idx.data();
        set.indexCount = kSampleSize;
        solveHomographyLS(set, h);

        // A sample that does not fit its own model (degenerate, or a failed solve) is skipped.
        uint16_t own[kSampleSize];
        int found = 0;
        if (collectInliers(set, h, kRansacInlierThreshold, own, &found) != 0) continue;
        // Its own four pairs are among the pairs that fit, so the support is one count over
        // all pairs in their stored order; the list itself is needed for the best only.
        const int support = countInliers(set, h, kRansacInlierThreshold);
        if (support > bestCount) {
            bestOrder = idx;
            limit = ransacIterationLimit(support, n);
            bestCount = support;
        }
    }
    if (bestCount == 0) return cv::Mat();

    // The best sample's four pairs first, then the rest of its support in the order the pairs
    // had when it was drawn.
    float h[9];
    set.indices = bestOrder.data();
    set.indexCount = kSampleSize;
    solveHomographyLS(set, h);
    int found = 0;
    collectInliers(set, h, kRansacInlierThreshold, best.data(), &found);
    set.indices = bestOrder.data() + kSampleSize;
    set.indexCount = n - kSampleSize;
    collectInliers(set, h, kRansacInlierThreshold, best.data() + kSampleSize, &found);
    bestCount = found + kSampleSize;

    for (int i = 0; i < bestCount; ++i) inlierMask.at<uint8_t>(best[i], 0) = 1;
    set.indices = best.data();
    set.indexCount = bestCount;
    solveHomographyLS(set, h);
    cv::Mat H;
    cv::Mat(3, 3, CV_32F, h).convertTo(H, CV_64F, 1.0, 0.0);
    return H;
}

}  // namespace duolux
