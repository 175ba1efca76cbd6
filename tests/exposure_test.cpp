// Exposure equalisation: its tables as data, and the streamed stage against a plain full-plane
// computation of the same arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "box_mean_reference.h"
#include "exposure/box_blur_ops.h"
#include "exposure/equalize_exposure.h"
#include "exposure/exposure_kernels.h"
#include "exposure/exposure_ops.h"
#include "exposure/exposure_tables.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::randomPlane;
using test::referenceBoxMean;
using test::sameBytes;

// ---- Tables ----------------------------------------------------------------------------------

TEST(ExposureTables, LiftCurveEntries) {
    const cv::Mat lut = makeLiftLUT(kAmbientLiftParams);
    ASSERT_EQ(lut.rows, 256);
    ASSERT_EQ(lut.cols, 1);
    ASSERT_EQ(lut.type(), CV_8UC1);
    const int kEntries[][2] = {{0, 0},   {1, 5},    {2, 10},   {5, 23},   {10, 36},  {15, 44},
                               {20, 47}, {21, 50},  {30, 54},  {50, 65},  {64, 74},  {100, 103},
                               {128, 129}, {150, 150}, {200, 200}, {255, 255}};
    for (const auto& e : kEntries) EXPECT_EQ(lut.at<uint8_t>(e[0], 0), e[1]) << "entry " << e[0];
    for (int i = 1; i < 256; ++i) EXPECT_GE(lut.at<uint8_t>(i, 0), lut.at<uint8_t>(i - 1, 0)) << i;
}

TEST(ExposureTables, IdentityTable) {
    const cv::Mat lut = makeIdentityLUT();
    ASSERT_EQ(lut.rows, 256);
    ASSERT_EQ(lut.cols, 1);
    ASSERT_EQ(lut.type(), CV_8UC1);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(lut.at<uint8_t>(i, 0), i);
}

TEST(ExposureTables, GainPairs) {
    const cv::Mat lut = makeGainLUT();
    ASSERT_EQ(lut.rows, 256);
    ASSERT_EQ(lut.cols, 256);
    ASSERT_EQ(lut.type(), CV_16UC2);
    struct Case {
        int flashMean, ambientMean, g0, g1;
    };
    const Case kCases[] = {
        {0, 0, 267, 245},   {255, 0, 225, 292}, {0, 255, 441, 149},
        {200, 150, 246, 267}, {40, 150, 321, 204},
    };
    for (const Case& c : kCases) {
        const cv::Vec2w g = lut.at<cv::Vec2w>(c.flashMean, c.ambientMean);
        EXPECT_EQ(g[0], c.g0) << "[" << c.flashMean << "][" << c.ambientMean << "]";
        EXPECT_EQ(g[1], c.g1) << "[" << c.flashMean << "][" << c.ambientMean << "]";
    }
}

TEST(ExposureTables, BoxWindowFromHalfSize) {
    const int kCases[][3] = {{500, 376, 25}, {2000, 1500, 101}, {39, 39, 1}, {40, 3, 3},
                             {1, 1000, 51}, {0, 0, 1}};
    for (const auto& c : kCases) EXPECT_EQ(exposureBoxWindow(cv::Size(c[0], c[1])), c[2]);
}

// ---- The stage -------------------------------------------------------------------------------

struct Tables {
    cv::Mat lift = makeLiftLUT(kAmbientLiftParams);
    cv::Mat identity = makeIdentityLUT();
    cv::Mat gains = makeGainLUT();
};

const Tables& tables() {
    static const Tables t;
    return t;
}

void equalizeInPlace(cv::Mat& ambient, cv::Mat& flash) {
    const Tables& t = tables();
    equalizeExposure(ambient, flash, t.lift, t.identity, t.gains, ambient, flash);
}

