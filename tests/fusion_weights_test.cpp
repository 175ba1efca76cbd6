// Fusion weight maps: windows, gradient and mismatch kernels, region decisions, the whole stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/borders.h"
#include "exposure/box_filter.h"
#include "fusion/fusion_weights.h"
#include "fusion/weight_map_box_blur.h"
#include "fusion/weight_map_gradients.h"
#include "fusion/weight_map_mismatch.h"
#include "fusion/weight_map_ratio_edges.h"
#include "fusion/weight_map_refine.h"
#include "fusion/weight_map_regions.h"
#include "fusion/weight_map_smooth.h"
#include "fusion/weight_map_windows.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;
using test::sameBytes;

// ---------------------------------------------------------------------------------------------
// Plain full-plane references, written from the formulas.

// A float plane of random values in [0, 255].
cv::Mat randomFloatPlane(int rows, int cols, uint64_t seed) {
    cv::Mat plane;
    test::randomPlane(rows, cols, CV_8UC1, seed).convertTo(plane, CV_32F);
    return plane;
}

float at(const cv::Mat& m, int y, int x) { return m.at<float>(y, x); }

// Sobel gradients pixel by pixel: s and d of columns x-1 .. x+1 from mirrored rows.
void referenceSobel(const cv::Mat& src, cv::Mat& gx, cv::Mat& gy, cv::Mat& magnitude) {
    gx.create(src.size(), CV_32F);
    gy.create(src.size(), CV_32F);
    magnitude.create(src.size(), CV_32F);
    const int w = src.cols;
    for (int y = 0; y < src.rows; ++y) {
        const int up = y == 0 ? 1 : y - 1;
        const int down = y == src.rows - 1 ? src.rows - 2 : y + 1;
        auto s = [&](int x) { return at(src, up, x) + at(src, down, x) + 2.0f * at(src, y, x); };
        auto d = [&](int x) { return at(src, down, x) - at(src, up, x); };
        for (int x = 0; x < w; ++x) {
            float h, v, m;
            if (x == 0 || x == w - 1) {
                const int inner = x == 0 ? 1 : w - 2;
                h = 0.0f;
                v = 2.0f * (d(x) + d(inner));
                m = std::fabs(v);
            } else {
                h = s(x + 1) - s(x - 1);
                v = d(x - 1) + 2.0f * d(x) + d(x + 1);
                const float sq = h * h + v * v;
                m = static_cast<float>(std::sqrt(static_cast<double>(sq)));
            }
            gx.at<float>(y, x) = h;
            gy.at<float>(y, x) = v;
            magnitude.at<float>(y, x) = m;
        }
    }
}

float referenceMismatch(float gxF, float gyF, float mF, float gxA, float gyA, float mA) {
    const float cross = std::fabs(gxF * gyA - gxA * gyF);
    const float ratio = cross / (0.001f + mF * mA);
    const float value = (mF + mA) * ratio;
    return value > 162.5f ? 162.5f : value;
}

