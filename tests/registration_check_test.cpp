// The registration check: misalignment flags, their exclusions and clustering, rejections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/borders.h"
#include "engine/row_pipeline.h"
#include "registration/check_kernels.h"
#include "registration/float_box_mean.h"
#include "registration/registration_check.h"
#include "test_support.h"

namespace duolux {
namespace {

constexpr double kScale = 0.5;  // check resolution over transform resolution

// Blurred noise stretched to 30 ... 225: textured everywhere, never dark.
cv::Mat scene(int cols, int rows, uint64_t seed) {
    cv::Mat noise = test::randomPlane(rows, cols, CV_8UC1, seed), smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    cv::normalize(smooth, smooth, 30, 225, cv::NORM_MINMAX);
    return smooth;
}

cv::Mat translation(double dx, double dy) {
    return (cv::Mat_<double>(3, 3) << 1, 0, dx, 0, 1, dy, 0, 0, 1);
}

// Content moved right by `dx` check pixels (exact integer shift, zeros entering).
cv::Mat shiftedRight(const cv::Mat& image, int dx) {
    cv::Mat out = cv::Mat::zeros(image.size(), image.type());
    image(cv::Rect(0, 0, image.cols - dx, image.rows)).copyTo(out(cv::Rect(dx, 0, image.cols - dx, image.rows)));
    return out;
}

// Level-0 keypoints on the outline of `area` (given in check pixels).
std::vector<cv::Point2f> outline(const cv::Rect& area) {
    const float s = 1.0f / static_cast<float>(kScale);
    return {{s * area.x, s * area.y},
            {s * (area.x + area.width), s * area.y},
            {s * (area.x + area.width), s * (area.y + area.height)},
            {s * area.x, s * (area.y + area.height)}};
}

const cv::Mat kIdentity = cv::Mat::eye(3, 3, CV_64F);

TEST(RegistrationCheck, AgreeingImagesGiveZero) {
    const cv::Mat flash = scene(200, 150, 1);
    const cv::Mat shifted = shiftedRight(flash, 3);
    struct Case {
        const char* name;
        cv::Mat ambient;
        cv::Mat transform;  // level-0 coordinates, twice the check's
    };
    const Case cases[] = {
        {"identical, identity", flash, kIdentity},
        {"uniform grey ambient", cv::Mat(flash.size(), CV_8UC1, cv::Scalar(128)), kIdentity},
        {"moved content, matching transform", shifted, translation(6, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkRegistration(flash, c.ambient, kScale, c.transform, {}), 0.0f) << c.name;
}

TEST(RegistrationCheck, WrongTransformIsFlaggedAcrossTheFrame) {
    const cv::Mat flash = scene(200, 150, 2);
    const float e = checkRegistration(flash, shiftedRight(flash, 3), kScale, kIdentity, {});
    EXPECT_GT(e, 0.25f);  // far above the 0.02 at which registration fails
    EXPECT_LE(e, 1.0f);
}

// A region that disagrees is flagged, unless the keypoint hull covers it together with the
// reach of the smoothing and the correlation window.
TEST(RegistrationCheck, MisalignmentInsideTheKeypointHullIsIgnored) {
    const cv::Mat flash = scene(200, 150, 3);
    cv::Mat ambient = flash.clone();
    const cv::Rect region(80, 50, 40, 40);
    scene(200, 150, 99)(region).copyTo(ambient(region));

    EXPECT_GT(checkRegistration(flash, ambient, kScale, kIdentity, {}), 0.02f);
    const cv::Rect covered(region.x - 12, region.y - 12, region.width + 24, region.height + 24);
    EXPECT_EQ(checkRegistration(flash, ambient, kScale, kIdentity, outline(covered)), 0.0f);
    // A hull over part of the region leaves the rest to be judged.
    const cv::Rect half(region.x - 12, region.y - 12, 32, region.height + 24);
    EXPECT_GT(checkRegistration(flash, ambient, kScale, kIdentity, outline(half)), 0.0f);
}

// Keypoints are scaled to the check's resolution and rounded to nearest with ties to even,
// then placed in the cut images; the hull is filled with its outline. Level-0 x 21 and 63 give
// 10.5 -> 10 and 31.5 -> 32, y 25 and 55 give 12.5 -> 12 and 27.5 -> 28.
TEST(RegistrationCheck, HullCornersRoundHalfToEven) {
    const cv::Mat flash = scene(100, 80, 8);
    RegistrationCheckMaps maps;
    ASSERT_TRUE(computeRegistrationCheckMaps(flash, flash, kScale, kIdentity,
                                             {{21, 25}, {63, 25}, {63, 55}, {21, 55}}, maps));
    ASSERT_EQ(maps.rect, cv::Rect(2, 0, 96, 78));
    cv::Mat expected = cv::Mat::zeros(maps.rect.size(), CV_8UC1);
    expected(cv::Rect(cv::Point(10 - 2, 12), cv::Point(32 - 2 + 1, 28 + 1))).setTo(cv::Scalar(255));
    EXPECT_EQ(cv::norm(maps.hullMask, expected, cv::NORM_INF), 0);
}

// Flags that count are those with at least 16 of the 49 pixels of their mirrored 7 x 7
// neighbourhood flagged, counted here pixel by pixel.
cv::Mat countedClusters(const cv::Mat& flags) {
    cv::Mat out = cv::Mat::zeros(flags.size(), CV_8UC1);
    for (int y = 0; y < flags.rows; ++y)
        for (int x = 0; x < flags.cols; ++x) {
            int n = 0;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    n += flags.at<uint8_t>(mirrorIndex(y + dy, flags.rows),
                                           mirrorIndex(x + dx, flags.cols)) != 0;
            out.at<uint8_t>(y, x) = n >= 16 ? 255 : 0;
        }
    return out;
}

TEST(RegistrationCheck, ClustersBelowSixteenOfFortyNineVanish) {
    struct Case {
        const char* name;
        cv::Rect block;
        bool survives;
    };
    const Case cases[] = {
        {"single pixel", {10, 10, 1, 1}, false},
        {"15 pixels", {10, 10, 5, 3}, false},
        {"16 pixels", {10, 10, 4, 4}, true},
        {"9 pixels in the corner, mirrored to 25", {0, 0, 3, 3}, true},
    };
    for (const Case& c : cases) {
        cv::Mat flags = cv::Mat::zeros(24, 30, CV_8UC1);
        flags(c.block).setTo(cv::Scalar(255));
        const cv::Mat expected = countedClusters(flags);
        clusterMisalignedFlags(flags);
        EXPECT_EQ(cv::norm(flags, expected, cv::NORM_INF), 0) << c.name;
        EXPECT_EQ(cv::countNonZero(flags) > 0, c.survives) << c.name;
    }
    // Scattered flags of every density.
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        cv::Mat flags = test::randomPlane(37, 41, CV_8UC1, seed) > (40 + 50 * int(seed));
        const cv::Mat expected = countedClusters(flags);
        clusterMisalignedFlags(flags);
        EXPECT_EQ(cv::norm(flags, expected, cv::NORM_INF), 0) << seed;
    }
}

// A dark block that moves between the frames: its edges disagree on both sides. Before the
// clustering no dark pixel is flagged; the clustering then follows the flags around it and
// may flag dark pixels beside a bright cluster.
TEST(RegistrationCheck, DarkPixelsAreExcludedBeforeClustering) {
    cv::Mat flash = scene(200, 150, 4);
    cv::Mat ambient = flash.clone();
    flash(cv::Rect(70, 40, 50, 50)).setTo(cv::Scalar(0));
    ambient(cv::Rect(74, 40, 50, 50)).setTo(cv::Scalar(3));

    RegistrationCheckMaps maps;
    ASSERT_TRUE(computeRegistrationCheckMaps(flash, ambient, kScale, kIdentity, {}, maps));
    const cv::Mat flashCut = flash(maps.rect), ambientCut = ambient(maps.rect);
    EXPECT_EQ(cv::norm(maps.darkMask, (flashCut <= 5) | (ambientCut <= 5), cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(maps.darkMask), 0);
    EXPECT_GT(cv::countNonZero(maps.flags), 0);
    EXPECT_EQ(cv::countNonZero(maps.flags & maps.darkMask), 0);
    EXPECT_EQ(cv::norm(maps.clustered, countedClusters(maps.flags), cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(maps.clustered & maps.darkMask), 0);
    EXPECT_FLOAT_EQ(checkRegistration(flash, ambient, kScale, kIdentity, {}),
                    float(cv::countNonZero(maps.clustered)) / float(maps.rect.area()));
}

// Transforms that cannot be judged, and unusable images, are rejected with 1.
TEST(RegistrationCheck, UnjudgeableInputsAreRejected) {
    const cv::Mat flash = scene(120, 90, 5);
    struct Case {
        const char* name;
        cv::Mat ambient;
        cv::Mat transform;
    };
    const Case cases[] = {
        {"singular", flash, cv::Mat::zeros(3, 3, CV_64F)},
        {"compared area of zero", flash, translation(5000, 0)},
        {"mirror folding the frame", flash, (cv::Mat_<double>(3, 3) << -1, 0, 0, 0, 1, 0, 0, 0, 1)},
        {"NaN", flash, (cv::Mat_<double>(3, 3) << 1, 0, NAN, 0, 1, 0, 0, 0, 1)},
        {"not 3 x 3", flash, cv::Mat::eye(2, 3, CV_64F)},
        {"empty", flash, cv::Mat()},
        {"different image sizes", scene(100, 90, 6), kIdentity},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkRegistration(flash, c.ambient, kScale, c.transform, {}), 1.0f) << c.name;
}

// The check as units on the workers (the warp, the two deviations and the masks beside each
// other) gives the fraction of the steps run one after the other, rejections included.
TEST(RegistrationCheck, StagedOnTheWorkersGivesTheFractionOfTheSteps) {
    const cv::Mat flash = scene(230, 170, 11);
    cv::Mat patched = flash.clone();
    scene(230, 170, 12)(cv::Rect(90, 60, 50, 45)).copyTo(patched(cv::Rect(90, 60, 50, 45)));
    cv::Mat darkened = shiftedRight(flash, 2);
    darkened(cv::Rect(20, 30, 60, 40)).setTo(cv::Scalar(3));
    const cv::Mat rotation = (cv::Mat_<double>(3, 3) << 0.995, -0.04, 6, 0.04, 0.995, -3, 2e-5, -1e-5, 1);
    struct Case {
        const char* name;
        cv::Mat ambient, transform;
        std::vector<cv::Point2f> points;
    };
    const Case cases[] = {
        {"agreeing", flash, kIdentity, {}},
        {"wrong transform", shiftedRight(flash, 3), kIdentity, {}},
        {"patch, half of it in the hull", patched, kIdentity, outline({78, 48, 40, 69})},
        {"dark area", darkened, kIdentity, {}},
        {"rotation and perspective", flash, rotation, outline({40, 40, 100, 60})},
        {"singular", flash, cv::Mat::zeros(3, 3, CV_64F), {}},
        {"compared area of zero", flash, translation(5000, 0), {}},
    };
    for (const Case& c : cases) {
        StagedRegistrationCheck staged(flash, c.ambient, kScale, c.transform, c.points);
        runPipeline(staged.operations());
        EXPECT_EQ(staged.misalignedFraction(),
                  checkRegistration(flash, c.ambient, kScale, c.transform, c.points))
            << c.name;
    }
}

// The steps in bands of rows (the warp, the Gaussians and box means of the deviations, the
// flags, the clustered flags) give the deviations, moments and maps of the steps run whole, and the
// clustered flags are clusterMisalignedFlags of the flags.
TEST(RegistrationCheck, BandsOfRowsGiveTheMapsOfTheWholeSteps) {
    const cv::Mat flash = scene(203, 151, 21);
    cv::Mat patched = shiftedRight(flash, 1);
    scene(203, 151, 22)(cv::Rect(70, 40, 60, 50)).copyTo(patched(cv::Rect(70, 40, 60, 50)));
    patched(cv::Rect(10, 100, 50, 30)).setTo(cv::Scalar(2));
    const cv::Mat rotation =
        (cv::Mat_<double>(3, 3) << 0.99, -0.05, 7, 0.05, 0.99, -4, 3e-5, -2e-5, 1);
    struct Case {
        const char* name;
        cv::Mat transform;
        std::vector<cv::Point2f> points;
    };
    const Case cases[] = {
        {"identity", kIdentity, outline({30, 20, 60, 40})},
        {"rotation and perspective", rotation, outline({50, 50, 90, 70})},
        {"shift", translation(-9.5, 6.25), {}},
    };
    for (const Case& c : cases)
        for (int bands : {1, 2, 3, 5}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << bands << " bands");
            RegistrationCheckMaps want;
            ASSERT_TRUE(
                computeRegistrationCheckMaps(flash, patched, kScale, c.transform, c.points, want));
            // The deviations and moments of the whole steps, kept before they are released.
            RegistrationCheckMaps unused;
            CheckSteps whole(flash, patched, kScale, c.transform, &c.points, &unused);
            ASSERT_TRUE(whole.prepare());
            whole.warpAmbient();
            for (int image = 0; image < 2; ++image) whole.deviate(image);
            for (int m = 0; m < 3; ++m) whole.moment(m);

            RegistrationCheckMaps got;
            CheckSteps steps(flash, patched, kScale, c.transform, &c.points, &got);
            ASSERT_TRUE(steps.prepare());
            for (int b = bands - 1; b >= 0; --b) steps.warpAmbientRows(b, bands);
            steps.flashMasks();
            for (int image = 0; image < 2; ++image) {
                steps.convertCut(image);
                for (int b = bands - 1; b >= 0; --b) steps.smoothRows(image, b, bands);
                for (int b = 0; b < bands; ++b) steps.meanRows(image, b, bands);
            }
            for (int m = 0; m < 3; ++m) steps.moment(m);
            auto sameFloats = [](const cv::Mat& a, const cv::Mat& b) {
                if (a.size() != b.size() || a.type() != b.type()) return false;
                for (int y = 0; y < a.rows; ++y)
                    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
                return true;
            };
            for (int image = 0; image < 2; ++image)
                EXPECT_TRUE(sameFloats(steps.deviations[image], whole.deviations[image])) << image;
            for (int m = 0; m < 3; ++m)
                EXPECT_TRUE(sameFloats(steps.moments[m], whole.moments[m])) << m;
            for (int b = 0; b < bands; ++b) steps.flagRows(b, bands);
            for (int b = bands - 1; b >= 0; --b) steps.clusterRows(b, bands);
            steps.release();
            ASSERT_EQ(got.rect, want.rect);
            EXPECT_EQ(cv::countNonZero(got.darkMask != want.darkMask), 0);
            EXPECT_EQ(cv::countNonZero(got.hullMask != want.hullMask), 0);
            EXPECT_EQ(cv::countNonZero(got.flags != want.flags), 0);
            EXPECT_EQ(cv::countNonZero(got.clustered != want.clustered), 0);
            cv::Mat clustered = want.flags.clone();
            clusterMisalignedFlags(clustered);
            EXPECT_EQ(cv::countNonZero(clustered != want.clustered), 0);
            // The case shows something: flags and dark pixels that the exclusions remove.
            EXPECT_GT(cv::countNonZero(want.flags), 0);
            EXPECT_GT(cv::countNonZero(want.darkMask), 0);
        }
}

// Floats where sums of five in double are not exact and their order shows: a large value of
// the row and its negative, which cancel, beside small values and zeros.
cv::Mat wideRangeFloats(int rows, int cols, uint64_t seed) {
    cv::Mat m(rows, cols, CV_32FC1);
    cv::RNG rng(seed);
    for (int y = 0; y < rows; ++y) {
        const double large = std::pow(10.0, rng.uniform(5, 25));
        for (int x = 0; x < cols; ++x) {
            const double small = rng.uniform(-1.0, 1.0) * std::pow(10.0, rng.uniform(-20, 3));
            const int k = (x + 2 * y) % 5;
            const double v = k == 0 ? large : k == 2 ? -large : k == 4 ? 0.0 : small;
            m.at<float>(y, x) = float(v);
        }
    }
    return m;
}

TEST(RegistrationCheck, BoxMeanGivesTheBytesOfOpenCvBlur) {
    struct Case {
        int cols, rows;
        int bandTop, bandRows;  // bandRows 0: the whole plane
    };
    const Case cases[] = {
        {5, 5, 0, 0},    {6, 5, 0, 0},     {9, 7, 0, 0},     {13, 11, 0, 0},  {17, 6, 0, 0},
        {64, 40, 0, 0},  {203, 151, 0, 0}, {203, 151, 0, 38}, {203, 151, 38, 38},
        {203, 151, 1, 1}, {203, 151, 149, 2}, {66, 30, 3, 20},
        // Handed to cv::blur: too narrow or too low.
        {4, 9, 0, 0},    {9, 4, 0, 0},     {1, 1, 0, 0},
    };
    for (const Case& c : cases)
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows << " band " << c.bandTop
                                            << "+" << c.bandRows << " kind " << kind);
            cv::Mat plane;
            if (kind == 0) {
                test::randomPlane(c.rows, c.cols, CV_8UC1, 5).convertTo(plane, CV_32F, 0.37, -40.0);
                plane = plane.mul(plane);
            } else {
                plane = wideRangeFloats(c.rows, c.cols, uint64_t(c.cols * 131 + c.rows));
            }
            const cv::Mat src =
                c.bandRows == 0 ? plane : plane.rowRange(c.bandTop, c.bandTop + c.bandRows);
            cv::Mat want, got;
            cv::blur(src, want, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
            boxMean5x5(src, got);
            EXPECT_TRUE(test::sameBytes(got, want));
        }
    // A view of some of the columns reads columns beyond it: it is left to cv::blur too.
    const cv::Mat plane = wideRangeFloats(20, 30, 9);
    const cv::Mat view = plane(cv::Rect(4, 2, 17, 15));
    cv::Mat want, got;
    cv::blur(view, want, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    boxMean5x5(view, got);
    EXPECT_TRUE(test::sameBytes(got, want));
}

TEST(RegistrationCheck, VectorisedCheckRowsMatchScalarAtLaneBoundaries) {
    cv::RNG rng(77);
    for (int width : test::laneWidths()) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        const size_t n = size_t(width);
        if (width >= 3) {
            // Row sums of floats at the end of a page; their doubles, and one column step.
            test::PageEndBuffer row(n * sizeof(float));
            float* s = reinterpret_cast<float*>(row.data());
            const cv::Mat values = wideRangeFloats(1, width, uint64_t(width));
            std::memcpy(s, values.ptr<float>(), n * sizeof(float));
            std::vector<double> want(n), got(n);
            boxRowSums5Scalar(s, width, want.data());
            boxRowSums5(s, width, got.data());
            EXPECT_EQ(std::memcmp(want.data(), got.data(), got.size() * sizeof(double)), 0);

            std::vector<double> sumsA(n), incoming(n), outgoing(n);
            for (int x = 0; x < width; ++x) {
                sumsA[size_t(x)] = got[size_t(x)] * 3.0;
                incoming[size_t(x)] = want[size_t(width - 1 - x)];
                outgoing[size_t(x)] = got[size_t(x)] * 0.5;
            }
            std::vector<double> sumsB = sumsA;
            test::PageEndBuffer outA(n * sizeof(float)), outB(n * sizeof(float));
            boxColumnStep5Scalar(sumsA.data(), incoming.data(), outgoing.data(), width, 1.0 / 25.0,
                                 reinterpret_cast<float*>(outA.data()));
            boxColumnStep5(sumsB.data(), incoming.data(), outgoing.data(), width, 1.0 / 25.0,
                           reinterpret_cast<float*>(outB.data()));
            EXPECT_EQ(std::memcmp(outA.data(), outB.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(sumsA.data(), sumsB.data(), sumsA.size() * sizeof(double)), 0);
        }
        // Flags: deviations on either side of the limit, correlations on either side of 0.75,
        // zero, infinite and NaN moments, hull and dark pixels.
        const float special[] = {0.0f, 2.0f, std::nextafter(2.0f, 0.0f), 1e-30f, 1e30f,
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), -3.0f};
        std::vector<float> c(n), sf(n), sa(n);
        std::vector<uint8_t> hull(n), warpedDark(n);
        for (int x = 0; x < width; ++x) {
            sf[size_t(x)] = x % 5 == 0 ? special[x % 8] : float(rng.uniform(1.5, 40.0));
            sa[size_t(x)] = x % 7 == 0 ? special[(x / 7) % 8] : float(rng.uniform(1.5, 40.0));
            const float product = sf[size_t(x)] * sa[size_t(x)];
            c[size_t(x)] = x % 3 == 0 ? 0.75f * product : float(rng.uniform(-1.0, 1.0)) * product;
            hull[size_t(x)] = x % 6 == 1 ? 255 : 0;
            warpedDark[size_t(x)] = x % 9 == 2 ? 255 : 0;
        }
        std::vector<uint8_t> darkA(n + 1), flagsA(n + 1);  // never null, for memcpy at width 0
        for (int x = 0; x < width; ++x) darkA[size_t(x)] = x % 10 == 3 ? 255 : 0;
        test::PageEndBuffer darkB(n), flagsB(n);
        std::memcpy(darkB.data(), darkA.data(), n);
        correlationFlagsRowScalar(c.data(), sf.data(), sa.data(), hull.data(), warpedDark.data(),
                                  darkA.data(), flagsA.data(), width, 2.0f, 0.75f);
        correlationFlagsRow(c.data(), sf.data(), sa.data(), hull.data(), warpedDark.data(),
                            darkB.data(), flagsB.data(), width, 2.0f, 0.75f);
        EXPECT_EQ(std::memcmp(darkA.data(), darkB.data(), n), 0);
        EXPECT_EQ(std::memcmp(flagsA.data(), flagsB.data(), n), 0);
    }
}

TEST(RegistrationCheck, InputsAreNotModified) {
    const cv::Mat flash = scene(120, 90, 7), ambient = shiftedRight(flash, 2);
    const cv::Mat flashCopy = flash.clone(), ambientCopy = ambient.clone();
    const cv::Mat transform = translation(1, 0), transformCopy = transform.clone();
    checkRegistration(flash, ambient, kScale, transform, outline({20, 20, 30, 30}));
    EXPECT_EQ(cv::norm(flash, flashCopy, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(ambient, ambientCopy, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(transform, transformCopy, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace duolux
