// The pair call from end to end: which path a pair takes, the rectangle it reports, what is
// and is not written, and that the result depends on nothing but the inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "api/pair_call.h"
#include "duolux.h"
#include "exposure/equalize_exposure.h"
#include "finish/finish_detail.h"
#include "pipeline/fuse_frames.h"
#include "pipeline/plane_mean.h"
#include "pipeline/run_fusion.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::randomPlane;
using test::sameBytes;

constexpr int kUntouched = 77;

// One NV21 frame in padded planes (strides wider than the rows).
struct Frame {
    cv::Mat y, vu;  // vu as CV_8UC2
    Frame() = default;
    Frame(cv::Mat luma, cv::Mat chroma) : y(std::move(luma)), vu(std::move(chroma)) {}
    static Frame filled(int width, int height, int padding, int value) {
        cv::Mat y(height, width + padding, CV_8UC1, cv::Scalar(value));
        cv::Mat vu(height / 2, width / 2 + padding, CV_8UC2, cv::Scalar(value, value));
        return Frame(y.colRange(0, width), vu.colRange(0, width / 2));
    }
};

Frame sampleFrame(const char* name) {
    const test::SampleFrame s = test::loadSampleFrame(name);
    return Frame(s.y, s.vu);
}

struct PairResult {
    int result;
    cv::Rect roi;
    FusionRoute route;
};

// The pair call below the export, with a report for the route it took.
PairResult processPair(const Frame& ambient, const Frame& flash, Frame& out) {
    std::array<unsigned, 4> roi{};
    PairResult r{};
    PairReport report;
    r.result = fusePair(ambient.y.data, ambient.vu.data, flash.y.data, flash.vu.data,
                        unsigned(flash.y.cols), unsigned(flash.y.rows), unsigned(flash.y.step),
                        unsigned(flash.vu.step), out.y.data, out.vu.data, unsigned(out.y.step),
                        unsigned(out.vu.step), roi[0], roi[1], roi[2], roi[3], &report);
    r.roi = cv::Rect(int(roi[0]), int(roi[1]), int(roi[2]), int(roi[3]));
    r.route = report.route;
    return r;
}

// Pixels of `plane` outside `inside` still hold kUntouched.
bool untouchedOutside(const cv::Mat& plane, const cv::Rect& inside) {
    cv::Mat mask(plane.size(), CV_8UC1, cv::Scalar(255));
    mask(inside).setTo(0);
    cv::Mat differs;
    cv::compare(plane.reshape(1), kUntouched, differs, cv::CMP_NE);
    if (plane.channels() == 2) cv::resize(mask, mask, differs.size(), 0, 0, cv::INTER_NEAREST);
    return cv::countNonZero(differs & mask) == 0;
}

cv::Mat finished(const cv::Mat& luma, float strength) {
    cv::Mat out;
    finishDetail(luma, out, strength);
    return out;
}

// A pair that cannot be registered (unrelated noise) of 1003 x 757: the finished flash frame
// over the 1000 x 752 aligned area; the inputs stay as they were and nothing else is written.
// The exposure tables outlive the first call that builds them: an allocator the host installs
// as OpenCV's default during that call (and removes afterwards) must not hold them.
TEST(PipelineTables, HeldByOpenCvsOwnAllocatorWhateverTheDefault) {
    struct HostAllocator : cv::MatAllocator {
        cv::MatAllocator* std = cv::Mat::getStdAllocator();
        cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                               cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
            cv::UMatData* u = std->allocate(dims, sizes, type, data, step, flags, usage);
            if (u) u->currAllocator = u->prevAllocator = const_cast<HostAllocator*>(this);
            return u;
        }
        bool allocate(cv::UMatData* u, cv::AccessFlag f, cv::UMatUsageFlags g) const override {
            return std->allocate(u, f, g);
        }
        void deallocate(cv::UMatData* u) const override { std->deallocate(u); }
    } host;
    cv::MatAllocator* previous = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(&host);
    const ExposureTables& tables = exposureTables();
    cv::Mat::setDefaultAllocator(previous);
    for (const cv::Mat* table : {&tables.ambientLiftLUT, &tables.flashLUT, &tables.equalizeGainLUT}) {
        ASSERT_FALSE(table->empty());
        EXPECT_EQ(table->u->currAllocator, cv::Mat::getStdAllocator());
    }
    EXPECT_TRUE(test::sameBytes(tables.ambientLiftLUT, makeExposureTables().ambientLiftLUT));
    EXPECT_TRUE(test::sameBytes(tables.equalizeGainLUT, makeExposureTables().equalizeGainLUT));
}