cv::Mat referenceStructureMismatch(const cv::Mat& flash, const cv::Mat& ambient) {
    cv::Mat gxF, gyF, mF, gxA, gyA, mA;
    referenceSobel(flash, gxF, gyF, mF);
    referenceSobel(ambient, gxA, gyA, mA);
    cv::Mat out(flash.size(), CV_32F);
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            out.at<float>(y, x) = referenceMismatch(at(gxF, y, x), at(gyF, y, x), at(mF, y, x),
                                                    at(gxA, y, x), at(gyA, y, x), at(mA, y, x));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Windows

TEST(FusionWeightsWindows, SizesFromWidth) {
    struct Case {
        int width, grow, density, spread, smooth;
    };
    const Case kCases[] = {
        {200, 5, 13, 9, 5},   // 5.25, 13.3, 8 | 1, 5.71
        {100, 3, 7, 5, 3},    // 2.625 -> 2 | 1, 6.67 -> 6 | 1, 4 | 1, 2.86 -> 2 -> 3
        {1000, 27, 67, 41, 29},
        {70, 1, 5, 3, 3},     // 1.84 -> 1, 4.67 -> 4 | 1, 2 | 1, 2 -> 3
        {35, 1, 3, 1, 1},     // 35 / 35 = 1 stays odd
        {1, 1, 1, 1, 1},      // every rule gives 0 or 1, all made odd
    };
    for (const Case& c : kCases) {
        const FusionWindows w = fusionWindows(c.width);
        EXPECT_EQ(w.grow, c.grow) << c.width;
        EXPECT_EQ(w.density, c.density) << c.width;
        EXPECT_EQ(w.spread, c.spread) << c.width;
        EXPECT_EQ(w.smooth, c.smooth) << c.width;
    }
}

TEST(FusionWeightsWindows, FitToImageKeepsOddSidesInside) {
    struct Case {
        cv::Size window, image, fitted;
    };
    const Case kCases[] = {
        {{13, 13}, {200, 150}, {13, 13}},  // fits: unchanged
        {{13, 13}, {200, 13}, {13, 13}},   // exactly the height
        {{13, 13}, {200, 12}, {13, 11}},   // even height: largest odd below
        {{13, 13}, {200, 3}, {13, 3}},
        {{9, 9}, {2, 2}, {1, 1}},
        {{5, 5}, {1, 200}, {1, 5}},
    };
    for (const Case& c : kCases) EXPECT_EQ(fitWindowToImage(c.window, c.image), c.fitted);
}

// ---------------------------------------------------------------------------------------------
// Gradients

// Source rows, scratch and outputs all end at an unreadable page.
struct SobelRowBuffers {
    explicit SobelRowBuffers(int n) : n(n) {
        for (auto& b : buffers) b = std::make_unique<PageEndBuffer>(n * sizeof(float));
    }
    float* row(int i) { return reinterpret_cast<float*>(buffers[i]->data()); }
    int n;
    std::unique_ptr<PageEndBuffer> buffers[8];
};

// The row (its vector body where it has one) against the formula and against its plain form,
// at widths around every lane boundary, on whole values (as the luma copies give) and on
// fractions (as the brightness ratios give), whose roots round anywhere.
TEST(FusionWeightsGradients, RowMatchesFormulaAtEveryWidth) {
    for (int n : test::laneWidths()) {
        for (float scale : {1.0f, 0.0173f}) {
            if (n < 2) continue;
            const cv::Mat src = randomFloatPlane(3, n, 7 + n) * scale;
            cv::Mat gx, gy, m;
            referenceSobel(src, gx, gy, m);
            SobelRowBuffers b(n), plain(n);
            for (int r = 0; r < 3; ++r) {
                std::memcpy(b.row(r), src.ptr<float>(r), n * sizeof(float));
                std::memcpy(plain.row(r), src.ptr<float>(r), n * sizeof(float));
            }
            sobelRow(b.row(0), b.row(1), b.row(2), n, b.row(3), b.row(4), b.row(5), b.row(6),
                     b.row(7));
            EXPECT_EQ(std::memcmp(b.row(5), gx.ptr<float>(1), n * sizeof(float)), 0) << n;
            EXPECT_EQ(std::memcmp(b.row(6), gy.ptr<float>(1), n * sizeof(float)), 0) << n;
            EXPECT_EQ(std::memcmp(b.row(7), m.ptr<float>(1), n * sizeof(float)), 0) << n;
            sobelRowScalar(plain.row(0), plain.row(1), plain.row(2), n, plain.row(3),
                           plain.row(4), plain.row(5), plain.row(6), plain.row(7));
            for (int r = 3; r < 8; ++r)
                EXPECT_EQ(std::memcmp(b.row(r), plain.row(r), n * sizeof(float)), 0)
                    << n << " row " << r;
        }
    }
}

TEST(FusionWeightsGradients, HandComputedPlane) {
    // Rows 0 and 1 are zero, row 2 is 4, 8, 12. Row 0 mirrors row 1 on both sides; row 2
    // mirrors row 1, so only row 1 sees a vertical difference.
    const cv::Mat src = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 0, 0, 4, 8, 12);
    cv::Mat gx, gy, m;
    sobelGradients(src, gx, gy, m);
    const cv::Mat wantX = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 8, 0, 0, 16, 0);
    const cv::Mat wantY = (cv::Mat_<float>(3, 3) << 0, 0, 0, 24, 32, 40, 0, 0, 0);
    EXPECT_TRUE(sameBytes(gx, wantX));
    EXPECT_TRUE(sameBytes(gy, wantY));
    EXPECT_FLOAT_EQ(m.at<float>(1, 1), std::sqrt(8.0f * 8.0f + 32.0f * 32.0f));
    EXPECT_EQ(m.at<float>(1, 0), 24.0f);
    EXPECT_EQ(m.at<float>(1, 2), 40.0f);
    EXPECT_EQ(m.at<float>(2, 1), 16.0f);
}

TEST(FusionWeightsGradients, PlanesMatchReference) {
    const cv::Size kSizes[] = {{2, 2}, {5, 3}, {2, 7}, {17, 13}, {200, 150}};
    for (const cv::Size& size : kSizes) {
        const cv::Mat src = randomFloatPlane(size.height, size.width, size.area());
        cv::Mat gx, gy, m, wantX, wantY, wantM, alone;
        sobelGradients(src, gx, gy, m);
        referenceSobel(src, wantX, wantY, wantM);
        EXPECT_TRUE(sameBytes(gx, wantX)) << size;
        EXPECT_TRUE(sameBytes(gy, wantY)) << size;
        EXPECT_TRUE(sameBytes(m, wantM)) << size;
        gradientMagnitude(src, alone);
        EXPECT_TRUE(sameBytes(alone, wantM)) << size;
    }
}

TEST(FusionWeightsGradients, EdgeColumnsHaveNoHorizontalPartAndNonNegativeMagnitude) {
    // A plane falling downwards gives negative gy at both edge columns.
    cv::Mat src(6, 9, CV_32F);
    for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x) src.at<float>(y, x) = 200.0f - 30.0f * y + x;
    cv::Mat gx, gy, m;
    sobelGradients(src, gx, gy, m);
    for (int y = 0; y < src.rows; ++y)
        for (int x : {0, src.cols - 1}) {
            EXPECT_EQ(gx.at<float>(y, x), 0.0f);
            EXPECT_EQ(m.at<float>(y, x), std::fabs(gy.at<float>(y, x)));
        }
    EXPECT_LT(gy.at<float>(2, 0), 0.0f);
}

TEST(FusionWeightsGradients, PlanesWithoutNeighboursGiveZero) {
    // One row or one column has no mirrored neighbour to read; the gradients are 0. The source
    // lies at the end of a page so a stray read past it faults.
    for (cv::Size size : {cv::Size(9, 1), cv::Size(1, 9), cv::Size(1, 1)}) {
        PageEndBuffer buffer(size.area() * sizeof(float));
        cv::Mat src(size, CV_32F, buffer.data());
        src.setTo(cv::Scalar(100.0));
        src.at<float>(0, 0) = 3.0f;
        cv::Mat gx, gy, m, alone;
        sobelGradients(src, gx, gy, m);
        gradientMagnitude(src, alone);
        for (const cv::Mat* plane : {&gx, &gy, &m, &alone}) {
            EXPECT_EQ(plane->size(), size);
            EXPECT_EQ(cv::countNonZero(*plane), 0) << size;
        }
    }
}

TEST(FusionWeightsGradients, OutputMayBeTheSource) {
    const cv::Mat src = randomFloatPlane(9, 11, 3);
    cv::Mat want;
    gradientMagnitude(src, want);
    cv::Mat inPlace = src.clone();
    gradientMagnitude(inPlace, inPlace);
    EXPECT_TRUE(sameBytes(inPlace, want));
}

