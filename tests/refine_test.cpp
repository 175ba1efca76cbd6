// Transform refinement: corner relocation in fixed point, and the full-resolution refit.
#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "registration/homography_ls.h"
#include "registration/keypoint_matcher.h"
#include "registration/refine.h"
#include "registration/refine_corner.h"
#include "registration/transform_utils.h"
#include "test_support.h"
#include "transform_error.h"

namespace duolux {
namespace {

using test::cornerError;

struct Corner {
    int found = 0;
    unsigned x = 0, y = 0;
    int32_t response = 0;
};

Corner relocate(const cv::Mat& plane, int x, int y, int stride = -1) {
    Corner c;
    c.found = relocateCorner(plane.data, plane.cols, plane.rows,
                             stride < 0 ? static_cast<int>(plane.step) : stride, x, y, &c.x, &c.y,
                             &c.response);
    return c;
}

// The measure written out candidate by candidate: halved central differences, their products,
// 1 4 6 4 1 down each column wrapped to 16 bits, then across in 32 bits and shifted by 8.
int32_t referenceResponse(const cv::Mat& I, int c, int r) {
    static const int w[5] = {1, 4, 6, 4, 1};
    auto at = [&I](int u, int v) { return static_cast<int>(I.at<uint8_t>(v, u)); };
    int32_t s[3] = {0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const int u = c - 2 + i;
        int32_t column[3] = {0, 0, 0};
        for (int j = 0; j < 5; ++j) {
            const int v = r - 2 + j;
            const int gx = (at(u - 1, v) - at(u + 1, v)) >> 1;
            const int gy = (at(u, v - 1) - at(u, v + 1)) >> 1;
            column[0] += w[j] * gx * gx;
            column[1] += w[j] * gy * gy;
            column[2] += w[j] * gx * gy;
        }
        for (int k = 0; k < 3; ++k) s[k] += w[i] * static_cast<int16_t>(column[k] & 0xFFFF);
    }
    for (int k = 0; k < 3; ++k) s[k] >>= 8;
    return s[0] * s[1] - s[2] * s[2] - (((s[0] + s[1]) * (s[0] + s[1])) >> 4);
}

Corner referenceCorner(const cv::Mat& I, int x, int y) {
    Corner best;
    int32_t bestResponse = -1;
    for (int r = y - 2; r <= y + 2; ++r)
        for (int c = x - 2; c <= x + 2; ++c) {
            const int32_t response = referenceResponse(I, c, r);
            if (response > bestResponse) {
                bestResponse = response;
                best = {1, unsigned(c), unsigned(r), response};
            }
        }
    if (bestResponse < 0) best = Corner();
    return best;
}

void expectSameCorner(const Corner& got, const Corner& want, const std::string& what) {
    EXPECT_EQ(got.found, want.found) << what;
    if (got.found && want.found) {
        EXPECT_EQ(got.x, want.x) << what;
        EXPECT_EQ(got.y, want.y) << what;
        EXPECT_EQ(got.response, want.response) << what;
    }
}

TEST(RefineCorner, FlatNeighbourhoodGivesTheFirstCandidate) {
    const cv::Mat flat(40, 40, CV_8UC1, cv::Scalar(117));
    const Corner c = relocate(flat, 20, 17);
    EXPECT_EQ(c.found, 1);
    EXPECT_EQ(c.x, 18u);
    EXPECT_EQ(c.y, 15u);
    EXPECT_EQ(c.response, 0);
}

TEST(RefineCorner, MatchesTheWrittenOutMeasureOnTexture) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        cv::Mat noise = test::randomPlane(48, 52, CV_8UC1, seed), plane;
        if (seed % 2 == 0) cv::GaussianBlur(noise, plane, cv::Size(0, 0), 1.2);
        else plane = noise;  // raw noise: products large enough for the 16-bit sums to wrap
        for (int y = 5; y <= plane.rows - 6; y += 7)
            for (int x = 5; x <= plane.cols - 6; x += 5)
                expectSameCorner(relocate(plane, x, y), referenceCorner(plane, x, y),
                                 "seed " + std::to_string(seed) + " at " + std::to_string(x) +
                                     "," + std::to_string(y));
    }
}

TEST(RefineCorner, FindsTheCornerOfABrightSquare) {
    cv::Mat plane(40, 40, CV_8UC1, cv::Scalar(40));
    plane(cv::Rect(21, 19, 15, 15)).setTo(cv::Scalar(140));
    const Corner c = relocate(plane, 19, 18);
    ASSERT_EQ(c.found, 1);
    EXPECT_GT(c.response, 0);
    EXPECT_NEAR(static_cast<int>(c.x), 20, 1);
    EXPECT_NEAR(static_cast<int>(c.y), 18, 1);
    expectSameCorner(c, referenceCorner(plane, 19, 18), "square");
}

