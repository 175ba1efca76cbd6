// The fusion branch of the pipeline: level count, analysis copies, the weight maps turned into
// agreement and region pyramids, and the Laplacian fusion into the output views.
#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "fusion/fuse_laplacian_pyramids.h"
#include "fusion/fusion_weights.h"
#include "fusion/pyramid.h"
#include "pipeline/fuse_frames.h"
#include "resize/resize_image.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::sameBytes;

// An aligned pair: smooth texture, the ambient frame brighter, with two patches whose stripes
// cross (vertical in the flash frame, horizontal in the ambient one). In `dark` the flash frame
// is dim and the ambient frame bright, so that patch takes the ambient detail; `lit` is bright
// in both and takes the flash detail.
struct AlignedPair {
    cv::Mat ambientY, ambientVU, flashY, flashVU;
    cv::Rect dark, lit;
};

AlignedPair alignedPair(cv::Size size) {
    AlignedPair p;
    cv::Mat texture;
    cv::GaussianBlur(test::randomPlane(size.height, size.width, CV_8UC1, 5), texture,
                     cv::Size(0, 0), 2.0);
    p.flashY = texture * 0.2 + 5;
    p.ambientY = texture * 0.5 + 60;
    p.dark = cv::Rect(size.width / 8, size.height / 4, size.width / 4, size.height / 3);
    p.lit = cv::Rect(size.width * 5 / 8, size.height / 3, size.width / 4, size.height / 3);
    // Stripes of 4 pixels in a frame of up to 399 columns: about as wide in the 200-column copy.
    const int stripe = 4 * std::max(1, size.width / 200);
    auto stripes = [stripe](cv::Mat& plane, cv::Rect r, bool vertical, int low, int high) {
        for (int y = r.y; y < r.br().y; ++y)
            for (int x = r.x; x < r.br().x; ++x)
                plane.at<uint8_t>(y, x) = (((vertical ? x : y) / stripe) % 2) ? high : low;
    };
    stripes(p.flashY, p.dark, true, 8, 40);
    stripes(p.ambientY, p.dark, false, 70, 160);
    stripes(p.flashY, p.lit, true, 60, 200);
    stripes(p.ambientY, p.lit, false, 60, 200);
    p.ambientVU = test::randomPlane(size.height / 2, size.width / 2, CV_8UC2, 6);
    p.flashVU = test::randomPlane(size.height / 2, size.width / 2, CV_8UC2, 7);
    return p;
}

// The branch step by step, each step the call it names: n from the smaller side, pyramids,
// 200-column copies, maps to 8 bits, mismatch inverted, resized to level 1 (bilinear and
// nearest), weight pyramids of n - 1 levels, the coarsest agreement level 255, the fusion.
struct BranchSteps {
    cv::Mat agreementLevel0, regionLevel0;
    cv::Mat y, vu;
};