// ---------------------------------------------------------------------------------------------
// Structure mismatch

TEST(FusionWeightsMismatch, RowCases) {
    struct Case {
        float gxF, gyF, gxA, gyA;
        float want;  // computed with the formula below, or exact
    };
    const float m34 = 5.0f;  // |(3, 4)|
    const Case kCases[] = {
        {3, 4, 3, 4, 0.0f},     // parallel: no mismatch
        {3, 4, -3, -4, 0.0f},   // opposite directions still count as agreeing
        {0, 0, 30, 40, 0.0f},   // one gradient vanishes
        {100, 0, 0, 100, 162.5f},  // perpendicular strong edges hit the clamp
        {3, 4, -4, 3, referenceMismatch(3, 4, m34, -4, 3, m34)},  // perpendicular, weak
    };
    for (const Case& c : kCases) {
        const float mF = std::sqrt(c.gxF * c.gxF + c.gyF * c.gyF);
        const float mA = std::sqrt(c.gxA * c.gxA + c.gyA * c.gyA);
        float out = -1.0f;
        structureMismatchRow(&c.gxF, &c.gyF, &mF, &c.gxA, &c.gyA, &mA, 1, &out);
        EXPECT_EQ(out, c.want) << c.gxF << "," << c.gyF << " vs " << c.gxA << "," << c.gyA;
    }
    // Perpendicular weak gradients: close to (5 + 5) * 1, a little less for the 0.001 floor.
    const float gx[2] = {3, -4}, gy[2] = {4, 3}, m[2] = {m34, m34};
    float out = 0.0f;
    structureMismatchRow(&gx[0], &gy[0], &m[0], &gx[1], &gy[1], &m[1], 1, &out);
    EXPECT_NEAR(out, 10.0f, 1e-3f);
    EXPECT_LT(out, 10.0f);
}

TEST(FusionWeightsMismatch, PlanesMatchReference) {
    const cv::Size kSizes[] = {{2, 2}, {7, 5}, {200, 150}};
    for (const cv::Size& size : kSizes) {
        // Scaled-down ambient keeps some values under the clamp.
        const cv::Mat flash = randomFloatPlane(size.height, size.width, 11);
        const cv::Mat ambient = randomFloatPlane(size.height, size.width, 12) * 0.2;
        cv::Mat measure;
        structureMismatch(flash, ambient, measure);
        EXPECT_TRUE(sameBytes(measure, referenceStructureMismatch(flash, ambient))) << size;
        if (size.area() < 100) continue;
        // Both sides of the clamp occur.
        EXPECT_GT(cv::countNonZero(measure != 162.5f), 0);
        EXPECT_GT(cv::countNonZero(measure == 162.5f), 0);
    }
}

TEST(FusionWeightsMismatch, EdgeColumnsAndIdenticalPlanesGiveZero) {
    const cv::Mat flash = randomFloatPlane(20, 31, 5);
    const cv::Mat ambient = randomFloatPlane(20, 31, 6);
    cv::Mat measure;
    structureMismatch(flash, ambient, measure);
    EXPECT_EQ(cv::countNonZero(measure.col(0)), 0);
    EXPECT_EQ(cv::countNonZero(measure.col(30)), 0);
    EXPECT_GT(cv::countNonZero(measure), 0);
    structureMismatch(flash, flash, measure);
    EXPECT_EQ(cv::countNonZero(measure), 0);
}

// ---------------------------------------------------------------------------------------------
// Regions

// A CV_32F 0/255 mask with filled rectangles.
cv::Mat rectangleMask(cv::Size size, std::initializer_list<cv::Rect> rects) {
    cv::Mat mask = cv::Mat::zeros(size, CV_32F);
    for (const cv::Rect& r : rects) mask(r).setTo(cv::Scalar(255.0));
    return mask;
}

// The mean the region statistics give for a uniform area of `value` over `count` pixels.
double uniformMean(float value, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += static_cast<double>(value) / 100.0;
    return sum / count * 100.0;
}

TEST(FusionWeightsRegions, DecisionIsStrict) {
    struct Case {
        double flash, ambient;
        uint8_t want;
    };
    const Case kCases[] = {
        {30, 51, kRegionAmbient}, {30, 50, kRegionFlash},   // the lead must exceed 20
        {35, 90, kRegionFlash},   {34.99, 90, kRegionAmbient},  // flash must be below 35
        {10, 10, kRegionFlash},   {60, 200, kRegionFlash},
    };
    for (const Case& c : kCases) EXPECT_EQ(regionValue(c.flash, c.ambient), c.want) << c.flash;
}

TEST(FusionWeightsRegions, UniformBlobsFollowTheDoubleArithmetic) {
    // The means are sums of F / 100 times 100. Over 3 x 3 pixels 30, 35 and 50 come back exact
    // and 51 as 50.99999999999999; over 4 x 4, 35 comes back as 34.99999999999999 and 30 as
    // 29.999999999999993, which flips the decisions of the plain values.
    struct Case {
        int side;
        float flash, ambient;
        uint8_t want;
    };
    const Case kCases[] = {
        {3, 30, 51, kRegionAmbient}, {3, 30, 50, kRegionFlash}, {3, 35, 90, kRegionFlash},
        {4, 35, 90, kRegionAmbient}, {4, 30, 50, kRegionAmbient}, {4, 30, 51, kRegionAmbient},
    };
    for (const Case& c : kCases) {
        // The arithmetic of the statistics reproduces each expectation.
        ASSERT_EQ(regionValue(uniformMean(c.flash, c.side * c.side),
                              uniformMean(c.ambient, c.side * c.side)),
                  c.want);
        const cv::Size size(12, 10);
        const cv::Rect blob(4, 3, c.side, c.side);
        const cv::Mat mask = rectangleMask(size, {blob});
        // Values outside the blob must not enter its statistics.
        cv::Mat flash(size, CV_32F, cv::Scalar(200.0)), ambient(size, CV_32F, cv::Scalar(0.0));
        flash(blob).setTo(cv::Scalar(c.flash));
        ambient(blob).setTo(cv::Scalar(c.ambient));
        cv::Mat region;
        classifyRegions(mask, flash, ambient, region);
        ASSERT_EQ(region.type(), CV_8UC1);
        ASSERT_EQ(region.size(), size);
        cv::Mat want(size, CV_8UC1, cv::Scalar(kRegionUnmarked));
        want(blob).setTo(cv::Scalar(c.want));
        EXPECT_TRUE(sameBytes(region, want))
            << c.side << " " << c.flash << "/" << c.ambient << "\n" << region;
    }
}