TEST(PipelineFallback, UnregisteredPairFillsTheAlignedArea) {
    const Frame ambient(randomPlane(757, 1003, CV_8UC1, 1), randomPlane(378, 501, CV_8UC2, 2));
    const Frame flash(randomPlane(757, 1003, CV_8UC1, 3), randomPlane(378, 501, CV_8UC2, 4));
    const Frame ambientCopy(ambient.y.clone(), ambient.vu.clone());
    const Frame flashCopy(flash.y.clone(), flash.vu.clone());
    Frame out = Frame::filled(1003, 757, 5, kUntouched);

    const PairResult r = processPair(ambient, flash, out);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.route, FusionRoute::RegistrationFailed);
    EXPECT_EQ(r.roi, cv::Rect(0, 0, 1000, 752));
    EXPECT_TRUE(sameBytes(ambient.y, ambientCopy.y) && sameBytes(ambient.vu, ambientCopy.vu));
    EXPECT_TRUE(sameBytes(flash.y, flashCopy.y) && sameBytes(flash.vu, flashCopy.vu));

    const cv::Rect aligned(0, 0, 1000, 752), alignedVU(0, 0, 500, 376);
    EXPECT_TRUE(sameBytes(out.y(aligned), finished(flash.y(aligned), 0.0f)));
    EXPECT_TRUE(sameBytes(out.vu(alignedVU), flash.vu(alignedVU)));
    EXPECT_TRUE(untouchedOutside(out.y, aligned));
    EXPECT_TRUE(untouchedOutside(out.vu, alignedVU));
}

// The scene shifted, but a band of unrelated texture on the left: the coarse fit finds the
// shift and the warp runs while the check rejects the transform beside it. The output must be
// the failure path's over the whole aligned area, with nothing of the discarded warp left.
TEST(PipelineFallback, TransformRejectedBesideTheWarpGivesTheFailurePath) {
    const Frame flash = sampleFrame("flash");
    ASSERT_FALSE(flash.y.empty());
    cv::Mat ambientY;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, -2);
    cv::warpAffine(flash.y * 0.6, ambientY, shift, flash.y.size(), cv::INTER_LINEAR,
                   cv::BORDER_REFLECT);
    cv::Mat band = randomPlane(400, 200, CV_8UC1, 5);
    cv::GaussianBlur(band, band, cv::Size(0, 0), 1.0);
    band.copyTo(ambientY(cv::Rect(0, 0, 200, 400)));
    const Frame ambient(ambientY, flash.vu.clone());

    Frame out = Frame::filled(600, 400, 3, kUntouched);
    std::array<unsigned, 4> roi{};
    PairReport report;
    ASSERT_EQ(fusePair(ambient.y.data, ambient.vu.data, flash.y.data, flash.vu.data, 600, 400,
                       unsigned(flash.y.step), unsigned(flash.vu.step), out.y.data, out.vu.data,
                       unsigned(out.y.step), unsigned(out.vu.step), roi[0], roi[1], roi[2], roi[3],
                       &report),
              1);
    EXPECT_EQ(report.route, FusionRoute::RegistrationFailed);
    EXPECT_EQ(report.registration.failure, RegistrationFailure::Check);
    EXPECT_TRUE(std::any_of(report.times.begin(), report.times.end(), [](const StageTime& t) {
        return std::string(t.name) == "warp";
    })) << "the warp did not run beside the check";
    EXPECT_TRUE(report.registration.refinedTransform.empty());
    EXPECT_EQ(cv::Rect(int(roi[0]), int(roi[1]), int(roi[2]), int(roi[3])),
              cv::Rect(0, 0, 600, 400));
    EXPECT_TRUE(sameBytes(out.y, finished(flash.y, 0.0f)));
    EXPECT_TRUE(sameBytes(out.vu, flash.vu));

    // Without a report the equalisation also follows the warped rows in that run, writing
    // into the output's luma: the failure path must leave nothing of it either.
    Frame plain = Frame::filled(600, 400, 3, kUntouched);
    ASSERT_EQ(duoLux_JGdvQeVWyu(ambient.y.data, ambient.vu.data, flash.y.data, flash.vu.data, 600,
                                400, unsigned(flash.y.step), unsigned(flash.vu.step),
                                plain.y.data, plain.vu.data, unsigned(plain.y.step),
                                unsigned(plain.vu.step), roi[0], roi[1], roi[2], roi[3]),
              1);
    EXPECT_EQ(cv::Rect(int(roi[0]), int(roi[1]), int(roi[2]), int(roi[3])),
              cv::Rect(0, 0, 600, 400));
    EXPECT_TRUE(sameBytes(plain.y, out.y));
    EXPECT_TRUE(sameBytes(plain.vu, out.vu));
}

