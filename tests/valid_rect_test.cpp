// The valid output rectangle: worked frames, degenerate transforms, and its invariants.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "registration/valid_rect.h"

namespace duolux {
namespace {

cv::Mat translation(double dx, double dy) {
    return (cv::Mat_<double>(3, 3) << 1, 0, dx, 0, 1, dy, 0, 0, 1);
}

TEST(ValidRect, WorkedFrames) {
    struct Case {
        const char* name;
        cv::Mat transform;
        cv::Size frame;
        cv::Rect expected;
    };
    const Case cases[] = {
        {"identity 4000x3000", cv::Mat::eye(3, 3, CV_64F), {4000, 3000}, {2, 0, 3996, 2998}},
        {"identity 1920x1080", cv::Mat::eye(3, 3, CV_64F), {1920, 1080}, {2, 0, 1916, 1078}},
        // The ambient frame lies 10.3 pixels right of and 5.6 pixels above the flash frame.
        {"shifted 4000x3000", translation(-10.3, 5.6), {4000, 3000}, {12, 2, 3986, 2990}},
        // Bounds 3 ... 399 by 2 ... 299: 396 / 297 is the frame's aspect exactly, nothing is
        // shrunk, and the odd left edge 3 rounds up to 4.
        {"exact aspect 400x300", translation(-3, -2), {400, 300}, {4, 2, 394, 296}},
        {"empty transform", cv::Mat(), {4000, 3000}, {0, 0, 4000, 3000}},
        {"singular transform", cv::Mat::zeros(3, 3, CV_64F), {640, 480}, {0, 0, 640, 480}},
        {"rank-2 transform", (cv::Mat_<double>(3, 3) << 1, 2, 3, 2, 4, 6, 0, 0, 1), {640, 480},
         {0, 0, 640, 480}},
    };
    for (const Case& c : cases) EXPECT_EQ(computeValidRect(c.transform, c.frame), c.expected) << c.name;
    const cv::Rect shifted = computeValidRect(translation(-10.3, 5.6), {4000, 3000});
    EXPECT_EQ(cv::Rect(shifted.x / 2, shifted.y / 2, shifted.width / 2, shifted.height / 2),
              cv::Rect(6, 1, 1993, 1495));
}

// Corners that fold, cross or shrink to almost nothing give the empty rectangle, never a
// negative size; so do frame sizes that are not positive.
TEST(ValidRect, DegenerateQuadrilateralsGiveTheEmptyRectangle) {
    struct Case {
        const char* name;
        cv::Mat transform;
        cv::Size frame;
    };
    const Case cases[] = {
        {"mirrored in x", (cv::Mat_<double>(3, 3) << -1, 0, 0, 0, 1, 0, 0, 0, 1), {400, 300}},
        {"rotated half a turn", (cv::Mat_<double>(3, 3) << -1, 0, 0, 0, -1, 0, 0, 0, 1), {400, 300}},
        {"moved off the grid", translation(5000, 0), {400, 300}},
        {"shrunk to a pixel", (cv::Mat_<double>(3, 3) << 400, 0, 0, 0, 400, 0, 0, 0, 1), {400, 300}},
        {"NaN entries", (cv::Mat_<double>(3, 3) << NAN, 0, 0, 0, 1, 0, 0, 0, 1), {400, 300}},
        {"zero-size frame", cv::Mat::eye(3, 3, CV_64F), {0, 300}},
    };
    for (const Case& c : cases) EXPECT_EQ(computeValidRect(c.transform, c.frame), cv::Rect()) << c.name;
}

// Over a family of small motions the rectangle is even, stays clear of the last row and
// column, and lies where every pixel's source position is inside the frame.
TEST(ValidRect, RectangleIsEvenAndInsideTheWarpedFrame) {
    cv::RNG rng(7);
    const cv::Size frames[] = {{400, 300}, {358, 202}, {1920, 1080}};
    for (const cv::Size& frame : frames) {
        for (int i = 0; i < 40; ++i) {
            const double angle = rng.uniform(-0.03, 0.03);
            cv::Mat h = (cv::Mat_<double>(3, 3) << std::cos(angle), -std::sin(angle),
                         rng.uniform(-12.0, 12.0), std::sin(angle), std::cos(angle),
                         rng.uniform(-12.0, 12.0), rng.uniform(-2e-5, 2e-5),
                         rng.uniform(-2e-5, 2e-5), 1.0);
            const cv::Rect r = computeValidRect(h, frame);
            ASSERT_EQ((r.x | r.y | r.width | r.height) & 1, 0);
            ASSERT_GT(r.width, 0);
            ASSERT_GT(r.height, 0);
            ASSERT_GE(r.x, 0);
            ASSERT_GE(r.y, 0);
            ASSERT_LE(r.x + r.width, frame.width - 1);
            ASSERT_LE(r.y + r.height, frame.height - 1);
            const std::vector<cv::Point2f> corners = {
                cv::Point2f(r.x, r.y), cv::Point2f(r.x + r.width - 1, r.y),
                cv::Point2f(r.x, r.y + r.height - 1),
                cv::Point2f(r.x + r.width - 1, r.y + r.height - 1)};
            std::vector<cv::Point2f> sources;
            cv::perspectiveTransform(corners, sources, h);
            for (const cv::Point2f& s : sources) {
                EXPECT_GE(s.x, 0.0f);
                EXPECT_GE(s.y, 0.0f);
                EXPECT_LE(s.x, frame.width);
                EXPECT_LE(s.y, frame.height);
            }
            EXPECT_TRUE(isValidRectUsable(r, frame));
        }
    }
}

TEST(ValidRect, UsableRectangles) {
    const cv::Size frame(400, 300);
    struct Case {
        cv::Rect rect;
        bool usable;
    };
    const Case cases[] = {
        {{2, 0, 396, 298}, true},
        {{0, 0, 18, 18}, true},
        {{0, 0, 18, 16}, false},
        {{0, 0, 16, 18}, false},      // the V/U narrowing would leave nothing
        {{0, 0, 0, 0}, false},
        {{1, 0, 100, 100}, false},    // odd position
        {{0, 0, 101, 100}, false},    // odd size
        {{-2, 0, 100, 100}, false},
        {{300, 0, 102, 100}, false},  // past the right edge
        {{298, 0, 100, 100}, true},
        {{298, 0, 102, 100}, false},  // reaches the last column
        {{0, 200, 100, 100}, false},  // reaches the last row
        {{0, 0, 400, 300}, false},    // the whole-frame answer of a singular transform
    };
    for (const Case& c : cases) EXPECT_EQ(isValidRectUsable(c.rect, frame), c.usable) << c.rect;
    EXPECT_FALSE(isValidRectUsable(computeValidRect(cv::Mat::zeros(3, 3, CV_64F), frame), frame));
}

}  // namespace
}  // namespace duolux