// 2x2 reduction as the streamed stage takes it: the first 16*floor(n/16) outputs halve each
// row pair and then the two halves, the rest take the truncated mean of four.
cv::Mat referenceHalf(const cv::Mat& src) {
    cv::Mat half(src.rows / 2, src.cols / 2, CV_8UC1);
    const int nested = half.cols & ~15;
    for (int r = 0; r < half.rows; ++r)
        for (int j = 0; j < half.cols; ++j) {
            const int a = src.at<uchar>(2 * r, 2 * j), b = src.at<uchar>(2 * r, 2 * j + 1);
            const int c = src.at<uchar>(2 * r + 1, 2 * j), d = src.at<uchar>(2 * r + 1, 2 * j + 1);
            half.at<uchar>(r, j) = static_cast<uchar>(
                j < nested ? (((a + b) >> 1) + ((c + d) >> 1)) >> 1 : (a + b + c + d) >> 2);
        }
    return half;
}

// The whole stage over full planes, with the box window given explicitly.
void referenceEqualize(const cv::Mat& ambientIn, const cv::Mat& flashIn, int kw, int kh,
                       cv::Mat& ambientOut, cv::Mat& flashOut) {
    const Tables& t = tables();
    ambientOut.create(ambientIn.size(), CV_8UC1);
    flashOut.create(flashIn.size(), CV_8UC1);
    for (int y = 0; y < ambientIn.rows; ++y)
        for (int x = 0; x < ambientIn.cols; ++x) {
            ambientOut.at<uchar>(y, x) = t.lift.at<uchar>(ambientIn.at<uchar>(y, x), 0);
            flashOut.at<uchar>(y, x) = flashIn.at<uchar>(y, x);
        }
    if (ambientIn.rows < 2 || ambientIn.cols < 2) return;
    const cv::Mat ambientMean = referenceBoxMean(referenceHalf(ambientOut), kw, kh, true);
    const cv::Mat flashMean = referenceBoxMean(referenceHalf(flashOut), kw, kh, true);
    for (int y = 0; y < 2 * ambientMean.rows; ++y)
        for (int x = 0; x < 2 * ambientMean.cols; ++x) {
            const cv::Vec2w g = t.gains.at<cv::Vec2w>(flashMean.at<uchar>(y / 2, x / 2),
                                                      ambientMean.at<uchar>(y / 2, x / 2));
            uchar& f = flashOut.at<uchar>(y, x);
            uchar& a = ambientOut.at<uchar>(y, x);
            f = static_cast<uchar>(std::min(255, (f * g[0]) >> 8));
            a = static_cast<uchar>(std::min(255, (a * g[1]) >> 8));
        }
}

// The window the box filter sums along a side of n for a requested k: k while its radius
// reflects only once, else the largest odd window of at most n.
int fittingWindow(int k, int n) { return k / 2 > (n - 1) / 2 ? 2 * ((n - 1) / 2) + 1 : k; }