TEST(PipelineFallback, FramesWithoutTheSceneFallBack) {
    const Frame flash = sampleFrame("flash");
    ASSERT_FALSE(flash.y.empty());
    cv::Mat turnedY, turnedVU;
    cv::rotate(flash.y, turnedY, cv::ROTATE_180);
    cv::rotate(flash.vu, turnedVU, cv::ROTATE_180);
    const Frame cases[] = {Frame::filled(600, 400, 0, 100), Frame(turnedY, turnedVU)};
    for (const Frame& ambient : cases) {
        Frame out = Frame::filled(600, 400, 0, kUntouched);
        const PairResult r = processPair(ambient, flash, out);
        EXPECT_EQ(r.route, FusionRoute::RegistrationFailed);
        EXPECT_EQ(r.roi, cv::Rect(0, 0, 600, 400));
        EXPECT_TRUE(sameBytes(out.y, finished(flash.y, 0.0f)));
    }
}

// The ambient mean decides the route, so the streamed sum must give cv::mean's value to the
// bit: odd sizes, views with padded rows, a single row or column, fewer rows than bands, and
// planes of one value where the scaling by the reciprocal shows.
TEST(PipelineMean, StreamedMeanIsOpenCvMeanToTheBit) {
    struct Case {
        int rows, cols, padding, value;  // value < 0: random content
    };
    const Case kCases[] = {{1, 1, 0, 7},      {1, 997, 3, -1},   {997, 1, 0, -1},
                           {7, 5, 2, -1},     {15, 33, 0, 255},  {301, 403, 9, -1},
                           {752, 1000, 0, 3}, {1080, 1917, 5, -1}, {2961, 3953, 0, -1},
                           {3, 100003, 0, 255}};
    for (const Case& c : kCases) {
        cv::Mat padded = c.value < 0 ? randomPlane(c.rows, c.cols + c.padding, CV_8UC1,
                                                   uint64_t(c.rows) * 31u + c.cols)
                                     : cv::Mat(c.rows, c.cols + c.padding, CV_8UC1,
                                               cv::Scalar(c.value));
        const cv::Mat plane = padded.colRange(0, c.cols);
        const double expected = cv::mean(plane)[0];
        const double streamed = planeMean(plane);
        EXPECT_EQ(std::memcmp(&expected, &streamed, sizeof expected), 0)
            << c.rows << "x" << c.cols << ": " << streamed << " vs " << expected;
    }
}

TEST(PipelineLevels, CountAndAnalysisSize) {
    struct Case {
        int side, levels;
    };
    for (const Case& c : {Case{16, 2}, Case{17, 3}, Case{32, 3}, Case{33, 4}, Case{720, 8},
                          Case{1000, 8}, Case{1080, 9}, Case{2448, 10}, Case{3000, 10}})
        EXPECT_EQ(fusionLevelCount(c.side), c.levels) << c.side;
    EXPECT_EQ(analysisRows(750, 1000), 150);
    EXPECT_EQ(analysisRows(2448, 3264), 150);
    EXPECT_EQ(analysisRows(1836, 3264), 112);
    EXPECT_EQ(analysisRows(18, 4000), 1);  // would be 0 rows
}