TEST(FusionWeightsRegions, EachBlobTakesItsOwnValue) {
    const cv::Size size(30, 20);
    const cv::Rect dark(2, 2, 6, 5), bright(15, 10, 7, 8), border(27, 0, 3, 4);
    const cv::Mat mask = rectangleMask(size, {dark, bright, border});
    cv::Mat flash(size, CV_32F, cv::Scalar(20.0)), ambient(size, CV_32F, cv::Scalar(90.0));
    flash(bright).setTo(cv::Scalar(120.0));
    cv::Mat region;
    classifyRegions(mask, flash, ambient, region);
    cv::Mat want(size, CV_8UC1, cv::Scalar(kRegionUnmarked));
    want(dark).setTo(cv::Scalar(kRegionAmbient));
    want(bright).setTo(cv::Scalar(kRegionFlash));
    want(border).setTo(cv::Scalar(kRegionAmbient));  // touching the image edge counts too
    EXPECT_TRUE(sameBytes(region, want)) << region;
}

TEST(FusionWeightsRegions, EmptyMaskGives128) {
    const cv::Size size(17, 9);
    cv::Mat region(3, 3, CV_8UC1, cv::Scalar(7));
    classifyRegions(cv::Mat::zeros(size, CV_32F), randomFloatPlane(9, 17, 1),
                    randomFloatPlane(9, 17, 2), region);
    ASSERT_EQ(region.size(), size);
    EXPECT_EQ(cv::countNonZero(region != kRegionUnmarked), 0);
}

TEST(FusionWeightsRegions, HoleIsCoveredByItsEnclosingArea) {
    // A square ring: the hole's own contour is filled too, and the outer one over it, so the
    // unmarked hole pixels belong to the ring's area and take (and weigh in) its value.
    const cv::Size size(20, 20);
    cv::Mat mask = rectangleMask(size, {cv::Rect(3, 3, 10, 10)});
    mask(cv::Rect(6, 6, 4, 4)).setTo(cv::Scalar(0.0));
    cv::Mat flash(size, CV_32F, cv::Scalar(40.0)), ambient(size, CV_32F, cv::Scalar(90.0));
    // Ring alone: flash mean 40, flash. With the dark hole counted: 84 * 40 + 16 * 0 over 100
    // pixels is 33.6, below 35: ambient.
    flash(cv::Rect(6, 6, 4, 4)).setTo(cv::Scalar(0.0));
    cv::Mat region;
    classifyRegions(mask, flash, ambient, region);
    cv::Mat want(size, CV_8UC1, cv::Scalar(kRegionUnmarked));
    want(cv::Rect(3, 3, 10, 10)).setTo(cv::Scalar(kRegionAmbient));
    EXPECT_TRUE(sameBytes(region, want)) << region;
}

TEST(FusionWeightsRegions, ContoursBeyond255ShareTheLastLabel) {
    // 300 single marked pixels. Contour i carries label min(i + 1, 255); the test takes the
    // contour order from the contour finder and does the statistics itself.
    const cv::Size size(40, 30);
    cv::Mat mask8 = cv::Mat::zeros(size, CV_8U);
    cv::Mat flash(size, CV_32F, cv::Scalar(0.0)), ambient(size, CV_32F, cv::Scalar(80.0));
    for (int j = 0; j < 15; ++j)
        for (int i = 0; i < 20; ++i) {
            mask8.at<uint8_t>(2 * j, 2 * i) = 255;
            // Two of three pixels dark (ambient on their own), one bright.
            flash.at<float>(2 * j, 2 * i) = (i + j) % 3 == 0 ? 150.0f : 10.0f;
        }
    cv::Mat mask;
    mask8.convertTo(mask, CV_32F);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask8.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_EQ(contours.size(), 300u);
    double flashSum[256] = {}, ambientSum[256] = {};
    int count[256] = {};
    std::vector<int> labelOf(contours.size());
    for (size_t i = 0; i < contours.size(); ++i) {
        ASSERT_EQ(contours[i].size(), 1u);
        const int l = labelOf[i] = i + 1 < 255 ? int(i + 1) : 255;
        const cv::Point p = contours[i][0];
        flashSum[l] += flash.at<float>(p) / 100.0;
        ambientSum[l] += ambient.at<float>(p) / 100.0;
        ++count[l];
    }
    EXPECT_EQ(count[255], 46);
    cv::Mat want(size, CV_8UC1, cv::Scalar(kRegionUnmarked));
    for (size_t i = 0; i < contours.size(); ++i) {
        const int l = labelOf[i];
        const double f = flashSum[l] / count[l] * 100.0, a = ambientSum[l] / count[l] * 100.0;
        want.at<uint8_t>(contours[i][0]) = (a > f + 20.0 && f < 35.0) ? 0 : 255;
    }
    // The shared label mixes dark and bright pixels: its mean (about 57) says flash, so its
    // dark pixels differ from what they would get alone.
    ASSERT_GT(flashSum[255] / count[255] * 100.0, 35.0);
    cv::Mat region;
    classifyRegions(mask, flash, ambient, region);
    EXPECT_TRUE(sameBytes(region, want));
    EXPECT_GT(cv::countNonZero(region == kRegionAmbient), 0);
}

