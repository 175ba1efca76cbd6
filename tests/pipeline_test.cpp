// The pair call's geometry: aligned views, the reported rectangle, what is and is not written.
#include <gtest/gtest.h>

#include <array>

#include "duolux.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::randomPlane;

// One NV21 frame in padded planes (strides wider than the rows).
struct Frame {
    cv::Mat y, vu;
    Frame(int width, int height, int padding, uint64_t seed, int fill = -1) {
        y = cv::Mat(height, width + padding, CV_8UC1);
        vu = cv::Mat(height / 2, 2 * (width / 2) + padding, CV_8UC1);
        if (fill >= 0) {
            y.setTo(fill);
            vu.setTo(fill);
        } else {
            y = randomPlane(height, width + padding, CV_8UC1, seed);
            vu = randomPlane(height / 2, 2 * (width / 2) + padding, CV_8UC1, seed + 1);
        }
    }
};

struct PairResult {
    int result;
    std::array<unsigned, 4> roi;
};

PairResult processPair(const Frame& ambient, const Frame& flash, Frame& out, int width, int height) {
    PairResult r{};
    r.result = duoLux_JGdvQeVWyu(ambient.y.data, ambient.vu.data, flash.y.data, flash.vu.data,
                                 unsigned(width), unsigned(height), unsigned(ambient.y.step),
                                 unsigned(ambient.vu.step), out.y.data, out.vu.data,
                                 unsigned(out.y.step), unsigned(out.vu.step), r.roi[0], r.roi[1],
                                 r.roi[2], r.roi[3]);
    return r;
}

bool same(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; }

// An unregistered pair of 1003 x 757: everything happens in the 1000 x 752 aligned area (and
// 500 x 376 pairs of chroma); the inputs stay as they were and nothing outside is written.
TEST(PipelineGeometry, UnregisteredPairFillsTheAlignedArea) {
    const int width = 1003, height = 757;
    const Frame ambient(width, height, 13, 1), flash(width, height, 13, 3);
    const cv::Mat ambientY = ambient.y.clone(), ambientVU = ambient.vu.clone();
    const cv::Mat flashY = flash.y.clone(), flashVU = flash.vu.clone();
    Frame out(width, height, 5, 0, 77);

    const PairResult r = processPair(ambient, flash, out, width, height);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.roi, (std::array<unsigned, 4>{0, 0, 1000, 752}));

    EXPECT_TRUE(same(ambient.y, ambientY) && same(ambient.vu, ambientVU));
    EXPECT_TRUE(same(flash.y, flashY) && same(flash.vu, flashVU));

    const cv::Rect aligned(0, 0, 1000, 752), alignedVU(0, 0, 1000, 376);
    EXPECT_TRUE(same(out.y(aligned), flash.y(aligned)));
    EXPECT_TRUE(same(out.vu(alignedVU), flash.vu(alignedVU)));
    // Columns from 1000 and rows from 752 on, padding included, keep the caller's content.
    EXPECT_EQ(cv::countNonZero(out.y.colRange(1000, out.y.cols) != 77), 0);
    EXPECT_EQ(cv::countNonZero(out.y.rowRange(752, height) != 77), 0);
    EXPECT_EQ(cv::countNonZero(out.vu.colRange(1000, out.vu.cols) != 77), 0);
    EXPECT_EQ(cv::countNonZero(out.vu.rowRange(376, height / 2) != 77), 0);
}

}  // namespace
}  // namespace duolux