// A smooth random plane with some structure, so that local means vary across the frame.
cv::Mat texturedPlane(int rows, int cols, uint64_t seed, int lo, int hi) {
    cv::Mat noise = randomPlane((rows + 7) / 8, (cols + 7) / 8, CV_8UC1, seed);
    cv::Mat plane;
    cv::resize(noise, plane, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    cv::Mat detail = randomPlane(rows, cols, CV_8UC1, seed + 1);
    cv::addWeighted(plane, 0.8, detail, 0.2, 0, plane);
    plane.convertTo(plane, CV_8UC1, (hi - lo) / 255.0, lo);
    return plane;
}

// The scheduling values and planes of the exposure operations on a 1000 x 752 frame: the
// tone curves, the 2:1 reductions and the gains, and the pass that does the first two at once
// (the box mean: box_filter_test.cpp). How the stage wires them is checked by its output
// (ExposureStage.StreamedStageMatchesFullPlaneArithmetic, which has this size too).
TEST(ExposureStage, RowOperationsOf1000x752) {
    const Tables& t = tables();
    cv::Mat ambient(752, 1000, CV_8UC1, cv::Scalar(0)), flash = ambient.clone();
    cv::Mat halfAmbient, halfFlash;
    RowOpBrighten brighten(ambient, flash, t.lift, t.identity, ambient, flash);
    RowOpTwoImageDownscaleBy2U8 reduce(&brighten, ambient, flash, halfAmbient, halfFlash);
    EXPECT_EQ(halfAmbient.size(), cv::Size(500, 376));
    EXPECT_EQ(halfFlash.size(), cv::Size(500, 376));
    EXPECT_EQ(exposureBoxWindow(halfAmbient.size()), 25);
    RowOpEqualizeIntensities equalize(&reduce, ambient, flash, halfAmbient, halfFlash, t.gains,
                                      ambient, flash);
    // The two first passes in one, with half-size rings of 100 rows.
    cv::Mat halfRingA, halfRingB;
    RowOpBrightenAndHalve halving(nullptr, ambient, flash, t.lift, t.identity, ambient, flash,
                                  cv::Rect(), nullptr, false, halfRingA, halfRingB, 100);
    EXPECT_EQ(halfRingA.size(), cv::Size(500, 100));
    EXPECT_EQ(halfRingB.size(), cv::Size(500, 100));
    struct Schedule {
        const RowOperationBase* op;
        unsigned totalRows, maxRowsInFlight, lookaheadRows;
    };
    const Schedule kSchedules[] = {{&brighten, 752, 8, 0},
                                   {&reduce, 376, 8, 1},
                                   {&equalize, 376, 8, 0},
                                   {&halving, 376, 8, 0}};
    for (const Schedule& s : kSchedules) {
        EXPECT_EQ(s.op->totalRows, s.totalRows) << &s - kSchedules;
        EXPECT_EQ(s.op->maxRowsInFlight, s.maxRowsInFlight) << &s - kSchedules;
        EXPECT_EQ(s.op->lookaheadRows, s.lookaheadRows) << &s - kSchedules;
    }
}

struct UniformCase {
    int cols, rows, ambient, flash, ambientOut, flashOut;
};

TEST(ExposureStage, UniformPairsTakeTheGainsOfTheirMeans) {
    const UniformCase kCases[] = {
        {1000, 752, 150, 200, 156, 192},  // half 500 x 376, window 25 x 25
        {161, 123, 150, 200, 156, 192},   // odd: the last row and column keep the tone curve
        {1000, 752, 150, 40, 119, 50},
        {161, 123, 150, 40, 119, 50},
        {100, 64, 0, 0, 0, 0},
    };
    for (const UniformCase& c : kCases) {
        cv::Mat ambient(c.rows, c.cols, CV_8UC1, cv::Scalar(c.ambient));
        cv::Mat flash(c.rows, c.cols, CV_8UC1, cv::Scalar(c.flash));
        equalizeInPlace(ambient, flash);
        const cv::Rect blocks(0, 0, c.cols & ~1, c.rows & ~1);
        EXPECT_EQ(cv::countNonZero(ambient(blocks) != c.ambientOut), 0) << c.cols << "x" << c.rows;
        EXPECT_EQ(cv::countNonZero(flash(blocks) != c.flashOut), 0) << c.cols << "x" << c.rows;
        const uchar lifted = tables().lift.at<uchar>(c.ambient, 0);
        if (c.cols & 1) {
            EXPECT_EQ(cv::countNonZero(ambient.col(c.cols - 1) != lifted), 0);
            EXPECT_EQ(cv::countNonZero(flash.col(c.cols - 1) != c.flash), 0);
        }
        if (c.rows & 1) {
            EXPECT_EQ(cv::countNonZero(ambient.row(c.rows - 1) != lifted), 0);
            EXPECT_EQ(cv::countNonZero(flash.row(c.rows - 1) != c.flash), 0);
        }
    }
}

struct StageCase {
    int cols, rows;
};

TEST(ExposureStage, StreamedStageMatchesFullPlaneArithmetic) {
    // Odd and even sizes; half heights above the 64- and 128-row rings of their windows.
    const StageCase kCases[] = {{301, 641}, {300, 1400}, {202, 151}, {999, 37}, {96, 80},
                                {1000, 752}};
    for (const StageCase& c : kCases) {
        const cv::Mat ambient0 = texturedPlane(c.rows, c.cols, 10u + c.cols, 5, 200);
        const cv::Mat flash0 = texturedPlane(c.rows, c.cols, 20u + c.rows, 20, 255);
        const int k = exposureBoxWindow(cv::Size(c.cols / 2, c.rows / 2));
        cv::Mat expectedAmbient, expectedFlash;
        referenceEqualize(ambient0, flash0, fittingWindow(k, c.cols / 2),
                          fittingWindow(k, c.rows / 2), expectedAmbient, expectedFlash);

        cv::Mat ambient = ambient0.clone(), flash = flash0.clone();
        equalizeInPlace(ambient, flash);
        EXPECT_TRUE(sameBytes(ambient, expectedAmbient)) << c.cols << "x" << c.rows << " k " << k;
        EXPECT_TRUE(sameBytes(flash, expectedFlash)) << c.cols << "x" << c.rows << " k " << k;

        // Separate outputs give the same bytes and leave the inputs alone.
        const Tables& t = tables();
        cv::Mat ambientOut, flashOut;
        equalizeExposure(ambient0, flash0, t.lift, t.identity, t.gains, ambientOut, flashOut);
        EXPECT_TRUE(sameBytes(ambientOut, expectedAmbient));
        EXPECT_TRUE(sameBytes(flashOut, expectedFlash));

        // A flash curve other than the identity (the stage then tone-maps the whole flash plane
        // first) gives the bytes of the flash luma mapped through it and equalised as it is,
        // odd last rows and columns included.
        cv::Mat mappedFlash;
        cv::LUT(flash0, t.lift, mappedFlash);
        cv::Mat curvedAmbient, curvedFlash, asIsAmbient, asIsFlash;
        equalizeExposure(ambient0, flash0, t.lift, t.lift, t.gains, curvedAmbient, curvedFlash);
        equalizeExposure(ambient0, mappedFlash, t.lift, t.identity, t.gains, asIsAmbient, asIsFlash);
        EXPECT_TRUE(sameBytes(curvedAmbient, asIsAmbient)) << c.cols << "x" << c.rows;
        EXPECT_TRUE(sameBytes(curvedFlash, asIsFlash)) << c.cols << "x" << c.rows;
        EXPECT_FALSE(sameBytes(curvedFlash, flashOut)) << "the curve changes nothing";
    }
}

// The sum the stage reports is the ambient input's as it was on entry, in place or not, on
// views, and on frames without blocks; a refused call writes nothing.
TEST(ExposureStage, ReportsTheSumOfTheAmbientInput) {
    const Tables& t = tables();
    const StageCase kCases[] = {{301, 641}, {1000, 752}, {999, 37}, {37, 1}, {1, 29}, {2, 2}};
    for (const StageCase& c : kCases) {
        const cv::Mat frame = texturedPlane(c.rows + 3, c.cols + 5, 30u + c.cols, 0, 255);
        const cv::Mat ambient0 = frame(cv::Rect(5, 3, c.cols, c.rows));
        const cv::Mat flash0 = texturedPlane(c.rows, c.cols, 40u + c.rows, 0, 255);
        const uint64_t expected = static_cast<uint64_t>(cv::sum(ambient0)[0]);
        uint64_t apart = 7, inPlace = 7;
        cv::Mat ambientOut, flashOut;
        ASSERT_TRUE(equalizeExposure(ambient0, flash0, t.lift, t.identity, t.gains, ambientOut,
                                     flashOut, &apart));
        EXPECT_EQ(apart, expected) << c.cols << "x" << c.rows;
        cv::Mat frameCopy = frame.clone();
        cv::Mat ambient = frameCopy(cv::Rect(5, 3, c.cols, c.rows)), flash = flash0.clone();
        ASSERT_TRUE(equalizeExposure(ambient, flash, t.lift, t.identity, t.gains, ambient, flash,
                                     &inPlace));
        EXPECT_EQ(inPlace, expected) << c.cols << "x" << c.rows;
        EXPECT_TRUE(sameBytes(ambient, ambientOut)) << c.cols << "x" << c.rows;
    }
    const cv::Mat ambient0 = randomPlane(40, 60, CV_8UC1, 1), otherSize = randomPlane(40, 62, CV_8UC1, 3);
    uint64_t untouched = 7;
    cv::Mat ambientOut, flashOut;
    EXPECT_FALSE(equalizeExposure(ambient0, otherSize, t.lift, t.identity, t.gains, ambientOut,
                                  flashOut, &untouched));
    EXPECT_EQ(untouched, 7u);
}

TEST(ExposureStage, WorksOnViewsWithTheirOwnStride) {
    const cv::Mat ambientFrame = texturedPlane(260, 330, 3, 10, 220);
    const cv::Mat flashFrame = texturedPlane(260, 330, 4, 30, 250);
    const cv::Rect view(7, 5, 301, 243);
    cv::Mat expectedAmbient, expectedFlash;
    const int k = exposureBoxWindow(cv::Size(150, 121));
    referenceEqualize(ambientFrame(view), flashFrame(view), k, k, expectedAmbient, expectedFlash);
    cv::Mat ambientCopy = ambientFrame.clone(), flashCopy = flashFrame.clone();
    cv::Mat ambient = ambientCopy(view), flash = flashCopy(view);
    equalizeInPlace(ambient, flash);
    EXPECT_TRUE(sameBytes(ambient, expectedAmbient));
    EXPECT_TRUE(sameBytes(flash, expectedFlash));
    // Outside the view nothing changed.
    ambientCopy(view).setTo(0);
    cv::Mat untouched = ambientFrame.clone();
    untouched(view).setTo(0);
    EXPECT_TRUE(sameBytes(ambientCopy, untouched));
}

struct DegenerateCase {
    int cols, rows, windowW, windowH;
};

TEST(ExposureStage, SmallAndElongatedFramesUseTheWindowThatFits) {
    const DegenerateCase kCases[] = {
        {60, 40, 1, 1},     // both half sides below 40: one-pixel window, means are the blocks
        {2, 2, 1, 1},       {3, 3, 1, 1},
        {1200, 6, 31, 3},   // window 31 reduced to the 3 half rows
        {8, 1600, 3, 41},   // and to the 4 half columns
        {4000, 4, 101, 1},  // two half rows: a single row of means
    };
    for (const DegenerateCase& c : kCases) {
        const cv::Mat ambient0 = texturedPlane(c.rows, c.cols, 50u + c.cols, 0, 255);
        const cv::Mat flash0 = texturedPlane(c.rows, c.cols, 60u + c.rows, 0, 255);
        cv::Mat expectedAmbient, expectedFlash;
        referenceEqualize(ambient0, flash0, c.windowW, c.windowH, expectedAmbient, expectedFlash);
        cv::Mat ambient = ambient0.clone(), flash = flash0.clone();
        equalizeInPlace(ambient, flash);
        EXPECT_TRUE(sameBytes(ambient, expectedAmbient)) << c.cols << "x" << c.rows;
        EXPECT_TRUE(sameBytes(flash, expectedFlash)) << c.cols << "x" << c.rows;
    }
}

TEST(ExposureStage, FramesWithoutABlockOnlyGetTheToneCurves) {
    for (const cv::Size size : {cv::Size(37, 1), cv::Size(1, 29), cv::Size(1, 1)}) {
        const cv::Mat ambient0 = randomPlane(size.height, size.width, CV_8UC1, 8);
        const cv::Mat flash0 = randomPlane(size.height, size.width, CV_8UC1, 9);
        cv::Mat ambient = ambient0.clone(), flash = flash0.clone();
        equalizeInPlace(ambient, flash);
        cv::Mat lifted;
        cv::LUT(ambient0, tables().lift, lifted);
        EXPECT_TRUE(sameBytes(ambient, lifted)) << size;
        EXPECT_TRUE(sameBytes(flash, flash0)) << size;
    }
}

TEST(ExposureStage, MismatchedPlanesOrTablesLeaveTheOutputsAlone) {
    const Tables& t = tables();
    const cv::Mat ambient0 = randomPlane(40, 60, CV_8UC1, 1), flash0 = randomPlane(40, 60, CV_8UC1, 2);
    const cv::Mat otherSize = randomPlane(40, 62, CV_8UC1, 3);
    const cv::Mat wrongTable(128, 1, CV_8UC1, cv::Scalar(0));
    const cv::Mat wrongGains(256, 256, CV_16UC1, cv::Scalar(0));
    struct Case {
        const cv::Mat& flash;
        const cv::Mat& lift;
        const cv::Mat& gains;
    };
    const Case kCases[] = {{otherSize, t.lift, t.gains}, {flash0, wrongTable, t.gains},
                           {flash0, t.lift, wrongGains}};
    for (const Case& c : kCases) {
        cv::Mat ambientOut(40, 60, CV_8UC1, cv::Scalar(7)), flashOut(40, 60, CV_8UC1, cv::Scalar(7));
        equalizeExposure(ambient0, c.flash, c.lift, t.identity, c.gains, ambientOut, flashOut);
        EXPECT_EQ(cv::countNonZero(ambientOut != 7), 0);
        EXPECT_EQ(cv::countNonZero(flashOut != 7), 0);
    }
}

TEST(ExposureKernels, BlockRowScalesFourPixelsAndSaturates) {
    // Gains chosen so that one block saturates and one truncates.
    std::vector<uint16_t> gains(2 * 256 * 256, 0);
    auto setGain = [&gains](int F, int A, uint16_t g0, uint16_t g1) {
        gains[(F * 256 + A) * 2] = g0;
        gains[(F * 256 + A) * 2 + 1] = g1;
    };
    setGain(10, 20, 512, 128);   // flash doubled, ambient halved
    setGain(30, 40, 255, 1000);  // flash slightly lowered, ambient saturates
    unsigned char a0[4] = {100, 101, 200, 3}, a1[4] = {7, 9, 64, 80};
    unsigned char f0[4] = {100, 200, 255, 1}, f1[4] = {127, 128, 2, 0};
    const unsigned char ambientMean[2] = {20, 40}, flashMean[2] = {10, 30};
    const BlockRows rows{{a0, a1}, {f0, f1}, {a0, a1}, {f0, f1}};
    equalizeBlockRow(rows, ambientMean, flashMean, 2, gains.data(), 2 * 256);
    const unsigned char ea0[4] = {50, 50, 255, 11}, ea1[4] = {3, 4, 250, 255};
    const unsigned char ef0[4] = {200, 255, 254, 0}, ef1[4] = {254, 255, 1, 0};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(a0[x], ea0[x]) << x;
        EXPECT_EQ(a1[x], ea1[x]) << x;
        EXPECT_EQ(f0[x], ef0[x]) << x;
        EXPECT_EQ(f1[x], ef1[x]) << x;
    }
}