// The steps after registration, on an aligned pair of known geometry.
class PipelineRegistered : public testing::Test {
protected:
    // A flash frame from the sample and an ambient one of a given mean, already aligned.
    void SetUp() override {
        const Frame sample = sampleFrame("flash");
        ASSERT_FALSE(sample.y.empty());
        cv::resize(sample.y, flash.y, cv::Size(1000, 752), 0, 0, cv::INTER_LINEAR);
        cv::resize(sample.vu, flash.vu, cv::Size(500, 376), 0, 0, cv::INTER_LINEAR);
        out = Frame::filled(1000, 752, 0, kUntouched);
    }

    Frame ambientOfMean(double mean) const {
        // The flash scene scaled to the mean, so that fusing has structure to work with; the
        // last row and column are adjusted so the mean over `rect` is exactly `mean`.
        cv::Mat y;
        flash.y.convertTo(y, CV_8U, mean / cv::mean(flash.y(rect))[0]);
        for (int pass = 0; pass < 8; ++pass) {
            const double error = (mean - cv::mean(y(rect))[0]) * rect.area();
            const int step = error > 0 ? 1 : -1;
            for (int i = 0; i < std::abs(int(std::lround(error))); ++i) {
                uchar& p = y(rect).at<uchar>(i / rect.width % rect.height, i % rect.width);
                if ((step > 0 && p < 255) || (step < 0 && p > 0)) p = uchar(p + step);
            }
        }
        return Frame(y, flash.vu.clone());
    }

    // Runs on a copy of `ambient`: the steps equalise the warped ambient luma in place.
    cv::Mat run(const Frame& ambient, float finishAmount = 0.2f) {
        outY = out.y;
        outVU = out.vu;
        cv::Mat ambientY = ambient.y.clone();
        report = PairReport();
        processRegisteredPair(ambientY, ambient.vu, flash.y, flash.vu, outY, outVU, rect,
                              makeExposureTables(), 1.0f, 1.0f, finishAmount, 1.1f, &report);
        return outY;
    }

    // The unfused output: the (equalised) flash luma over the rectangle, finished, cut by 4.
    cv::Mat flashOnly(const Frame& ambient, bool equalised) const {
        cv::Mat flashY = flash.y(rect).clone();
        if (equalised) {
            cv::Mat ambientY = ambient.y(rect).clone();
            const ExposureTables t = makeExposureTables();
            equalizeExposure(ambientY, flashY, t.ambientLiftLUT, t.flashLUT, t.equalizeGainLUT,
                             ambientY, flashY);
        }
        return finished(flashY, 0.2f)(cv::Rect(4, 4, rect.width - 8, rect.height - 8));
    }

    cv::Rect rect{10, 20, 800, 600};
    Frame flash, out;
    cv::Mat outY, outVU;
    PairReport report;  // of the last run
};

TEST_F(PipelineRegistered, ResultFillsTheValidRectangleLessFourPixels) {
    const Frame ambient = ambientOfMean(40.0);
    const cv::Mat result = run(ambient);
    EXPECT_EQ(report.route, FusionRoute::Fused);
    cv::Size whole;
    cv::Point offset;
    result.locateROI(whole, offset);
    EXPECT_EQ(cv::Rect(offset, result.size()), cv::Rect(14, 24, 792, 592));
    outVU.locateROI(whole, offset);
    EXPECT_EQ(cv::Rect(offset, outVU.size()), cv::Rect(9, 14, 392, 292));
    EXPECT_TRUE(untouchedOutside(out.y, rect));
    EXPECT_TRUE(untouchedOutside(out.vu, cv::Rect(5, 10, 400, 300)));
    EXPECT_FALSE(sameBytes(result, flashOnly(ambient, true)));
}

