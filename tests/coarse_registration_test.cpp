#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "registration/coarse_registration.h"
#include "registration/transform_utils.h"
#include "transform_error.h"

namespace duolux {
namespace {

using test::cornerError;

// Texture at two scales, so that even the 8-times reduced level keeps corners.
cv::Mat texturedFrame(int cols, int rows, uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat fine(rows, cols, CV_32F), coarse(rows, cols, CV_32F);
    rng.fill(fine, cv::RNG::UNIFORM, 0.0, 1.0);
    rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(fine, fine, cv::Size(0, 0), 1.5);
    cv::GaussianBlur(coarse, coarse, cv::Size(0, 0), 6.0);
    cv::normalize(fine, fine, 0.0, 1.0, cv::NORM_MINMAX);
    cv::normalize(coarse, coarse, 0.0, 1.0, cv::NORM_MINMAX);
    cv::Mat out;
    cv::Mat(0.45 * fine + 0.55 * coarse).convertTo(out, CV_8U, 255.0);
    return out;
}

// The ambient frame seen through `truth` (flash to ambient, full-resolution pixels).
cv::Mat warpedFrame(const cv::Mat& flash, const cv::Matx33d& truth) {
    cv::Mat ambient;
    cv::warpPerspective(flash, ambient, cv::Mat(truth), flash.size(), cv::INTER_LINEAR,
                        cv::BORDER_REFLECT);
    return ambient;
}

// The true transform in level-0 coordinates: a level-0 pixel at scale s covers an s x s block
// whose centre is s x + (s - 1) / 2 at full resolution.
cv::Matx33d levelZeroTruth(const cv::Matx33d& truth, double s) {
    const double o = (s - 1.0) / 2.0;
    const cv::Matx33d toFull(s, 0, o, 0, s, o, 0, 0, 1);
    return toFull.inv() * truth * toFull;
}


// Root-mean-square distance between the images of `points` under two transforms.
double rmsError(const cv::Mat& H, const cv::Matx33d& truth, const std::vector<cv::Point2f>& points) {
    if (points.empty()) return 0.0;
    std::vector<cv::Point2f> a, b;
    cv::perspectiveTransform(points, a, H);
    cv::perspectiveTransform(points, b, cv::Mat(truth));
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double((a[i] - b[i]).dot(a[i] - b[i]));
    return std::sqrt(sum / double(a.size()));
}

cv::Matx33d rotationAbout(double degrees, double cx, double cy, double tx, double ty) {
    const double a = degrees * CV_PI / 180.0, c = std::cos(a), s = std::sin(a);
    return cv::Matx33d(c, -s, cx - c * cx + s * cy + tx, s, c, cy - s * cx - c * cy + ty, 0, 0, 1);
}

struct KnownCase {
    const char* name;
    int cols, rows;
    double scale;
    cv::Matx33d truth;
};

TEST(CoarseRegistrationStage, RecoversKnownTransforms) {
    const KnownCase cases[] = {
        // Beyond the +-5 pixels one search window reaches from the identity at level 0: found
        // only through the coarser levels and the rescaling between them.
        {"translation", 640, 480, 1.0, cv::Matx33d(1, 0, 18, 0, 1, -13, 0, 0, 1)},
        {"rotation", 1024, 768, 2.0, rotationAbout(1.5, 512, 384, 6.0, -4.0)},
        {"projective", 800, 600, 2.0,
         cv::Matx33d(1.012, 0.011, -6.0, -0.008, 0.994, 5.0, 1.2e-5, -0.8e-5, 1.0)},
        {"projective at s = 4", 1024, 768, 4.0,
         cv::Matx33d(0.99, -0.012, 9.0, 0.01, 1.005, -3.0, -1e-5, 1.4e-5, 1.0)},
    };
    for (const KnownCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat flash = texturedFrame(c.cols, c.rows, 17);
        const cv::Mat ambient = warpedFrame(flash, c.truth);
        std::vector<cv::Mat> fp, ap;
        std::vector<cv::Point2f> inliers;
        const cv::Mat H = estimateCoarseTransform(flash, ambient, c.scale, fp, ap, inliers);
        ASSERT_FALSE(H.empty());
        ASSERT_EQ(H.type(), CV_64F);
        ASSERT_EQ(fp.size(), 4u);
        const cv::Size level0 = fp[0].size();
        const cv::Matx33d truth0 = levelZeroTruth(c.truth, c.scale);
        // Matches are whole pixels and the refit keeps the support of the best 4-pair sample,
        // so the corners (extrapolated beyond the keypoints) carry up to about a pixel; over
        // the keypoints themselves the fit is well within half a pixel.
        EXPECT_LT(cornerError(H, truth0, level0), 1.0) << H;
        EXPECT_LT(rmsError(H, truth0, inliers), 0.3) << H;
        EXPECT_GE(inliers.size(), 15u);
        for (const cv::Point2f& p : inliers) {
            EXPECT_GE(p.x, 3.0f);
            EXPECT_GE(p.y, 3.0f);
            EXPECT_LE(p.x, level0.width - 3.0f);
            EXPECT_LE(p.y, level0.height - 3.0f);
        }
    }
}

TEST(CoarseRegistrationStage, IdenticalFramesGiveTheIdentity) {
    const cv::Mat flash = texturedFrame(400, 300, 5);
    std::vector<cv::Mat> fp, ap;
    std::vector<cv::Point2f> inliers;
    const cv::Mat H = estimateCoarseTransform(flash, flash.clone(), 1.0, fp, ap, inliers);
    ASSERT_FALSE(H.empty());
    EXPECT_LT(cornerError(H, cv::Matx33d::eye(), flash.size()), 0.01) << H;
}

TEST(CoarseRegistrationStage, TwoRunsAreIdentical) {
    const cv::Mat flash = texturedFrame(640, 480, 23);
    const cv::Mat ambient = warpedFrame(flash, rotationAbout(-1.0, 300, 200, 3.5, 2.25));
    std::vector<cv::Mat> fp, ap;
    std::vector<cv::Point2f> i1, i2;
    const cv::Mat h1 = estimateCoarseTransform(flash, ambient, 2.0, fp, ap, i1);
    const cv::Mat h2 = estimateCoarseTransform(flash, ambient, 2.0, fp, ap, i2);
    ASSERT_FALSE(h1.empty());
    EXPECT_EQ(cv::norm(h1, h2, cv::NORM_INF), 0.0);
    EXPECT_EQ(i1, i2);
}

TEST(CoarseRegistrationPyramids, LevelSizes) {
    struct Case {
        int cols, rows;
        double scale;
        cv::Size levels[4];
    };
    const Case cases[] = {
        {1024, 768, 2.0, {{512, 384}, {256, 192}, {128, 96}, {64, 48}}},
        {1024, 768, 4.0, {{256, 192}, {128, 96}, {64, 48}, {32, 24}}},
        {200, 136, 1.0, {{200, 136}, {100, 68}, {50, 34}, {25, 17}}},
    };
    for (const Case& c : cases) {
        const cv::Mat flash = texturedFrame(c.cols, c.rows, 3);
        std::vector<cv::Mat> fp, ap;
        std::vector<cv::Point2f> inliers;
        estimateCoarseTransform(flash, flash, c.scale, fp, ap, inliers);
        ASSERT_EQ(fp.size(), 4u);
        ASSERT_EQ(ap.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(fp[k].size(), c.levels[k]) << c.scale << " level " << k;
            EXPECT_EQ(ap[k].size(), c.levels[k]) << c.scale << " level " << k;
            EXPECT_EQ(fp[k].type(), CV_8UC1);
        }
        // Level 0 at s = 2 is the 2 x 2 box mean (truncated) of the frame.
        if (c.scale == 2.0) {
            for (int y : {0, 7, c.levels[0].height - 1})
                for (int x : {0, 13, c.levels[0].width - 1}) {
                    const int sum = flash.at<uint8_t>(2 * y, 2 * x) + flash.at<uint8_t>(2 * y, 2 * x + 1) +
                                    flash.at<uint8_t>(2 * y + 1, 2 * x) +
                                    flash.at<uint8_t>(2 * y + 1, 2 * x + 1);
                    EXPECT_NEAR(fp[0].at<uint8_t>(y, x), sum / 4, 1) << x << "," << y;
                }
        }
    }
}

TEST(CoarseRegistrationPyramids, ScaleOneSharesAndKeepsTheCallersPlanes) {
    const cv::Mat flash = texturedFrame(320, 240, 9);
    const cv::Mat ambient = warpedFrame(flash, cv::Matx33d(1, 0, 2, 0, 1, 1, 0, 0, 1));
    const cv::Mat flashBefore = flash.clone(), ambientBefore = ambient.clone();
    std::vector<cv::Mat> fp, ap;
    std::vector<cv::Point2f> inliers;
    const cv::Mat H = estimateCoarseTransform(flash, ambient, 1.0, fp, ap, inliers);
    EXPECT_FALSE(H.empty());
    ASSERT_EQ(fp.size(), 4u);
    EXPECT_EQ(fp[0].data, flash.data);
    EXPECT_EQ(ap[0].data, ambient.data);
    EXPECT_EQ(cv::norm(flash, flashBefore, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ambient, ambientBefore, cv::NORM_INF), 0.0);
}

TEST(CoarseRegistrationFailure, NoTransformLeavesInlierPointsAlone) {
    struct Case {
        const char* name;
        cv::Mat flash, ambient;
        double scale;
    };
    cv::Mat noiseA(240, 320, CV_8UC1), noiseB(240, 320, CV_8UC1);
    cv::RNG rng(99);
    rng.fill(noiseA, cv::RNG::UNIFORM, 0, 256);
    rng.fill(noiseB, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat textured = texturedFrame(320, 240, 4);
    const std::vector<Case> cases = {
        {"flat", cv::Mat(240, 320, CV_8UC1, cv::Scalar(100)), cv::Mat(240, 320, CV_8UC1, cv::Scalar(100)), 1.0},
        {"flat ambient", textured, cv::Mat(240, 320, CV_8UC1, cv::Scalar(0)), 2.0},
        {"size mismatch", textured, textured.colRange(0, 318), 1.0},
        {"wrong type", cv::Mat(240, 320, CV_8UC2, cv::Scalar(5, 5)), cv::Mat(240, 320, CV_8UC2, cv::Scalar(5, 5)), 1.0},
        {"empty", cv::Mat(), cv::Mat(), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> fp, ap;
        std::vector<cv::Point2f> inliers = {{1.5f, 2.5f}, {3.0f, 4.0f}};
        const std::vector<cv::Point2f> before = inliers;
        const cv::Mat H = estimateCoarseTransform(c.flash, c.ambient, c.scale, fp, ap, inliers);
        EXPECT_TRUE(H.empty()) << H;
        EXPECT_EQ(inliers, before);
        EXPECT_EQ(fp.size(), 4u);
    }
    // Unrelated frames, or a shift beyond the plausible 10 %, match only by chance: matches
    // scattered within the search windows can still give 15 chance inliers of some plausible
    // homography. Whatever comes out must be plausible, and a failure keeps the old points.
    const std::vector<std::pair<cv::Mat, cv::Mat>> chance = {
        {noiseA, noiseB},
        {textured, warpedFrame(textured, cv::Matx33d(1, 0, 60, 0, 1, 0, 0, 0, 1))},
    };
    for (const auto& pair : chance) {
        std::vector<cv::Mat> fp, ap;
        std::vector<cv::Point2f> inliers = {{1.5f, 2.5f}};
        const cv::Mat H = estimateCoarseTransform(pair.first, pair.second, 1.0, fp, ap, inliers);
        if (H.empty()) {
            EXPECT_EQ(inliers.size(), 1u);
        } else {
            EXPECT_EQ(isTransformPlausible(H, fp[0].size()), 1);
            EXPECT_GE(inliers.size(), 15u);
        }
    }
}

TEST(CoarseRegistrationFailure, TinyAndOddFramesNeverCrash) {
    const cv::Size sizes[] = {{1, 1}, {8, 8}, {16, 8}, {24, 24}, {32, 32}, {40, 56}, {64, 64}, {97, 61}};
    for (const cv::Size& size : sizes)
        for (double s : {1.0, 2.0, 4.0}) {
            SCOPED_TRACE(testing::Message() << size << " s=" << s);
            const cv::Mat flash = texturedFrame(size.width, size.height, 8);
            const cv::Mat ambient = warpedFrame(flash, cv::Matx33d(1, 0, 1, 0, 1, 0, 0, 0, 1));
            std::vector<cv::Mat> fp, ap;
            std::vector<cv::Point2f> inliers;
            const cv::Mat H = estimateCoarseTransform(flash, ambient, s, fp, ap, inliers);
            EXPECT_EQ(fp.size(), 4u);
            if (!H.empty()) {
                EXPECT_EQ(isTransformPlausible(H, fp[0].size()), 1);
            }
        }
}


TEST(CoarseRegistrationFailure, RandomInputsGiveATransformOrNothing) {
    // Noise, flat planes and blurred noise under a small shift, at random small sizes and
    // scales (including ones that are neither 2 nor 4), as views with a row stride.
    cv::RNG rng(12345);
    const double scales[] = {1.0, 2.0, 4.0, 3.0, 0.0};
    for (int it = 0; it < 40; ++it) {
        const int w = rng.uniform(1, 260), h = rng.uniform(1, 200);
        const double s = scales[rng.uniform(0, 5)];
        SCOPED_TRACE(testing::Message() << w << "x" << h << " s=" << s);
        cv::Mat big(h + 10, w + 20, CV_8UC1), big2(h + 10, w + 20, CV_8UC1);
        const int kind = rng.uniform(0, 3);
        if (kind == 0) {
            rng.fill(big, cv::RNG::UNIFORM, 0, 256);
            rng.fill(big2, cv::RNG::UNIFORM, 0, 256);
        } else if (kind == 1) {
            big.setTo(rng.uniform(0, 256));
            big2.setTo(rng.uniform(0, 256));
        } else {
            rng.fill(big, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(big, big, cv::Size(0, 0), 1.5);
            big2 = warpedFrame(big, cv::Matx33d(1, 0, rng.uniform(-4.0, 4.0), 0, 1, rng.uniform(-4.0, 4.0), 0, 0, 1));
        }
        const cv::Mat f = big(cv::Rect(7, 3, w, h)), a = big2(cv::Rect(7, 3, w, h));
        std::vector<cv::Mat> fp, ap;
        std::vector<cv::Point2f> inliers;
        const cv::Mat H = estimateCoarseTransform(f, a, s, fp, ap, inliers);
        ASSERT_EQ(fp.size(), 4u);
        if (!H.empty()) {
            EXPECT_EQ(isTransformPlausible(H, fp[0].size()), 1);
        }
    }
}

TEST(CoarseRegistrationStage, ViewsWithAStrideGiveTheSameResult) {
    const cv::Mat flash = texturedFrame(360, 270, 31);
    const cv::Mat ambient = warpedFrame(flash, rotationAbout(0.8, 180, 135, 2.5, -1.5));
    cv::Mat flashBig(300, 401, CV_8UC1, cv::Scalar(255)), ambientBig(290, 377, CV_8UC1, cv::Scalar(0));
    const cv::Mat flashView = flashBig(cv::Rect(13, 9, 360, 270));
    const cv::Mat ambientView = ambientBig(cv::Rect(3, 17, 360, 270));
    flash.copyTo(flashView);
    ambient.copyTo(ambientView);
    for (double s : {1.0, 2.0}) {
        std::vector<cv::Mat> fp, ap;
        std::vector<cv::Point2f> i1, i2;
        const cv::Mat h1 = estimateCoarseTransform(flash, ambient, s, fp, ap, i1);
        const cv::Mat h2 = estimateCoarseTransform(flashView, ambientView, s, fp, ap, i2);
        ASSERT_FALSE(h1.empty()) << s;
        ASSERT_FALSE(h2.empty()) << s;
        EXPECT_EQ(cv::norm(h1, h2, cv::NORM_INF), 0.0) << s;
        EXPECT_EQ(i1, i2) << s;
    }
}

// Noise whose every horizontal pair of pixels sums to 200: each 2 x 2 mean is exactly 100 under
// both rounding forms of the 2:1 reduction, so levels 1 to 3 are flat, hold no corner and their
// fits fail. Level 0 then starts from the unchanged identity, and a shift within one search
// window still registers.
TEST(CoarseRegistrationStage, FailedCoarseLevelsPassTheTransformOn) {
    cv::RNG rng(41);
    cv::Mat big(170, 220, CV_8UC1);
    for (int y = 0; y < big.rows; ++y)
        for (int x = 0; x < big.cols; x += 2) {
            const int a = rng.uniform(40, 161);
            big.at<uint8_t>(y, x) = uint8_t(a);
            big.at<uint8_t>(y, x + 1) = uint8_t(200 - a);
        }
    const cv::Mat flash = big(cv::Rect(10, 10, 200, 150));
    const cv::Mat ambient = big(cv::Rect(7, 12, 200, 150));  // flash (x, y) lies at (x + 3, y - 2)
    std::vector<cv::Mat> fp, ap;
    std::vector<cv::Point2f> inliers;
    const cv::Mat H = estimateCoarseTransform(flash, ambient, 1.0, fp, ap, inliers);
    ASSERT_EQ(fp.size(), 4u);
    for (int k = 1; k < 4; ++k) {
        double lo = 0, hi = 0;
        cv::minMaxLoc(fp[k], &lo, &hi);
        EXPECT_EQ(lo, 100.0) << "level " << k;
        EXPECT_EQ(hi, 100.0) << "level " << k;
    }
    ASSERT_FALSE(H.empty());
    EXPECT_LT(cornerError(H, cv::Matx33d(1, 0, 3, 0, 1, -2, 0, 0, 1), flash.size()), 0.05) << H;
    EXPECT_GE(inliers.size(), 15u);
}

}  // namespace
}  // namespace duolux