// ---------------------------------------------------------------------------------------------
// Smoothing

TEST(FusionWeightsSmooth, GaussianOfTheWidthWindowFittedToTheMap) {
    struct Case {
        cv::Size size;
        cv::Size window;
    };
    const Case kCases[] = {
        {{200, 150}, {5, 5}},
        {{100, 75}, {3, 3}},
        {{200, 3}, {5, 3}},  // taller window than the map: cut to 3 rows
        {{200, 1}, {5, 1}},
    };
    for (const Case& c : kCases) {
        const cv::Mat source = test::randomPlane(c.size.height, c.size.width, CV_8UC1, 9);
        cv::Mat bytes = source.clone(), floats;
        source.convertTo(floats, CV_32F);
        cv::Mat wantBytes, wantFloats;
        cv::GaussianBlur(source, wantBytes, c.window, 0, 0, cv::BORDER_REFLECT_101);
        cv::GaussianBlur(floats, wantFloats, c.window, 0, 0, cv::BORDER_REFLECT_101);
        smoothWeightMap(bytes);
        smoothWeightMap(floats);
        EXPECT_TRUE(sameBytes(bytes, wantBytes)) << c.size;
        EXPECT_TRUE(sameBytes(floats, wantFloats)) << c.size;
    }
}

TEST(FusionWeightsSmooth, ConstantMapsStayConstant) {
    cv::Mat region(150, 200, CV_8UC1, cv::Scalar(128));
    cv::Mat mismatch = cv::Mat::zeros(150, 200, CV_32F);
    smoothWeightMap(region);
    smoothWeightMap(mismatch);
    EXPECT_EQ(cv::countNonZero(region != 128), 0);
    EXPECT_EQ(cv::countNonZero(mismatch), 0);
}

// ---------------------------------------------------------------------------------------------
// Plain references of the mask steps.

// The box mean of a 0/255 mask compared with a floor, from the count of marked pixels in the
// mirrored window. For the windows used here no count gives a mean within rounding of the
// floor, so the exact mean decides what the fixed-point mean decides.
cv::Mat referenceBoxMeanAbove(const cv::Mat& mask, cv::Size window, double floor) {
    const cv::Size w = fitWindowToImage(window, mask.size());
    cv::Mat out = cv::Mat::zeros(mask.size(), CV_8U);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x) {
            int count = 0;
            for (int dy = -w.height / 2; dy <= w.height / 2; ++dy)
                for (int dx = -w.width / 2; dx <= w.width / 2; ++dx)
                    count += mask.at<uint8_t>(mirrorIndex(y + dy, mask.rows),
                                              mirrorIndex(x + dx, mask.cols)) != 0;
            const double mean = 255.0 * count / w.area();
            if (mean > floor + 0.5) out.at<uint8_t>(y, x) = 255;
        }
    return out;
}

// 3 x 3 erosion where pixels outside the image never erode.
cv::Mat referenceErode(const cv::Mat& mask) {
    cv::Mat out = cv::Mat::zeros(mask.size(), CV_8U);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x) {
            bool keep = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if (yy < 0 || xx < 0 || yy >= mask.rows || xx >= mask.cols) continue;
                    keep = keep && mask.at<uint8_t>(yy, xx) != 0;
                }
            if (keep) out.at<uint8_t>(y, x) = 255;
        }
    return out;
}

cv::Mat referenceRatioEdgeMask(const cv::Mat& flash, const cv::Mat& ambient) {
    cv::Mat raf(flash.size(), CV_32F), rfa(flash.size(), CV_32F);
    for (int y = 0; y < flash.rows; ++y)
        for (int x = 0; x < flash.cols; ++x) {
            const float f = at(flash, y, x), a = at(ambient, y, x);
            const float q = 1.0f + a * f;
            raf.at<float>(y, x) = a * a / q;
            rfa.at<float>(y, x) = f * f / q;
        }
    cv::GaussianBlur(raf, raf, cv::Size(5, 5), 0, 0, cv::BORDER_REFLECT_101);
    cv::GaussianBlur(rfa, rfa, cv::Size(5, 5), 0, 0, cv::BORDER_REFLECT_101);
    cv::Mat gx, gy, gfa, gaf;
    referenceSobel(rfa, gx, gy, gfa);
    referenceSobel(raf, gx, gy, gaf);
    cv::Mat marked = cv::Mat::zeros(flash.size(), CV_8U);
    for (int y = 0; y < flash.rows; ++y)
        for (int x = 0; x < flash.cols; ++x) {
            const float fa = at(gfa, y, x) > 0.35f ? at(gfa, y, x) : 0.0f;
            const float af = at(gaf, y, x) > 0.45f ? at(gaf, y, x) : 0.0f;
            if (fa * af > 0.75f) marked.at<uint8_t>(y, x) = 255;
        }
    const int grow = fusionWindows(flash.cols).grow;
    return referenceBoxMeanAbove(referenceErode(marked), cv::Size(grow, grow), 0.0);
}

cv::Mat referenceRefine(const cv::Mat& mask) {
    const FusionWindows w = fusionWindows(mask.cols);
    const cv::Mat dense = referenceBoxMeanAbove(mask, cv::Size(w.density, w.density), 8.0);
    cv::Mat out;
    referenceBoxMeanAbove(dense, cv::Size(w.spread, w.spread), 0.0).convertTo(out, CV_32F);
    return out;
}