TEST_F(PipelineRegistered, OddRectangleStartsChromaAtTheHalvedPair) {
    rect = cv::Rect(11, 20, 800, 600);
    run(ambientOfMean(40.0));
    cv::Size whole;
    cv::Point offset;
    outVU.locateROI(whole, offset);
    EXPECT_EQ(offset, cv::Point(5 + 4, 10 + 4));
    EXPECT_TRUE(untouchedOutside(out.vu, cv::Rect(5, 10, 400, 300)));
}

// The ambient mean picks the path: below 15 the flash frame as it is, from 15 the equalised
// flash frame, from 28 the fusion; both thresholds compare as floats and include the value.
TEST_F(PipelineRegistered, AmbientMeanChoosesThePath) {
    struct Case {
        double mean;
        FusionRoute route;
        bool equalised;
    };
    const Case cases[] = {{14.9, FusionRoute::FlashOnlyDark, false},
                          {15.0, FusionRoute::FlashOnlyDark, true},
                          {20.0, FusionRoute::FlashOnlyDark, true},
                          {28.0, FusionRoute::Fused, true}};
    const cv::Mat flashBefore = flash.y.clone();
    for (const Case& c : cases) {
        const Frame ambient = ambientOfMean(c.mean);
        ASSERT_NEAR(cv::mean(ambient.y(rect))[0], c.mean, 1e-9);
        const cv::Mat result = run(ambient);
        EXPECT_EQ(report.route, c.route) << c.mean;
        if (c.route == FusionRoute::FlashOnlyDark) {
            EXPECT_TRUE(sameBytes(result, flashOnly(ambient, c.equalised))) << c.mean;
        }
        EXPECT_TRUE(sameBytes(flash.y, flashBefore)) << c.mean;
    }
}

// The bundled pair: a dim warm ambient frame and a bright flash frame, a few pixels apart.
TEST(PipelineEndToEnd, SamplePairIsFusedRepeatablyAndInputsStay) {
    const Frame ambient = sampleFrame("ambient"), flash = sampleFrame("flash");
    ASSERT_FALSE(ambient.y.empty());
    const Frame ambientCopy(ambient.y.clone(), ambient.vu.clone());
    const Frame flashCopy(flash.y.clone(), flash.vu.clone());
    Frame first = Frame::filled(600, 400, 0, kUntouched);
    const PairResult r = processPair(ambient, flash, first);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.route, FusionRoute::Fused);
    EXPECT_TRUE(cv::Rect(0, 0, 600, 400).contains(r.roi.tl()));
    EXPECT_GT(r.roi.area(), 600 * 400 * 8 / 10);
    EXPECT_TRUE(sameBytes(ambient.y, ambientCopy.y) && sameBytes(ambient.vu, ambientCopy.vu));
    EXPECT_TRUE(sameBytes(flash.y, flashCopy.y) && sameBytes(flash.vu, flashCopy.vu));

    Frame second = Frame::filled(600, 400, 0, kUntouched);
    const PairResult again = processPair(ambient, flash, second);
    EXPECT_EQ(again.roi, r.roi);
    EXPECT_TRUE(sameBytes(first.y, second.y) && sameBytes(first.vu, second.vu));

    // Several callers at once give the bytes of one call alone.
    constexpr int kCallers = 3;
    std::vector<Frame> outs;
    for (int i = 0; i < kCallers; ++i) outs.push_back(Frame::filled(600, 400, 0, kUntouched));
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] { processPair(ambient, flash, outs[size_t(i)]); });
    for (std::thread& t : callers) t.join();
    for (const Frame& o : outs) EXPECT_TRUE(sameBytes(o.y, first.y) && sameBytes(o.vu, first.vu));

    // The process-wide exposure tables the calls shared are still the ones built afresh.
    const ExposureTables fresh = makeExposureTables();
    const ExposureTables& shared = exposureTables();
    EXPECT_TRUE(sameBytes(shared.ambientLiftLUT, fresh.ambientLiftLUT));
    EXPECT_TRUE(sameBytes(shared.flashLUT, fresh.flashLUT));
    EXPECT_TRUE(sameBytes(shared.equalizeGainLUT, fresh.equalizeGainLUT));
}