TEST(ExposureKernels, BlockRowBodyMatchesScalarFormAtEveryWidth) {
    // Random gains over the whole 16-bit range, so both saturation and truncation occur, below
    // 32768 (the x86 body's signed pack for groups without a larger gain), and around 32768
    // (groups of either kind); the table with rows of 256 pairs (the body's pair index from the
    // zipped means) and a view with longer rows (a pair address per block).
    struct GainRange {
        int lo, hi;
    };
    const GainRange kRanges[] = {{0, 65536}, {0, 32768}, {30000, 40000}};
    for (const GainRange& range : kRanges) {
        cv::Mat wide(256, 300, CV_16UC2);
        cv::RNG rng(17);
        rng.fill(wide, cv::RNG::UNIFORM, range.lo, range.hi);
        for (const cv::Mat& gains : {wide.colRange(0, 256).clone(), wide.colRange(0, 256)}) {
            for (int blocks : test::laneWidths()) {
                SCOPED_TRACE("gains from " + std::to_string(range.lo) + ", blocks " +
                             std::to_string(blocks));
                const int n = 2 * blocks;
                const cv::Mat pixels = randomPlane(4, std::max(n, 1), CV_8UC1, 40u + blocks);
                const cv::Mat means = randomPlane(2, std::max(blocks, 1), CV_8UC1, 41u + blocks);
                // Every row ends at a guard page; the vector body writes in place.
                test::PageEndBuffer a0(n), a1(n), f0(n), f1(n), am(blocks), fm(blocks);
                unsigned char* rowsIn[4] = {a0.data(), a1.data(), f0.data(), f1.data()};
                for (int i = 0; i < 4 && n > 0; ++i) std::memcpy(rowsIn[i], pixels.ptr(i), n);
                if (blocks > 0) {
                    std::memcpy(am.data(), means.ptr(0), blocks);
                    std::memcpy(fm.data(), means.ptr(1), blocks);
                }
                std::vector<unsigned char> ea0(pixels.ptr(0), pixels.ptr(0) + n),
                    ea1(pixels.ptr(1), pixels.ptr(1) + n), ef0(pixels.ptr(2), pixels.ptr(2) + n),
                    ef1(pixels.ptr(3), pixels.ptr(3) + n);
                const BlockRows expectedRows{{ea0.data(), ea1.data()}, {ef0.data(), ef1.data()},
                                             {ea0.data(), ea1.data()}, {ef0.data(), ef1.data()}};
                equalizeBlockRowScalar(expectedRows, am.data(), fm.data(), 0, blocks,
                                       gains.ptr<uint16_t>(), gains.step1());
                const BlockRows rows{{a0.data(), a1.data()}, {f0.data(), f1.data()},
                                     {a0.data(), a1.data()}, {f0.data(), f1.data()}};
                equalizeBlockRow(rows, am.data(), fm.data(), blocks, gains.ptr<uint16_t>(),
                                 gains.step1());
                for (int x = 0; x < n; ++x) {
                    ASSERT_EQ(a0.data()[x], ea0[x]) << "x " << x;
                    ASSERT_EQ(a1.data()[x], ea1[x]) << "x " << x;
                    ASSERT_EQ(f0.data()[x], ef0[x]) << "x " << x;
                    ASSERT_EQ(f1.data()[x], ef1[x]) << "x " << x;
                }
            }
        }
    }
}

