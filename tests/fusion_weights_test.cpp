// Fusion weight maps: windows, gradient and mismatch kernels, region decisions, the whole stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/borders.h"
#include "fusion/weight_map_gradients.h"
#include "fusion/weight_map_mismatch.h"
#include "fusion/weight_map_regions.h"
#include "fusion/weight_map_smooth.h"
#include "fusion/weight_map_windows.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;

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

bool sameFloats(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
    return true;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) { return sameFloats(a, b); }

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
        for (auto& b : buffers) b.reset(new PageEndBuffer(n * sizeof(float)));
    }
    float* row(int i) { return reinterpret_cast<float*>(buffers[i]->data()); }
    int n;
    std::unique_ptr<PageEndBuffer> buffers[8];
};

TEST(FusionWeightsGradients, RowMatchesFormulaAtEveryWidth) {
    for (int n : {2, 3, 4, 5, 17, 33}) {
        const cv::Mat src = randomFloatPlane(3, n, 7 + n);
        cv::Mat gx, gy, m;
        referenceSobel(src, gx, gy, m);
        SobelRowBuffers b(n);
        for (int r = 0; r < 3; ++r) std::memcpy(b.row(r), src.ptr<float>(r), n * sizeof(float));
        sobelRow(b.row(0), b.row(1), b.row(2), n, b.row(3), b.row(4), b.row(5), b.row(6),
                 b.row(7));
        EXPECT_EQ(std::memcmp(b.row(5), gx.ptr<float>(1), n * sizeof(float)), 0) << n;
        EXPECT_EQ(std::memcmp(b.row(6), gy.ptr<float>(1), n * sizeof(float)), 0) << n;
        EXPECT_EQ(std::memcmp(b.row(7), m.ptr<float>(1), n * sizeof(float)), 0) << n;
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
    EXPECT_TRUE(sameFloats(gx, wantX));
    EXPECT_TRUE(sameFloats(gy, wantY));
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
        EXPECT_TRUE(sameFloats(gx, wantX)) << size;
        EXPECT_TRUE(sameFloats(gy, wantY)) << size;
        EXPECT_TRUE(sameFloats(m, wantM)) << size;
        gradientMagnitude(src, alone);
        EXPECT_TRUE(sameFloats(alone, wantM)) << size;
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
    EXPECT_TRUE(sameFloats(inPlace, want));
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
        EXPECT_TRUE(sameFloats(measure, referenceStructureMismatch(flash, ambient))) << size;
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
        EXPECT_TRUE(sameFloats(floats, wantFloats)) << c.size;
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

}  // namespace
}  // namespace duolux