// A vertical step through the point. Moderate steps give negative responses everywhere and
// the point is dropped; a faint step leaves rim candidates whose window sums truncate to 0,
// and a steep one (half-differences of 64 or more) wraps the 16-bit column sums to 0: a
// response of 0 then wins and the point is kept.
TEST(RefineCorner, StraightEdges) {
    struct Case {
        int low, high;
        bool kept;
    };
    const Case cases[] = {{0, 50, false}, {0, 100, false}, {30, 120, false},
                          {0, 10, true},  {0, 127, true},  {0, 128, true}};
    for (const Case& c : cases) {
        cv::Mat plane(30, 30, CV_8UC1, cv::Scalar(c.low));
        plane(cv::Rect(15, 0, 15, 30)).setTo(cv::Scalar(c.high));
        const Corner got = relocate(plane, 15, 15);
        const std::string what = std::to_string(c.low) + " to " + std::to_string(c.high);
        EXPECT_EQ(got.found == 1, c.kept) << what;
        if (c.kept) {
            EXPECT_EQ(got.response, 0) << what;
        }
        expectSameCorner(got, referenceCorner(plane, 15, 15), what);
    }
}

// The 11 x 11 neighbourhood must fit: x and y from 5 to size - 6. The plane ends at a page
// boundary, so the last accepted position reading the very last pixel cannot read past it.
TEST(RefineCorner, BorderLimits) {
    const int cols = 23, rows = 19;
    test::PageEndBuffer buffer(cols * rows);
    cv::Mat plane(rows, cols, CV_8UC1, buffer.data());
    test::randomPlane(rows, cols, CV_8UC1, 3).copyTo(plane);
    struct Case {
        int x, y;
        bool inside;
    };
    const Case cases[] = {{5, 5, true},          {4, 9, false},         {9, 4, false},
                          {cols - 6, 9, true},   {cols - 5, 9, false},  {9, rows - 6, true},
                          {9, rows - 5, false},  {cols - 6, rows - 6, true}, {-3, 9, false},
                          {9, -1, false},        {2147483647, 9, false}, {9, 2147483646, false}};
    for (const Case& c : cases) {
        Corner got = relocate(plane, c.x, c.y);
        const Corner want = c.inside ? referenceCorner(plane, c.x, c.y) : Corner();
        const std::string what = std::to_string(c.x) + "," + std::to_string(c.y);
        // Texture may still give no response of 0 or more; the border rule decides first.
        if (!c.inside) {
            EXPECT_EQ(got.found, 0) << what;
        }
        expectSameCorner(got, want, what);
    }
    Corner unused;
    EXPECT_EQ(relocateCorner(nullptr, cols, rows, 0, 9, 9, &unused.x, &unused.y, &unused.response), 0);
}

TEST(RefineCorner, StrideZeroMeansTheWidth) {
    const cv::Mat compact = test::randomPlane(30, 33, CV_8UC1, 8);
    cv::Mat padded(30, 48, CV_8UC1, cv::Scalar(0));
    compact.copyTo(padded(cv::Rect(0, 0, 33, 30)));
    const cv::Mat view = padded(cv::Rect(0, 0, 33, 30));
    for (int y = 6; y < 24; y += 4)
        for (int x = 6; x < 27; x += 4) {
            const Corner want = referenceCorner(compact, x, y);
            expectSameCorner(relocate(compact, x, y, 0), want, "stride 0");
            expectSameCorner(relocate(view, x, y), want, "stride 48");
        }
}

// A textured frame with corners everywhere: blurred noise stretched to 20 ... 235.
cv::Mat texturedFrame(int cols, int rows, uint64_t seed) {
    cv::Mat noise = test::randomPlane(rows, cols, CV_8UC1, seed), smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 1.5);
    cv::normalize(smooth, smooth, 20, 235, cv::NORM_MINMAX);
    return smooth;
}

// The ambient frame seen through `truth` (flash -> ambient): ambient(truth(p)) = flash(p).
cv::Mat ambientThrough(const cv::Mat& flash, const cv::Mat& truth) {
    cv::Mat ambient;
    cv::warpPerspective(flash, ambient, truth, flash.size(), cv::INTER_LINEAR,
                        cv::BORDER_REFLECT_101);
    return ambient;
}


cv::Mat transformOf(double angle, double dx, double dy, double px, double py) {
    return (cv::Mat_<double>(3, 3) << std::cos(angle), -std::sin(angle), dx, std::sin(angle),
            std::cos(angle), dy, px, py, 1.0);
}