// One gain of 32768 or more among small ones, at each block of two groups of eight: the
// products it makes pass the signed 16-bit range, and its group must saturate them to 255.
TEST(ExposureKernels, BlockRowSaturatesAGroupWithOneLargeGain) {
    std::vector<uint16_t> gains(2 * 256 * 256, 300);
    gains[(200 * 256 + 100) * 2] = 40000;      // flash gain of means (F, A) = (200, 100)
    gains[(200 * 256 + 100) * 2 + 1] = 65535;  // ambient gain
    constexpr int kBlocks = 16;
    for (int large = 0; large < kBlocks; ++large) {
        unsigned char ambientMean[kBlocks], flashMean[kBlocks];
        std::fill(ambientMean, ambientMean + kBlocks, 10);
        std::fill(flashMean, flashMean + kBlocks, 10);
        ambientMean[large] = 100, flashMean[large] = 200;
        std::vector<unsigned char> rows(4 * 2 * kBlocks, 250);
        std::vector<unsigned char> expected = rows;
        auto blockRows = [](std::vector<unsigned char>& p) {
            unsigned char* r = p.data();
            return BlockRows{{r, r + 2 * kBlocks}, {r + 4 * kBlocks, r + 6 * kBlocks},
                             {r, r + 2 * kBlocks}, {r + 4 * kBlocks, r + 6 * kBlocks}};
        };
        equalizeBlockRowScalar(blockRows(expected), ambientMean, flashMean, 0, kBlocks,
                               gains.data(), 2 * 256);
        equalizeBlockRow(blockRows(rows), ambientMean, flashMean, kBlocks, gains.data(), 2 * 256);
        EXPECT_EQ(rows, expected) << "large gain at block " << large;
        EXPECT_EQ(rows[2 * large], 255) << "large gain at block " << large;
    }
}

