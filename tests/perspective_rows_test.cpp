// Bands of rows of the check's perspective warp against cv::warpPerspective on the whole plane.
#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "registration/perspective_rows.h"
#include "test_support.h"

namespace duolux {
namespace {

cv::Mat opencvWarp(const cv::Mat& src, const cv::Mat& M, cv::Size size) {
    cv::Mat out;
    cv::warpPerspective(src, out, M, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

// The rows warped band by band into a plane that ends at an inaccessible page, read from a
// source that ends at one too.
cv::Mat bandedWarp(const cv::Mat& src, const cv::Mat& M, cv::Size size, int bands) {
    test::PageEndBuffer in(src.total()), out(size_t(size.area()));
    cv::Mat source(src.size(), CV_8UC1, in.data());
    src.copyTo(source);
    cv::Mat dst(size, CV_8UC1, out.data());
    dst.setTo(cv::Scalar(77));
    for (int b = 0; b < bands; ++b)
        warpPerspectiveRows(source, dst, M, size.height * b / bands, size.height * (b + 1) / bands);
    return dst.clone();
}

// Column counts either side of OpenCV's 64-column blocks, heights either side of its 16-row
// blocks (below 16 rows the blocks are wider), and transforms that shift, rotate, tilt, leave
// the source entirely, or let the homogeneous coordinate pass through zero inside the plane.
TEST(PerspectiveRows, BandsGiveTheBytesOfTheWholeWarp) {
    if (!kPerspectiveRowsAsOpenCV) GTEST_SKIP() << "OpenCV's own warp differs here";
    const int widths[] = {1, 2, 7, 63, 64, 65, 127, 128, 129, 200};
    const int heights[] = {1, 2, 5, 15, 16, 17, 33, 70};
    cv::RNG rng(41);
    for (int width : widths)
        for (int height : heights) {
            const double a = rng.uniform(-0.08, 0.08);
            const cv::Mat transforms[] = {
                (cv::Mat_<double>(3, 3) << 1, 0, 2.5, 0, 1, -1.25, 0, 0, 1),
                (cv::Mat_<double>(3, 3) << std::cos(a) * 1.03, -std::sin(a), rng.uniform(-9., 9.),
                 std::sin(a), std::cos(a) * 0.97, rng.uniform(-9., 9.), rng.uniform(-1e-3, 1e-3),
                 rng.uniform(-1e-3, 1e-3), 1),
                (cv::Mat_<double>(3, 3) << 1, 0, 5000, 0, 1, 0, 0, 0, 1),
                (cv::Mat_<double>(3, 3) << 1, 0.01, 0, -0.02, 1, 0, -2.0 / width, 0.5 / height, 1),
            };
            const cv::Mat src = test::randomPlane(height + 3, width + 5, CV_8UC1,
                                                  uint64_t(width * 100 + height));
            for (const cv::Mat& M : transforms) {
                const cv::Mat want = opencvWarp(src, M, cv::Size(width, height));
                for (int bands : {1, 2, 3, 7}) {
                    SCOPED_TRACE(testing::Message() << width << "x" << height << " bands "
                                                    << bands << " M " << M);
                    const cv::Mat got = bandedWarp(src, M, cv::Size(width, height), bands);
                    ASSERT_EQ(cv::countNonZero(got != want), 0);
                }
            }
        }
}

// The vector body against the scalar form at every lane width, the outputs ending at an
// inaccessible page: ordinary positions, positions past the short range (saturated) and below
// zero, a homogeneous coordinate that passes through zero, and one that is zero throughout.
TEST(PerspectiveRows, PositionsMatchTheirScalarForm) {
    cv::RNG rng(8);
    struct Case {
        double h[9], X0, Y0, W0;
    };
    const Case cases[] = {
        {{1.01, 0.02, 0, -0.03, 0.99, 0, 1e-5, -2e-5, 1}, 10.25, -3.5, 1.0},
        {{250.0, 0, 0, 0, -180.0, 0, 0, 0, 1}, 1e4, 2e4, 1.0},
        {{1, 0, 0, 0, 1, 0, -0.03, 0, 1}, 0.5, 0.75, 1.0},
        {{1, 0, 0, 0, 1, 0, 0, 0, 0}, 3.0, 4.0, 0.0},
        {{-0.7, 0.1, 0, 0.3, 0.6, 0, 2e-3, 1e-3, 1}, -40.0, 17.3, 0.8},
    };
    for (const Case& c : cases)
        for (int count : test::laneWidths()) {
            SCOPED_TRACE(testing::Message() << "count " << count << " h00 " << c.h[0]);
            const double jitter = rng.uniform(-0.01, 0.01);
            test::PageEndBuffer xyWant(size_t(count) * 4 + 1), xyGot(size_t(count) * 4 + 1);
            test::PageEndBuffer aWant(size_t(count) * 2 + 1), aGot(size_t(count) * 2 + 1);
            // One byte in front of the outputs, so that they end at the page and stay aligned.
            short* want = reinterpret_cast<short*>(xyWant.data() + 1);
            short* got = reinterpret_cast<short*>(xyGot.data() + 1);
            ushort* wantA = reinterpret_cast<ushort*>(aWant.data() + 1);
            ushort* gotA = reinterpret_cast<ushort*>(aGot.data() + 1);
            perspectivePositionsScalar(c.h, c.X0 + jitter, c.Y0, c.W0, 0, count, want, wantA);
            perspectivePositions(c.h, c.X0 + jitter, c.Y0, c.W0, count, got, gotA);
            ASSERT_EQ(std::memcmp(want, got, size_t(count) * 4), 0);
            ASSERT_EQ(std::memcmp(wantA, gotA, size_t(count) * 2), 0);
        }
}

// Rows outside the plane and empty bands write nothing.
TEST(PerspectiveRows, RowsOutsideThePlaneAreIgnored) {
    if (!kPerspectiveRowsAsOpenCV) GTEST_SKIP() << "OpenCV's own warp differs here";
    const cv::Mat src = test::randomPlane(20, 30, CV_8UC1, 3);
    const cv::Mat M = (cv::Mat_<double>(3, 3) << 1, 0, 1.5, 0, 1, 0.5, 0, 0, 1);
    cv::Mat dst(20, 30, CV_8UC1, cv::Scalar(9));
    warpPerspectiveRows(src, dst, M, 5, 5);
    warpPerspectiveRows(src, dst, M, 25, 40);
    warpPerspectiveRows(src, dst, M, -10, 0);
    EXPECT_EQ(cv::countNonZero(dst != 9), 0);
    warpPerspectiveRows(src, dst, M, -10, 40);
    EXPECT_EQ(cv::countNonZero(dst != opencvWarp(src, M, dst.size())), 0);
}

}  // namespace
}  // namespace duolux