// Coarse keypoints on a grid of the half-resolution frame.
std::vector<cv::Point2f> coarseGrid(cv::Size coarseFrame, int step) {
    std::vector<cv::Point2f> points;
    for (int y = step; y < coarseFrame.height - step / 2; y += step)
        for (int x = step; x < coarseFrame.width - step / 2; x += step)
            points.emplace_back(float(x), float(y));
    return points;
}

constexpr double kWorkingScale = 2.0;

// A coarse transform off by a few pixels is pulled onto the true one by the refit.
TEST(RefineTransform, RefitRecoversTheTrueTransform) {
    const cv::Size frame(320, 240);
    const cv::Mat flash = texturedFrame(frame.width, frame.height, 11);
    // Matches are whole pixels and the unnormalised single-precision fit extrapolates its
    // perspective terms to the corners, so the projective case is the least exact.
    struct Case {
        const char* name;
        cv::Mat truth;
        double tolerance;  // full-resolution pixels at the frame corners
    };
    const Case cases[] = {
        {"translation", transformOf(0.0, 3.0, -2.0, 0.0, 0.0), 0.25},
        {"rotation", transformOf(0.01, 2.0, 1.0, 0.0, 0.0), 0.25},
        {"mild projective", transformOf(0.005, -1.0, 2.0, 2e-5, -1e-5), 1.0},
    };
    for (const Case& c : cases) {
        const cv::Mat ambient = ambientThrough(flash, c.truth);
        // The coarse estimate, at half resolution, 1.5 full-resolution pixels off.
        cv::Mat coarse = scaleTransform(c.truth, 1.0 / kWorkingScale);
        coarse.at<double>(0, 2) += 0.75;
        coarse.at<double>(1, 2) -= 0.5;
        const cv::Mat coarseFull = scaleTransform(coarse, kWorkingScale);
        ASSERT_GT(cornerError(coarseFull, c.truth, frame), 1.4) << c.name;

        cv::Mat refined;
        refineTransform(flash, ambient, kWorkingScale, coarse,
                        coarseGrid({frame.width / 2, frame.height / 2}, 8), refined);
        ASSERT_EQ(refined.type(), CV_64FC1) << c.name;
        ASSERT_EQ(refined.size(), cv::Size(3, 3)) << c.name;
        EXPECT_EQ(refined.at<double>(2, 2), 1.0) << c.name;
        EXPECT_LT(cornerError(refined, c.truth, frame), c.tolerance) << c.name;
    }
}