// Random rows and rows of 255 (every 16-bit lane at its most, across the points where the
// lanes are added into the total) at widths around every lane boundary and past those points,
// at a guard page, against the plain sum; rows of one value give their exact total.
TEST(ExposureKernels, PixelSumRowCountsEveryPixel) {
    std::vector<int> widths = test::laneWidths();
    for (int n : {2047, 2048, 2049, 2063, 4096, 4111, 100003}) widths.push_back(n);
    for (int n : widths) {
        const cv::Mat random = randomPlane(1, std::max(n, 1), CV_8UC1, 70u + n);
        for (int fill : {-1, 255, 1}) {
            test::PageEndBuffer row(n);
            for (int x = 0; x < n; ++x)
                row.data()[x] = fill < 0 ? random.ptr()[x] : static_cast<unsigned char>(fill);
            uint64_t expected = 0;
            for (int x = 0; x < n; ++x) expected += row.data()[x];
            if (fill >= 0) {
                ASSERT_EQ(expected, uint64_t(n) * uint64_t(fill));
            }
            ASSERT_EQ(pixelSumRow(row.data(), n), expected) << "n " << n << " fill " << fill;
            ASSERT_EQ(pixelSumRowScalar(row.data(), n), expected) << "n " << n;
        }
    }
}

// Vector bodies (sixteen pixels, the table in registers, on AArch64), groups of eight pixels and
// the pixel-by-pixel tail, apart and in place, at widths around every lane boundary; rows of 256
// pixels or more hold every value, each quarter of the table is reached from every lane; rows
// end at a guard page.
TEST(ExposureKernels, TableRowLooksUpEveryPixel) {
    const cv::Mat table = randomPlane(1, 256, CV_8UC1, 60);
    const unsigned char* t = table.ptr();
    for (int n : test::laneWidths()) {
        cv::Mat pixels = randomPlane(1, std::max(n, 1), CV_8UC1, 61u + n);
        // 167 is odd: x * 167 runs through every byte value as x runs through 256 columns.
        for (int x = 0; x < std::min(n, 256) && n >= 256; ++x)
            pixels.ptr()[x] = static_cast<unsigned char>(x * 167 + 13);
        test::PageEndBuffer src(n), dst(n), inPlace(n);
        if (n > 0) {
            std::memcpy(src.data(), pixels.ptr(), n);
            std::memcpy(inPlace.data(), pixels.ptr(), n);
        }
        applyTableRow(src.data(), n, t, dst.data());
        applyTableRow(inPlace.data(), n, t, inPlace.data());
        for (int x = 0; x < n; ++x) {
            const unsigned char expected = t[pixels.ptr()[x]];
            ASSERT_EQ(dst.data()[x], expected) << "n " << n << " x " << x;
            ASSERT_EQ(inPlace.data()[x], expected) << "in place, n " << n << " x " << x;
        }
    }
}

}  // namespace
}  // namespace duolux
