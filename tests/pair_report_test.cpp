// The report of one pair call: it tells what the pipeline did (the route, the rectangle, the
// transforms and the maps), and attaching it changes nothing (the digest test compares every
// digest case's bytes with and without a report).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <opencv2/imgproc.hpp>

#include "api/pair_call.h"
#include "api/tuning_params.h"
#include "duolux.h"
#include "registration/register_pair.h"
#include "test_support.h"

namespace duolux {
namespace {

struct Call {
    int result = -1;
    cv::Rect roi;
    cv::Mat outY, outVU;
    PairReport report;
};

Call callWithReport(const cv::Mat& ambientY, const cv::Mat& ambientVU, const cv::Mat& flashY,
                    const cv::Mat& flashVU) {
    Call c;
    c.outY = cv::Mat(flashY.size(), CV_8UC1, cv::Scalar(0));
    c.outVU = cv::Mat(flashVU.size(), CV_8UC2, cv::Scalar(0, 0));
    unsigned r[4] = {};
    c.result = fusePair(ambientY.data, ambientVU.data, flashY.data, flashVU.data,
                        unsigned(flashY.cols), unsigned(flashY.rows), unsigned(flashY.step),
                        unsigned(flashVU.step), c.outY.data, c.outVU.data, unsigned(c.outY.step),
                        unsigned(c.outVU.step), r[0], r[1], r[2], r[3], &c.report);
    c.roi = cv::Rect(int(r[0]), int(r[1]), int(r[2]), int(r[3]));
    return c;
}

cv::Rect exportRect(const cv::Mat& ambientY, const cv::Mat& ambientVU, const cv::Mat& flashY,
                    const cv::Mat& flashVU) {
    cv::Mat outY(flashY.size(), CV_8UC1), outVU(flashVU.size(), CV_8UC2);
    unsigned r[4] = {};
    duoLux_JGdvQeVWyu(ambientY.data, ambientVU.data, flashY.data, flashVU.data,
                      unsigned(flashY.cols), unsigned(flashY.rows), unsigned(flashY.step),
                      unsigned(flashVU.step), outY.data, outVU.data, unsigned(outY.step),
                      unsigned(outVU.step), r[0], r[1], r[2], r[3]);
    return cv::Rect(int(r[0]), int(r[1]), int(r[2]), int(r[3]));
}

bool hasStage(const PairReport& report, const std::string& name) {
    return std::any_of(report.times.begin(), report.times.end(),
                       [&](const StageTime& t) { return name == t.name; });
}

cv::Point2f mapped(const cv::Mat& H, cv::Point2f p) {
    const double x = H.at<double>(0, 0) * p.x + H.at<double>(0, 1) * p.y + H.at<double>(0, 2);
    const double y = H.at<double>(1, 0) * p.x + H.at<double>(1, 1) * p.y + H.at<double>(1, 2);
    const double w = H.at<double>(2, 0) * p.x + H.at<double>(2, 1) * p.y + H.at<double>(2, 2);
    return cv::Point2f(float(x / w), float(y / w));
}

// The bundled pair fuses; the report's rectangle, transform and maps are those of the call.
TEST(PairReport, SamplePairTellsWhatThePipelineDid) {
    const test::SampleFrame ambient = test::loadSampleFrame("ambient");
    const test::SampleFrame flash = test::loadSampleFrame("flash");
    ASSERT_FALSE(ambient.y.empty() || flash.y.empty());
    const Call c = callWithReport(ambient.y, ambient.vu, flash.y, flash.vu);
    const PairReport& r = c.report;
    ASSERT_EQ(c.result, 1);
    EXPECT_EQ(r.route, FusionRoute::Fused);
    EXPECT_EQ(r.aligned, cv::Rect(0, 0, 600, 400));

    // The rectangle: the export's, and the valid rectangle less 4 pixels on every side.
    EXPECT_EQ(r.resultRect, c.roi);
    EXPECT_EQ(r.resultRect, exportRect(ambient.y, ambient.vu, flash.y, flash.vu));
    const cv::Rect& valid = r.registration.validRect;
    EXPECT_EQ(r.resultRect, cv::Rect(valid.x + 4, valid.y + 4, valid.width - 8, valid.height - 8));

    // The transform: what the registration stage estimates for the pair.
    const RegistrationReport& reg = r.registration;
    EXPECT_EQ(reg.failure, RegistrationFailure::None);
    const cv::Mat expected = estimatePairTransform(flash.y, ambient.y);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(reg.refinedTransform.size(), cv::Size(3, 3));
    EXPECT_EQ(cv::norm(reg.refinedTransform, expected, cv::NORM_INF), 0.0);
    EXPECT_TRUE(reg.checked);
    EXPECT_FLOAT_EQ(reg.checkLimit, 0.02f);
    EXPECT_GE(reg.checkScore, 0.0f);
    EXPECT_LE(reg.checkScore, reg.checkLimit);
    EXPECT_EQ(reg.workingScale, 2.0);

    // The levels: one model each, coarse to fine, pairs in step, level 0 at half the frame.
    const int models[4] = {2, 1, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const LevelFitReport& level = reg.levels[k];
        EXPECT_EQ(level.model, models[k]) << k;
        EXPECT_EQ(level.levelSize, cv::Size(300 >> k, 200 >> k)) << k;
        EXPECT_EQ(level.flashPoints.size(), level.ambientPoints.size()) << k;
        EXPECT_GT(level.flashPoints.size(), 4u) << k;
        EXPECT_EQ(level.transform.size(), cv::Size(3, 3)) << k;
        EXPECT_EQ(level.inliers.empty(), k != 0) << k;
    }
    // Level 0: the inliers are the points the coarse transform was fitted to, and it maps
    // each of them onto its match.
    const LevelFitReport& level0 = reg.levels[0];
    ASSERT_EQ(level0.inliers.size(), level0.flashPoints.size());
    EXPECT_EQ(cv::norm(level0.transform, reg.coarseTransform, cv::NORM_INF), 0.0);
    std::vector<cv::Point2f> inliers;
    for (size_t i = 0; i < level0.inliers.size(); ++i) {
        if (!level0.inliers[i]) continue;
        inliers.push_back(level0.flashPoints[i]);
        const cv::Point2f d =
            mapped(reg.coarseTransform, level0.flashPoints[i]) - level0.ambientPoints[i];
        EXPECT_LT(std::hypot(d.x, d.y), 2.0) << i;
    }
    EXPECT_EQ(inliers, reg.inlierPoints);
    EXPECT_GT(inliers.size(), 15u);

    // Planes: the sizes the stages work at, and values in their ranges.
    EXPECT_EQ(r.warpedAmbientY.size(), flash.y.size());
    EXPECT_EQ(r.warpedAmbientVU.size(), flash.vu.size());
    // The warped copy shows the ambient frame through the refined transform inside the valid
    // rectangle, and is black around it.
    int far = 0, samples = 0;
    for (int y = valid.y + 2; y < valid.y + valid.height - 2; y += 7)
        for (int x = valid.x + 2; x < valid.x + valid.width - 2; x += 7) {
            const cv::Point2f q = mapped(reg.refinedTransform, cv::Point2f(float(x), float(y)));
            cv::Mat sample;
            cv::getRectSubPix(ambient.y, cv::Size(1, 1), q, sample);
            far += std::abs(int(sample.at<uint8_t>(0, 0)) -
                            int(r.warpedAmbientY.at<uint8_t>(y, x))) > 3;
            ++samples;
        }
    EXPECT_LT(far, samples / 100) << far << " of " << samples;
    cv::Mat outside = r.warpedAmbientY.clone();
    outside(valid).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0);
    EXPECT_EQ(r.equalisedFlashY.size(), valid.size());
    EXPECT_EQ(r.equalisedAmbientY.size(), valid.size());
    EXPECT_GE(r.ambientMean, r.fuseMinMean);
    EXPECT_EQ(r.levelCount, 7);  // shorter side of the valid rectangle just under 400
    EXPECT_EQ(r.mismatchMap.cols, 200);
    EXPECT_EQ(r.mismatchMap.size(), r.regionMap.size());
    EXPECT_EQ(r.level0Weights.size(), valid.size());
    double low = 0, high = 0;
    cv::minMaxLoc(r.level0Weights, &low, &high);
    EXPECT_LE(high, 128.0);