// A dark ambient frame (mean below 15) of the same scene: the finished flash frame.
TEST(PipelineEndToEnd, DarkAmbientGivesTheFinishedFlashFrame) {
    const Frame flash = sampleFrame("flash");
    ASSERT_FALSE(flash.y.empty());
    cv::Mat darkY;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, -2);
    cv::warpAffine(flash.y * 0.12, darkY, shift, flash.y.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    const Frame ambient(darkY, flash.vu.clone());
    ASSERT_LT(cv::mean(darkY)[0], 15.0);
    Frame out = Frame::filled(600, 400, 0, kUntouched);
    const PairResult r = processPair(ambient, flash, out);
    ASSERT_EQ(r.route, FusionRoute::FlashOnlyDark);
    const cv::Rect valid(r.roi.x - 4, r.roi.y - 4, r.roi.width + 8, r.roi.height + 8);
    const cv::Mat expected = finished(flash.y(valid), 0.2f);
    EXPECT_TRUE(sameBytes(out.y(r.roi), expected(cv::Rect(4, 4, r.roi.width, r.roi.height))));
}

}  // namespace
}  // namespace duolux

namespace duolux {
namespace {

// Odd and tiny sizes, flat, noisy and shifted content, tight strides: every call succeeds,
// reports a rectangle inside the aligned area, reads nothing past the input planes (they end
// at an inaccessible page) and writes nothing past the output planes.
TEST(PipelineRobustness, AnySizeAndContentGivesADefinedResult) {
    const cv::Size sizes[] = {{2, 2},   {9, 9},    {17, 33},  {33, 17},  {64, 48},
                              {150, 20}, {20, 150}, {257, 129}, {400, 18}, {18, 400}};
    enum Content { Flat, Noise, Shifted };
    for (const cv::Size& size : sizes) {
        for (Content content : {Flat, Noise, Shifted}) {
            const int w = size.width, h = size.height;
            const size_t lumaBytes = size_t(w) * h, chromaBytes = size_t(h / 2) * 2 * (w / 2);
            test::PageEndBuffer ambientY(lumaBytes), ambientVU(chromaBytes);
            test::PageEndBuffer flashY(lumaBytes), flashVU(chromaBytes);
            cv::Mat scene = randomPlane(h + 8, w + 8, CV_8UC1, uint64_t(w * 1000 + h));
            cv::GaussianBlur(scene, scene, cv::Size(0, 0), 1.0);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    const uint8_t f = scene.at<uint8_t>(r + 4, c + 4);
                    flashY.data()[size_t(r) * w + c] = content == Flat ? 120 : f;
                    ambientY.data()[size_t(r) * w + c] =
                        content == Flat    ? 60
                        : content == Noise ? uint8_t((r * 7919 + c * 104729) % 251)
                                           : uint8_t(scene.at<uint8_t>(r + 5, c + 2) / 2);
                }
            std::memset(ambientVU.data(), 128, chromaBytes);
            std::memset(flashVU.data(), 120, chromaBytes);
            test::GuardedBuffer outY(lumaBytes, kUntouched), outVU(chromaBytes, kUntouched);
            std::array<unsigned, 4> roi{};
            const int result = duoLux_JGdvQeVWyu(
                ambientY.data(), ambientVU.data(), flashY.data(), flashVU.data(), unsigned(w),
                unsigned(h), unsigned(w), unsigned(2 * (w / 2)), outY.data(), outVU.data(),
                unsigned(w), unsigned(2 * (w / 2)), roi[0], roi[1], roi[2], roi[3]);
            const std::string name = std::to_string(w) + "x" + std::to_string(h) + " content " +
                                     std::to_string(int(content));
            EXPECT_EQ(result, 1) << name;
            EXPECT_LE(roi[0] + roi[2], unsigned(w & ~7)) << name;
            EXPECT_LE(roi[1] + roi[3], unsigned(h & ~7)) << name;
            EXPECT_TRUE(outY.guardIntact() && outVU.guardIntact()) << name;
        }
    }
}

}  // namespace
}  // namespace duolux