// Region map of a mask whose areas have no holes: each 8-connected component is one contour.
cv::Mat referenceRegions(const cv::Mat& mask, const cv::Mat& flash, const cv::Mat& ambient) {
    cv::Mat mask8, labels, background;
    mask.convertTo(mask8, CV_8U);
    const int n = cv::connectedComponents(mask8, labels, 8, CV_32S);
    // Holes would be filled by their own contours; the fixtures must not have any.
    const int backgroundParts = cv::connectedComponents(mask8 == 0, background, 4, CV_32S);
    EXPECT_LE(backgroundParts, 2) << "fixture has holes";
    std::vector<double> flashSum(n), ambientSum(n);
    std::vector<int> count(n);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (l == 0) continue;
            flashSum[l] += at(flash, y, x) / 100.0;
            ambientSum[l] += at(ambient, y, x) / 100.0;
            ++count[l];
        }
    cv::Mat out(mask.size(), CV_8U, cv::Scalar(128));
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x) {
            const int l = labels.at<int>(y, x);
            if (l == 0) continue;
            const double f = flashSum[l] / count[l] * 100.0;
            const double a = ambientSum[l] / count[l] * 100.0;
            out.at<uint8_t>(y, x) = (a > f + 20.0 && f < 35.0) ? 0 : 255;
        }
    return out;
}

void referenceSmooth(cv::Mat& map) {
    const int k = fusionWindows(map.cols).smooth;
    cv::GaussianBlur(map, map, fitWindowToImage(cv::Size(k, k), map.size()), 0, 0,
                     cv::BORDER_REFLECT_101);
}

struct ReferenceMaps {
    cv::Mat ratioMask, structureMask, refined, mismatch, region;
};