    // The tuning values in force, and a time for every stage.
    const TuningParams params = currentTuningParams();
    EXPECT_EQ(r.weightScale, params.weightScale);
    EXPECT_EQ(r.fuseGain, params.fuseGain);
    for (const char* stage :
         {"coarse fit", "check", "refine", "valid rectangle", "warp", "equalise", "image pyramids",
          "analysis resize", "weight analysis", "weight pyramids", "pyramid blend", "finish"})
        EXPECT_TRUE(hasStage(r, stage)) << stage;
    for (const StageTime& t : r.times) EXPECT_GE(t.milliseconds, 0.0) << t.name;
}

// The other routes: what the report holds and what it leaves empty.
TEST(PairReport, EveryRouteIsReported) {
    const test::SampleFrame flash = test::loadSampleFrame("flash");
    ASSERT_FALSE(flash.y.empty());
    const cv::Mat noiseY = test::randomPlane(400, 600, CV_8UC1, 7);

    // Unrelated frames: registration fails in the coarse fit or the check.
    Call c = callWithReport(noiseY, flash.vu, flash.y, flash.vu);
    EXPECT_EQ(c.report.route, FusionRoute::RegistrationFailed);
    EXPECT_NE(c.report.registration.failure, RegistrationFailure::None);
    EXPECT_TRUE(c.report.registration.refinedTransform.empty());
    EXPECT_TRUE(c.report.warpedAmbientY.empty() && c.report.level0Weights.empty());
    EXPECT_EQ(c.report.resultRect, cv::Rect(0, 0, 600, 400));
    EXPECT_TRUE(hasStage(c.report, "coarse fit") && hasStage(c.report, "finish"));

    // A dark ambient frame of the scene: registered, not equalised, not fused.
    cv::Mat darkY;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, -2);
    cv::warpAffine(flash.y * 0.12, darkY, shift, flash.y.size(), cv::INTER_LINEAR,
                   cv::BORDER_REFLECT);
    c = callWithReport(darkY, flash.vu, flash.y, flash.vu);
    EXPECT_EQ(c.report.route, FusionRoute::FlashOnlyDark);
    EXPECT_LT(c.report.ambientMean, c.report.equalizeMinMean);
    EXPECT_TRUE(c.report.equalisedFlashY.empty() && c.report.mismatchMap.empty());
    EXPECT_FALSE(c.report.registration.refinedTransform.empty());
    // The shift is recovered: flash (x, y) shows what ambient (x + 3, y - 2) shows.
    const cv::Mat& H = c.report.registration.refinedTransform;
    EXPECT_NEAR(H.at<double>(0, 2), 3.0, 0.75);
    EXPECT_NEAR(H.at<double>(1, 2), -2.0, 0.75);

    // No aligned area, and a rejected call.
    const cv::Mat tinyY(12, 7, CV_8UC1, cv::Scalar(90)), tinyVU(6, 3, CV_8UC2, cv::Scalar(90, 90));
    c = callWithReport(tinyY, tinyVU, tinyY, tinyVU);
    EXPECT_EQ(c.report.route, FusionRoute::NoAlignedArea);
    EXPECT_TRUE(c.report.resultRect.empty());
    PairReport rejected;
    unsigned r[4] = {};
    EXPECT_EQ(fusePair(nullptr, tinyVU.data, tinyY.data, tinyVU.data, 7, 12, 7, 6, tinyY.data,
                       tinyVU.data, 7, 6, r[0], r[1], r[2], r[3], &rejected),
              0);
    EXPECT_EQ(rejected.route, FusionRoute::None);
}

}  // namespace
}  // namespace duolux
