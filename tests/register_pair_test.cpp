// The registration driver on pairs made from the bundled photograph with known transforms.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "registration/register_pair.h"
#include "registration/valid_rect.h"
#include "test_support.h"
#include "transform_error.h"

namespace duolux {
namespace {

using test::cornerError;

// The sample flash luma scaled to `size`, and an ambient view of it through `flashToAmbient`
// with sensor noise.
struct SyntheticPair {
    cv::Mat flashY, flashVU, ambientY, ambientVU;
};

SyntheticPair pairThrough(const cv::Matx33d& flashToAmbient, cv::Size size, double gain,
                          double noise, uint64_t seed) {
    const test::SampleFrame sample = test::loadSampleFrame("flash");
    SyntheticPair pair;
    cv::resize(sample.y, pair.flashY, size, 0, 0, cv::INTER_CUBIC);
    cv::resize(sample.vu, pair.flashVU, cv::Size(size.width / 2, size.height / 2), 0, 0,
               cv::INTER_LINEAR);
    cv::Mat scaled;
    pair.flashY.convertTo(scaled, CV_32F, gain);
    cv::Mat warped;
    // warpPerspective samples its source at the inverse of the matrix: ambient(H p) = flash(p).
    cv::warpPerspective(scaled, warped, cv::Mat(flashToAmbient), size, cv::INTER_LINEAR,
                        cv::BORDER_REFLECT);
    cv::Mat grain(size, CV_32F);
    cv::RNG rng(seed);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, noise);
    warped += grain;
    warped.convertTo(pair.ambientY, CV_8U);
    pair.ambientVU = pair.flashVU.clone();
    return pair;
}


cv::Matx33d rigidMotion(double degrees, double tx, double ty, cv::Size size, double px = 0,
                        double py = 0) {
    const double a = degrees * CV_PI / 180.0, cx = size.width / 2.0, cy = size.height / 2.0;
    const cv::Matx33d toCentre(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
    const cv::Matx33d turn(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, px, py, 1);
    const cv::Matx33d back(1, 0, cx + tx, 0, 1, cy + ty, 0, 0, 1);
    return back * turn * toCentre;
}

TEST(RegisterPair, WorkingScaleFollowsTheShorterSide) {
    struct Case {
        cv::Size size;
        double scale;
    };
    const Case cases[] = {{{400, 300}, 1.0}, {{301, 400}, 2.0}, {{1600, 1199}, 2.0},
                          {{1200, 4000}, 4.0}, {{8, 8}, 1.0}};
    for (const Case& c : cases) EXPECT_EQ(workingScale(c.size), c.scale) << c.size;
}

TEST(RegisterPair, CheckResultOfTwoPercentIsKept) {
    EXPECT_TRUE(misalignmentAcceptable(0.02f));
    EXPECT_FALSE(misalignmentAcceptable(std::nextafter(0.02f, 1.0f)));
    EXPECT_TRUE(misalignmentAcceptable(0.0f));
    EXPECT_FALSE(misalignmentAcceptable(1.0f));
}

// The refinement matches whole pixels, so a constant sub-pixel shift is recovered only to the
// rounding of that shift (up to half a pixel on each axis); transforms whose matches round
// differently across the frame average out to a quarter pixel.
TEST(RegisterPair, KnownTransformsAreRecovered) {
    struct Case {
        const char* name;
        cv::Size size;
        cv::Matx33d transform;
        double tolerance;  // pixels, at the frame corners
        int rectSlack;     // pixels by which the rectangle's sides may differ (even steps)
    };
    const cv::Size small(600, 400), large(1600, 1200);
    const Case cases[] = {
        {"whole-pixel shift", small, rigidMotion(0.0, 4.0, -3.0, small), 0.25, 0},
        {"small rotation", small, rigidMotion(0.5, 1.2, 0.8, small), 0.25, 2},
        {"mild projective", small, rigidMotion(0.3, -2.0, 1.5, small, 2e-5, -1.5e-5), 0.25, 2},
        {"projective, large frame", large, rigidMotion(-0.4, 6.0, -4.0, large, 8e-6, 6e-6), 0.25, 2},
        {"sub-pixel shift", small, rigidMotion(0.0, 3.37, -2.61, small), 1.0, 2},
        {"sub-pixel shift, large frame", large, rigidMotion(0.0, 5.62, 3.17, large), 1.0, 2},
    };
    for (const Case& c : cases) {
        const SyntheticPair pair = pairThrough(c.transform, c.size, 1.0, 2.0, 5);
        const cv::Mat estimated = estimatePairTransform(pair.flashY, pair.ambientY);
        ASSERT_FALSE(estimated.empty()) << c.name;
        EXPECT_LT(cornerError(estimated, c.transform, c.size), c.tolerance) << c.name;

        // The rectangle handed back is the one the true transform gives, to the even pixel.
        cv::Mat warpedY, warpedVU;
        cv::Rect rect;
        ASSERT_EQ(registerPair(pair.flashY, pair.flashVU, pair.ambientY, pair.ambientVU, warpedY,
                               warpedVU, rect),
                  1)
            << c.name;
        const cv::Rect truth = computeValidRect(cv::Mat(c.transform), c.size);
        const int slack = c.rectSlack;
        EXPECT_LE(std::abs(rect.x - truth.x), slack) << c.name << " " << rect << " " << truth;
        EXPECT_LE(std::abs(rect.y - truth.y), slack) << c.name << " " << rect << " " << truth;
        EXPECT_LE(std::abs(rect.br().x - truth.br().x), slack) << c.name << " " << rect << " " << truth;
        EXPECT_LE(std::abs(rect.br().y - truth.br().y), slack) << c.name << " " << rect << " " << truth;
        EXPECT_EQ(warpedY.size(), c.size);
        EXPECT_EQ(warpedVU.size(), pair.flashVU.size());
    }
}

// The bundled pair differs in lighting, colour, noise and blur as well; its ambient frame was
// rendered through a known camera movement (tools/make_sample_pair.cpp).
TEST(RegisterPair, SamplePairRegistersNearItsRenderedMovement) {
    const test::SampleFrame ambient = test::loadSampleFrame("ambient");
    const test::SampleFrame flash = test::loadSampleFrame("flash");
    ASSERT_FALSE(ambient.y.empty() || flash.y.empty());
    const double angle = 0.6 * CV_PI / 180.0, cx = 300.0, cy = 200.0;
    const cv::Matx33d turn(std::cos(angle), -std::sin(angle), 0, std::sin(angle),
                           std::cos(angle), 0, 2.0e-6, -1.5e-6, 1);
    const cv::Matx33d truth = cv::Matx33d(1, 0, cx + 3.4, 0, 1, cy - 2.3, 0, 0, 1) * turn *
                              cv::Matx33d(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
    const cv::Mat estimated = estimatePairTransform(flash.y, ambient.y);
    ASSERT_FALSE(estimated.empty());
    EXPECT_LT(cornerError(estimated, truth, flash.y.size()), 1.0);
}

// The flash chroma plays no part: an empty one gives the same rectangle and warped bytes.
TEST(RegisterPair, FlashChromaIsNotRead) {
    const cv::Size size(600, 400);
    const SyntheticPair pair = pairThrough(rigidMotion(0.2, 2.5, -1.5, size), size, 1.0, 2.0, 7);
    cv::Mat withY, withVU, withoutY, withoutVU;
    cv::Rect withRect, withoutRect;
    ASSERT_EQ(registerPair(pair.flashY, pair.flashVU, pair.ambientY, pair.ambientVU, withY, withVU,
                           withRect),
              1);
    ASSERT_EQ(registerPair(pair.flashY, cv::Mat(), pair.ambientY, pair.ambientVU, withoutY,
                           withoutVU, withoutRect),
              1);
    EXPECT_EQ(withRect, withoutRect);
    const cv::Rect chroma(withRect.x / 2, withRect.y / 2, withRect.width / 2, withRect.height / 2);
    EXPECT_EQ(cv::norm(withY(withRect), withoutY(withRect), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(withVU(chroma), withoutVU(chroma), cv::NORM_INF), 0);
}

TEST(RegisterPair, UnrelatedOrFlatFramesFailWithoutWriting) {
    const cv::Size size(600, 400);
    const SyntheticPair pair = pairThrough(rigidMotion(0, 2, 2, size), size, 1.0, 2.0, 9);
    struct Case {
        const char* name;
        cv::Mat ambientY;
    };
    cv::Mat turned;
    cv::rotate(pair.ambientY, turned, cv::ROTATE_180);
    const Case cases[] = {
        {"flat ambient", cv::Mat(size, CV_8UC1, cv::Scalar(90))},
        {"noise", test::randomPlane(size.height, size.width, CV_8UC1, 3)},
        {"another scene", turned},
    };
    for (const Case& c : cases) {
        cv::Mat warpedY(2, 2, CV_8UC1, cv::Scalar(7)), warpedVU;
        cv::Rect rect(1, 2, 3, 4);
        EXPECT_EQ(registerPair(pair.flashY, pair.flashVU, c.ambientY, pair.ambientVU, warpedY,
                               warpedVU, rect),
                  0)
            << c.name;
        EXPECT_EQ(rect, cv::Rect(1, 2, 3, 4)) << c.name;
        EXPECT_EQ(warpedY.size(), cv::Size(2, 2)) << c.name;
        EXPECT_TRUE(warpedVU.empty()) << c.name;
    }
}

}  // namespace
}  // namespace duolux