BranchSteps branchSteps(const AlignedPair& p, float weightScale, float ratioScale,
                        float fuseGain) {
    const int s = std::min(p.ambientY.rows, p.ambientY.cols);
    int n = 3;
    while ((1 << (n + 2)) < s) ++n;
    Pyramid ambY, ambVU, flashY, flashVU;
    EXPECT_TRUE(buildImagePyramids(p.ambientY, p.ambientVU, p.flashY, p.flashVU, ambY, ambVU,
                                   flashY, flashVU, n));
    cv::Size analysis(200, 200 * ambY[0].rows / ambY[0].cols);
    cv::Mat ambientSmall, flashSmall, mismatch, region;
    resizeImage(ambY[0], ambientSmall, analysis, 0.0, 0.0, cv::INTER_AREA);
    resizeImage(flashY[0], flashSmall, analysis, 0.0, 0.0, cv::INTER_AREA);
    buildFusionWeights(flashSmall, ambientSmall, mismatch, region);
    mismatch.convertTo(mismatch, CV_8U, 1.0, 0.0);
    region.convertTo(region, CV_8U, 1.0, 0.0);
    mismatch = 255 - mismatch;
    cv::resize(mismatch, mismatch, ambY[1].size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(region, region, ambY[1].size(), 0, 0, cv::INTER_NEAREST);
    WeightPyramid agreementPyr, regionPyr;
    buildWeightPyramid(mismatch, agreementPyr, n - 1);
    buildWeightPyramid(region, regionPyr, n - 1);
    fillWeightLevel(agreementPyr.back(), 255);
    BranchSteps out;
    out.agreementLevel0 = agreementPyr[0].plane.clone();
    out.regionLevel0 = regionPyr[0].plane.clone();
    out.y.create(p.flashY.size(), CV_8UC1);
    out.vu.create(p.flashVU.size(), CV_8UC2);
    EXPECT_TRUE(fuseLaplacianPyramids(ambY, ambVU, flashY, flashVU, agreementPyr, regionPyr,
                                      out.y, out.vu, weightScale, ratioScale, fuseGain));
    return out;
}

TEST(FusionBranch, FusedViewsFollowTheSteps) {
    // 232 x 170 has level 1 of 116 x 85 and six levels; 300 x 120 a short, wide frame. Both
    // have a level 1 narrower than their 200-column copies; 404 x 304 one larger on both axes
    // (202 x 152 from 200 x 150), which the workers enlarge in rows.
    for (const cv::Size size : {cv::Size(232, 170), cv::Size(300, 120), cv::Size(404, 304)}) {
        const AlignedPair p = alignedPair(size);
        const BranchSteps want = branchSteps(p, 1.0f, 1.0f, 1.1f);
        // The fixture means something: the dark patch is marked for the ambient frame, the lit
        // one for the flash frame, and the frames agree away from the patches.
        const cv::Point darkCentre = (p.dark.tl() + p.dark.br()) / 4;
        const cv::Point litCentre = (p.lit.tl() + p.lit.br()) / 4;
        ASSERT_LT(want.agreementLevel0.at<uint8_t>(darkCentre), 128) << size;
        ASSERT_LT(want.agreementLevel0.at<uint8_t>(litCentre), 128) << size;
        ASSERT_EQ(want.regionLevel0.at<uint8_t>(darkCentre), 0) << size;
        ASSERT_EQ(want.regionLevel0.at<uint8_t>(litCentre), 255) << size;
        ASSERT_EQ(want.regionLevel0.at<uint8_t>(0, 0), 128) << size;

        // The outputs are views inside larger planes, written in place.
        cv::Mat yBuffer(size.height + 2, size.width + 4, CV_8UC1, cv::Scalar(77));
        cv::Mat vuBuffer(size.height / 2 + 2, size.width / 2 + 4, CV_8UC2, cv::Scalar(77, 77));
        cv::Mat outY = yBuffer(cv::Rect(cv::Point(2, 1), size));
        cv::Mat outVU = vuBuffer(cv::Rect(cv::Point(2, 1), p.flashVU.size()));
        ASSERT_TRUE(fuseFrames(p.ambientY, p.ambientVU, p.flashY, p.flashVU, outY, outVU, 1.0f,
                               1.0f, 1.1f));
        EXPECT_TRUE(sameBytes(outY, want.y)) << size;
        EXPECT_TRUE(sameBytes(outVU, want.vu)) << size;
        EXPECT_EQ(yBuffer.at<uint8_t>(0, 0), 77);
        EXPECT_EQ(yBuffer.at<uint8_t>(size.height + 1, size.width + 3), 77);
    }
}

TEST(FusionBranch, TuningValuesReachTheFusion) {
    const AlignedPair p = alignedPair({120, 96});
    const BranchSteps want = branchSteps(p, 4.0f, 0.25f, 1.0f);
    cv::Mat outY(p.flashY.size(), CV_8UC1), outVU(p.flashVU.size(), CV_8UC2);
    ASSERT_TRUE(fuseFrames(p.ambientY, p.ambientVU, p.flashY, p.flashVU, outY, outVU, 4.0f, 0.25f,
                           1.0f));
    EXPECT_TRUE(sameBytes(outY, want.y));
    EXPECT_TRUE(sameBytes(outVU, want.vu));
    EXPECT_FALSE(sameBytes(outY, branchSteps(p, 1.0f, 1.0f, 1.0f).y));
}

TEST(FusionBranch, FramesOfSixteenOrFewerRowsOrColumnsAreNotFused) {
    // Below a smaller side of 17 the levels leave the expansion kernels' domain: the branch
    // declines, writes nothing, and the pipeline copies the flash frame instead.
    for (const cv::Size size : {cv::Size(40, 16), cv::Size(16, 40), cv::Size(2, 2)}) {
        const AlignedPair p = alignedPair(size);
        cv::Mat outY(size, CV_8UC1, cv::Scalar(77));
        cv::Mat outVU(p.flashVU.size(), CV_8UC2, cv::Scalar(77, 77));
        EXPECT_FALSE(fuseFrames(p.ambientY, p.ambientVU, p.flashY, p.flashVU, outY, outVU, 1.0f,
                                1.0f, 1.1f))
            << size;
        EXPECT_EQ(cv::countNonZero(outY != 77), 0) << size;
        EXPECT_EQ(cv::countNonZero(outVU.reshape(1) != 77), 0) << size;
    }
    const AlignedPair p = alignedPair({40, 18});
    cv::Mat outY(p.flashY.size(), CV_8UC1), outVU(p.flashVU.size(), CV_8UC2);
    EXPECT_TRUE(fuseFrames(p.ambientY, p.ambientVU, p.flashY, p.flashVU, outY, outVU, 1.0f, 1.0f,
                           1.1f));
}

}  // namespace
}  // namespace duolux