// The points matched on the workers give the refit of one pass over the points in their
// order: relocated, predicted one by one, matched, the pairs solved in that order. The grid
// reaches the frame's border, where search windows are cut, and holds many points per unit.
TEST(RefineTransform, WorkersGiveTheRefitOfOnePassOverThePoints) {
    const cv::Size frame(360, 270);
    const cv::Mat flash = texturedFrame(frame.width, frame.height, 31);
    const cv::Mat truth = transformOf(0.004, 2.5, -1.5, 1e-5, 2e-5);
    const cv::Mat ambient = ambientThrough(flash, truth);
    cv::Mat coarse = scaleTransform(truth, 1.0 / kWorkingScale);
    coarse.at<double>(0, 2) += 0.5;
    std::vector<cv::Point2f> points = coarseGrid({frame.width / 2, frame.height / 2}, 5);
    points.push_back({1.0f, 1.0f});
    points.push_back({float(frame.width / 2 - 2), float(frame.height / 2 - 2)});

    const cv::Mat coarseFull = scaleTransform(coarse, kWorkingScale);
    std::vector<cv::Point2f> flashPairs, ambientPairs;
    for (const cv::Point2f& p : points) {
        unsigned cx = 0, cy = 0;
        int32_t response = 0;
        const int x = p.x * kWorkingScale > 0 ? int(unsigned(p.x * kWorkingScale)) : 0;
        const int y = p.y * kWorkingScale > 0 ? int(unsigned(p.y * kWorkingScale)) : 0;
        if (!relocateCorner(flash.data, flash.cols, flash.rows, int(flash.step), x, y, &cx, &cy,
                            &response))
            continue;
        std::vector<cv::Point2f> corner = {{float(cx), float(cy)}}, predicted;
        cv::perspectiveTransform(corner, predicted, coarseFull);
        cv::Point2f f, a;
        if (matchKeypoint(flash, ambient, corner[0], predicted[0], kMinMatchScore, &f, &a,
                          kMatchPatchSide, kMatchSearchSide)) {
            flashPairs.push_back(f);
            ambientPairs.push_back(a);
        }
    }
    ASSERT_GT(flashPairs.size(), 400u);
    std::vector<uint16_t> indices(flashPairs.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t(i);
    CorrespondenceSet set;
    set.srcPoints = &flashPairs[0].x;
    set.dstPoints = &ambientPairs[0].x;
    set.srcStride = set.dstStride = 2;
    set.pointCount = int(flashPairs.size());
    set.indices = indices.data();
    set.indexCount = int(indices.size());
    float h[9];
    solveHomographyLS(set, h);

    cv::Mat refined;
    refineTransform(flash, ambient, kWorkingScale, coarse, points, refined);
    ASSERT_EQ(refined.type(), CV_64FC1);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(refined.at<double>(k / 3, k % 3), double(h[k])) << k;
}

TEST(RefineTransform, InputAndOutputMayBeTheSameMatrix) {
    const cv::Mat flash = texturedFrame(200, 160, 12);
    const cv::Mat truth = transformOf(0.0, 2.0, 1.0, 0.0, 0.0);
    const cv::Mat ambient = ambientThrough(flash, truth);
    const std::vector<cv::Point2f> points = coarseGrid({100, 80}, 8);
    const cv::Mat coarse = scaleTransform(truth, 1.0 / kWorkingScale);
    cv::Mat separate, shared = coarse.clone();
    refineTransform(flash, ambient, kWorkingScale, coarse, points, separate);
    refineTransform(flash, ambient, kWorkingScale, shared, points, shared);
    EXPECT_EQ(cv::norm(separate, shared, cv::NORM_INF), 0);
}

// With fewer than four accepted pairs the coarse transform, rescaled to full resolution, is
// kept rather than the all-zero fit.
TEST(RefineTransform, FewerThanFourPairsKeepTheCoarseTransform) {
    const cv::Mat flash = texturedFrame(200, 160, 13);
    const cv::Mat flat(160, 200, CV_8UC1, cv::Scalar(90));
    const cv::Mat coarse = transformOf(0.002, 1.0, -1.0, 1e-5, 0.0);
    const std::vector<cv::Point2f> grid = coarseGrid({100, 80}, 8);
    struct Case {
        const char* name;
        cv::Mat flash;
        std::vector<cv::Point2f> points;
    };
    const Case cases[] = {
        {"no points", flash, {}},
        {"three points", flash, {grid[3], grid[20], grid[40]}},
        {"points at the border", flash, {{1, 1}, {99, 2}, {1, 79}, {98, 79}, {2, 40}}},
        {"flat frame", flat, grid},
    };
    const cv::Mat expected = scaleTransform(coarse, kWorkingScale);
    for (const Case& c : cases) {
        cv::Mat refined;
        refineTransform(c.flash, c.flash, kWorkingScale, coarse, c.points, refined);
        ASSERT_FALSE(refined.empty()) << c.name;
        EXPECT_EQ(cv::norm(refined, expected, cv::NORM_INF), 0) << c.name;
    }
}

// Many copies of one point give a singular system, which the solver answers with a matrix
// that sends the whole frame to one point; the coarse transform is kept instead.
TEST(RefineTransform, DegenerateFitKeepsTheCoarseTransform) {
    const cv::Mat flash = texturedFrame(200, 160, 14);
    const cv::Mat coarse = cv::Mat::eye(3, 3, CV_64F);
    const std::vector<cv::Point2f> same(6, cv::Point2f(50, 40));
    cv::Mat refined;
    refineTransform(flash, flash, kWorkingScale, coarse, same, refined);
    ASSERT_FALSE(refined.empty());
    EXPECT_EQ(cv::norm(refined, scaleTransform(coarse, kWorkingScale), cv::NORM_INF), 0);
}

TEST(RefineTransform, UnusableCoarseTransformGivesAnEmptyResult) {
    const cv::Mat flash = texturedFrame(120, 100, 15);
    const std::vector<cv::Point2f> grid = coarseGrid({60, 50}, 8);
    const cv::Mat cases[] = {cv::Mat(), cv::Mat::zeros(3, 3, CV_64F), cv::Mat::eye(2, 3, CV_64F),
                             (cv::Mat_<double>(3, 3) << 1, 0, NAN, 0, 1, 0, 0, 0, 1)};
    for (const cv::Mat& coarse : cases) {
        cv::Mat refined = cv::Mat::eye(3, 3, CV_64F);
        refineTransform(flash, flash, kWorkingScale, coarse, grid, refined);
        EXPECT_TRUE(refined.empty());
    }
}

}  // namespace
}  // namespace duolux