ReferenceMaps referenceFusionWeights(const cv::Mat& flashSmall, const cv::Mat& ambientSmall) {
    ReferenceMaps r;
    cv::Mat flash, ambient;
    flashSmall.convertTo(flash, CV_32F);
    ambientSmall.convertTo(ambient, CV_32F);
    r.ratioMask = referenceRatioEdgeMask(flash, ambient);
    cv::Mat measure = referenceStructureMismatch(flash, ambient);
    cv::blur(measure, measure, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    r.structureMask = cv::Mat::zeros(flash.size(), CV_8U);
    cv::Mat both = cv::Mat::zeros(flash.size(), CV_8U);
    for (int y = 0; y < flash.rows; ++y)
        for (int x = 0; x < flash.cols; ++x) {
            const bool structure = at(measure, y, x) > 112.5f;
            r.structureMask.at<uint8_t>(y, x) = structure ? 255 : 0;
            both.at<uint8_t>(y, x) = structure && r.ratioMask.at<uint8_t>(y, x) ? 255 : 0;
        }
    r.refined = referenceRefine(both);
    r.region = referenceRegions(r.refined, flash, ambient);
    r.mismatch = r.refined.clone();
    referenceSmooth(r.mismatch);
    referenceSmooth(r.region);
    return r;
}

// A textured pair that agrees except in two patches of crossed stripes: vertical in the
// flash frame, horizontal in the ambient one. The flash frame is dim and the ambient frame
// bright, except in `bright` and `corner`, where both are well lit.
struct PatchedPair {
    cv::Mat flash, ambient;
    cv::Rect dark, bright, corner;  // the corner patch touches the image edges
};

PatchedPair patchedPair(cv::Size size, uint64_t seed) {
    PatchedPair p;
    cv::Mat noise = test::randomPlane(size.height, size.width, CV_8UC1, seed);
    cv::Mat texture;
    cv::GaussianBlur(noise, texture, cv::Size(0, 0), 2.0);
    p.flash = texture * 0.2 + 5;
    p.ambient = texture * 0.5 + 60;
    p.dark = cv::Rect(size.width / 8, size.height / 4, size.width / 5, size.height / 3);
    p.bright = cv::Rect(size.width * 5 / 8, size.height / 3, size.width / 5, size.height / 3);
    p.corner = cv::Rect(size.width - size.width / 6, size.height - size.height / 5,
                        size.width / 6, size.height / 5);
    auto stripes = [](cv::Mat& plane, cv::Rect r, bool vertical, int low, int high) {
        for (int y = r.y; y < r.br().y; ++y)
            for (int x = r.x; x < r.br().x; ++x)
                plane.at<uint8_t>(y, x) = (((vertical ? x : y) / 2) % 2) ? high : low;
    };
    stripes(p.flash, p.dark, true, 8, 40);
    stripes(p.ambient, p.dark, false, 70, 160);
    stripes(p.flash, p.bright, true, 60, 200);
    stripes(p.ambient, p.bright, false, 60, 200);
    stripes(p.flash, p.corner, true, 60, 200);
    stripes(p.ambient, p.corner, false, 60, 200);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Box blur

TEST(FusionWeightsBoxBlur, ByteSourceUsesTheBoxFilter) {
    const cv::Mat src = test::randomPlane(37, 53, CV_8UC1, 21);
    for (cv::Size window : {cv::Size(1, 1), cv::Size(5, 5), cv::Size(13, 13), cv::Size(9, 3)}) {
        cv::Mat want(src.size(), CV_8UC1);
        boxFilterImage(src.data, src.cols, src.rows, int(src.step), window.width, window.height,
                       want.data, int(want.step));
        cv::Mat out;
        boxBlur(src, out, window);
        EXPECT_TRUE(sameBytes(out, want)) << window;
        cv::Mat inPlace = src.clone();
        boxBlur(inPlace, inPlace, window);
        EXPECT_TRUE(sameBytes(inPlace, want)) << window;
    }
}

TEST(FusionWeightsBoxBlur, WindowsLongerThanTheImageAreFitted) {
    // The source ends at a page boundary: a window reaching past the image would fault.
    struct Case {
        cv::Size image, window, fitted;
    };
    const Case kCases[] = {
        {{200, 3}, {13, 13}, {13, 3}},
        {{200, 2}, {9, 9}, {9, 1}},
        {{4, 200}, {5, 5}, {3, 5}},
        {{1, 1}, {13, 13}, {1, 1}},
    };
    for (const Case& c : kCases) {
        PageEndBuffer buffer(c.image.area());
        cv::Mat src(c.image, CV_8UC1, buffer.data());
        test::randomPlane(c.image.height, c.image.width, CV_8UC1, 5).copyTo(src);
        cv::Mat want(src.size(), CV_8UC1);
        boxFilterImage(src.data, src.cols, src.rows, int(src.step), c.fitted.width,
                       c.fitted.height, want.data, int(want.step));
        cv::Mat out;
        boxBlur(src, out, c.window);
        EXPECT_TRUE(sameBytes(out, want)) << c.image << " " << c.window;
    }
}

TEST(FusionWeightsBoxBlur, ConstantStaysAndOtherTypesUseOpenCV) {
    cv::Mat flat(23, 31, CV_8UC1, cv::Scalar(255)), out;
    boxBlur(flat, out, cv::Size(13, 13));
    EXPECT_EQ(cv::countNonZero(out != 255), 0);
    const cv::Mat floats = randomFloatPlane(23, 31, 4);
    cv::Mat want;
    cv::blur(floats, want, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    boxBlur(floats, out, cv::Size(5, 5));
    EXPECT_TRUE(sameBytes(out, want));
}

// ---------------------------------------------------------------------------------------------
// Ratio edges and refinement

TEST(FusionWeightsRatioEdges, RowMatchesFormula) {
    const float flash[4] = {0.0f, 1.0f, 100.0f, 255.0f};
    const float ambient[4] = {0.0f, 50.0f, 100.0f, 3.0f};
    float raf[4], rfa[4];
    regularisedRatioRow(flash, ambient, 4, raf, rfa);
    EXPECT_EQ(raf[0], 0.0f);  // both 0: no division by 0
    EXPECT_EQ(rfa[0], 0.0f);
    for (int x = 0; x < 4; ++x) {
        const float q = 1.0f + ambient[x] * flash[x];
        EXPECT_EQ(raf[x], ambient[x] * ambient[x] / q);
        EXPECT_EQ(rfa[x], flash[x] * flash[x] / q);
    }
    EXPECT_NEAR(raf[2], 1.0f, 1e-3f);  // ratio 1 where the product is large
}

TEST(FusionWeightsRatioEdges, MaskMatchesReference) {
    const cv::Size kSizes[] = {{200, 150}, {137, 61}, {100, 3}};
    for (const cv::Size& size : kSizes) {
        const PatchedPair pair = patchedPair(size, 3);
        cv::Mat flash, ambient, mask;
        pair.flash.convertTo(flash, CV_32F);
        pair.ambient.convertTo(ambient, CV_32F);
        ratioEdgeMask(flash, ambient, mask);
        const cv::Mat want = referenceRatioEdgeMask(flash, ambient);
        EXPECT_TRUE(sameBytes(mask, want)) << size;
        if (size.height > 10) {
            EXPECT_GT(cv::countNonZero(mask), 0) << size;
        }
    }
}

TEST(FusionWeightsRatioEdges, PixelsOutsideNeverErode) {
    // Crossed stripes one row high along the top edge mark a thin band there; only the edge
    // rows that see no unmarked neighbour inside the image survive the erosion.
    cv::Mat flash(30, 60, CV_32F, cv::Scalar(30.0)), ambient(30, 60, CV_32F, cv::Scalar(120.0));
    for (int x = 10; x < 40; ++x) {
        flash.at<float>(0, x) = ((x / 2) % 2) ? 200.0f : 60.0f;
        ambient.at<float>(0, x) = 60.0f;
    }
    cv::Mat mask;
    ratioEdgeMask(flash, ambient, mask);
    EXPECT_TRUE(sameBytes(mask, referenceRatioEdgeMask(flash, ambient)));
    EXPECT_GT(cv::countNonZero(mask.row(0)), 0);
}

TEST(FusionWeightsRefine, StrayPixelsVanishAndClustersGrow) {
    struct Case {
        std::vector<cv::Point> marked;
        bool survives;
    };
    // At width 200 the density window is 13 x 13: 5 marked pixels give a mean of exactly 8,
    // which does not count; 6 give 9.
    const Case kCases[] = {
        {{{100, 70}}, false},
        {{{100, 70}, {101, 70}, {102, 70}, {103, 70}, {104, 70}}, false},
        {{{100, 70}, {101, 70}, {102, 70}, {103, 70}, {104, 70}, {100, 71}}, true},
        // Mirrored at the corner, (1, 0) and (0, 1) count twice and (1, 1) four times: 8.
        {{{1, 0}, {0, 1}, {1, 1}}, true},
        {{{0, 0}, {1, 1}}, false},  // 1 + 4
    };
    for (const Case& c : kCases) {
        cv::Mat mask = cv::Mat::zeros(150, 200, CV_8U);
        for (const cv::Point& p : c.marked) mask.at<uint8_t>(p) = 255;
        const cv::Mat want = referenceRefine(mask);
        refineMismatchMask(mask);
        ASSERT_EQ(mask.type(), CV_32FC1);
        EXPECT_TRUE(sameBytes(mask, want)) << c.marked.size();
        EXPECT_EQ(cv::countNonZero(mask) > 0, c.survives) << c.marked.size();
        EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0);
    }
}

TEST(FusionWeightsRefine, SurvivorsGrowByHalfTheSpreadWindow) {
    // A solid 6 x 6 block survives the density step only where at least 6 of its pixels are in
    // the window, then grows by 4 (spread 9) on every side.
    cv::Mat mask = cv::Mat::zeros(150, 200, CV_8U);
    mask(cv::Rect(50, 40, 6, 6)).setTo(255);
    const cv::Mat want = referenceRefine(mask);
    refineMismatchMask(mask);
    EXPECT_TRUE(sameBytes(mask, want));
    cv::Rect box = cv::boundingRect(mask != 0);
    EXPECT_GT(box.width, 6 + 8);
    EXPECT_EQ(mask.at<float>(40 + 3, 50 + 3), 255.0f);
}

// ---------------------------------------------------------------------------------------------
// The whole stage

TEST(FusionWeightsStage, MatchesReferenceOnPatchedPairs) {
    const cv::Size kSizes[] = {{200, 150}, {200, 112}, {137, 61}};
    for (const cv::Size& size : kSizes) {
        const PatchedPair pair = patchedPair(size, 17);
        // The inputs are views into larger planes, so rows do not follow one another.
        cv::Mat flashBig(size.height + 4, size.width + 6, CV_8UC1, cv::Scalar(0));
        cv::Mat ambientBig = flashBig.clone();
        const cv::Rect inner(3, 2, size.width, size.height);
        pair.flash.copyTo(flashBig(inner));
        pair.ambient.copyTo(ambientBig(inner));
        cv::Mat mismatch(5, 5, CV_8UC3), region(2, 2, CV_32F);  // replaced
        buildFusionWeights(flashBig(inner), ambientBig(inner), mismatch, region);
        ASSERT_EQ(mismatch.type(), CV_32FC1);
        ASSERT_EQ(region.type(), CV_8UC1);
        ASSERT_EQ(mismatch.size(), size);
        ASSERT_EQ(region.size(), size);

        const ReferenceMaps want = referenceFusionWeights(pair.flash, pair.ambient);
        EXPECT_TRUE(sameBytes(mismatch, want.mismatch)) << size;
        EXPECT_TRUE(sameBytes(region, want.region)) << size;

        // The fixture means something: both patches are marked, the dim one takes the
        // ambient detail, the lit one the flash detail, and the rest is unmarked.
        const cv::Point darkCentre = (pair.dark.tl() + pair.dark.br()) / 2;
        const cv::Point brightCentre = (pair.bright.tl() + pair.bright.br()) / 2;
        EXPECT_EQ(want.refined.at<float>(darkCentre), 255.0f) << size;
        EXPECT_EQ(want.refined.at<float>(brightCentre), 255.0f) << size;
        EXPECT_EQ(region.at<uint8_t>(darkCentre), 0) << size;
        EXPECT_EQ(region.at<uint8_t>(brightCentre), 255) << size;
        EXPECT_EQ(region.at<uint8_t>(size.height - 1, size.width - 1), 255) << size;
        EXPECT_EQ(region.at<uint8_t>(size.height - 1, size.width / 2), 128) << size;
        EXPECT_EQ(mismatch.at<float>(size.height - 1, size.width / 2), 0.0f) << size;
    }
}

TEST(FusionWeightsStage, AgreeingInputsGiveEmptyMaps) {
    // Identical textured frames with a black patch: the ratio edges fire at the patch, but the
    // structure mismatch is 0 everywhere, so nothing is marked. Constant frames of different
    // levels have no gradients at all.
    const PatchedPair textured = patchedPair({200, 150}, 8);
    cv::Mat withBlack = textured.flash.clone();
    withBlack(cv::Rect(60, 50, 30, 30)).setTo(0);
    cv::Mat flashF;
    withBlack.convertTo(flashF, CV_32F);
    cv::Mat ratioMask;
    ratioEdgeMask(flashF, flashF, ratioMask);
    EXPECT_GT(cv::countNonZero(ratioMask), 0);

    struct Case {
        cv::Mat flash, ambient;
    };
    const Case kCases[] = {
        {withBlack, withBlack},
        {cv::Mat(150, 200, CV_8UC1, cv::Scalar(90)), cv::Mat(150, 200, CV_8UC1, cv::Scalar(30))},
        {cv::Mat(150, 200, CV_8UC1, cv::Scalar(0)), cv::Mat(150, 200, CV_8UC1, cv::Scalar(255))},
    };
    for (const Case& c : kCases) {
        cv::Mat mismatch, region;
        buildFusionWeights(c.flash, c.ambient, mismatch, region);
        ASSERT_EQ(mismatch.size(), c.flash.size());
        ASSERT_EQ(region.size(), c.flash.size());
        EXPECT_EQ(cv::countNonZero(mismatch), 0);
        EXPECT_EQ(cv::countNonZero(region != 128), 0);
    }
}

TEST(FusionWeightsStage, TinyAndFlatCopiesStayInside) {
    // Analysis copies of very wide frames can be 1 or 2 rows high. Inputs end at a page, so any
    // read past them faults. Below 2 rows or columns nothing is marked; from 2 on the stage
    // runs with its windows fitted to the copy.
    const cv::Size kSizes[] = {{200, 1}, {1, 200}, {1, 1}, {0, 0}, {2, 2}, {200, 2}, {200, 3}};
    for (const cv::Size& size : kSizes) {
        PageEndBuffer flashBuffer(size.area() + 1), ambientBuffer(size.area() + 1);
        cv::Mat flash(size, CV_8UC1, flashBuffer.data() + 1);
        cv::Mat ambient(size, CV_8UC1, ambientBuffer.data() + 1);
        if (size.area() > 0) {
            const PatchedPair pair = patchedPair({200, 200}, 2);
            pair.flash(cv::Rect(0, 0, size.width, size.height)).copyTo(flash);
            pair.ambient(cv::Rect(0, 0, size.width, size.height)).copyTo(ambient);
        }
        cv::Mat mismatch, region;
        buildFusionWeights(flash, ambient, mismatch, region);
        ASSERT_EQ(mismatch.size(), size);
        ASSERT_EQ(region.size(), size);
        EXPECT_EQ(mismatch.type(), CV_32FC1);
        EXPECT_EQ(region.type(), CV_8UC1);
        if (size.width < 2 || size.height < 2) {
            EXPECT_EQ(cv::countNonZero(mismatch), 0) << size;
            if (size.area() > 0) {
                EXPECT_EQ(cv::countNonZero(region != 128), 0) << size;
            }
            continue;
        }
        const ReferenceMaps want = referenceFusionWeights(flash.clone(), ambient.clone());
        EXPECT_TRUE(sameBytes(mismatch, want.mismatch)) << size;
        EXPECT_TRUE(sameBytes(region, want.region)) << size;
    }
}

}  // namespace
}  // namespace duolux
