// Registration pyramids: streamed reductions and equalisation tables against plain full-plane
// computations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/row_pipeline.h"
#include "registration/registration_pyramid.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::randomPlane;

// 2x2 reduction: the first 16*floor(n/16) outputs halve three times (rows' pairs, then their
// mean), the rest take the truncated mean of four.
cv::Mat reduce2(const cv::Mat& src) {
    // The integer halves drop an odd last row or column: a 333 x 517 plane gives 166 x 258.
    cv::Mat dst(src.rows / 2, src.cols / 2, CV_8UC1);
    // Dividing first floors to a multiple of 16: 166 output columns give 160 nested ones and 6
    // plain ones, while 10 columns give no nested ones.
    const int nested = dst.cols / 16 * 16;
    for (int y = 0; y < dst.rows; ++y)
        for (int x = 0; x < dst.cols; ++x) {
            const int a = src.at<uint8_t>(2 * y, 2 * x), b = src.at<uint8_t>(2 * y, 2 * x + 1);
            const int c = src.at<uint8_t>(2 * y + 1, 2 * x), d = src.at<uint8_t>(2 * y + 1, 2 * x + 1);
            // The two roundings can differ by one, so the column split has to match exactly. With
            // a = 1, b = 0, c = 1, d = 2 the nested form gives (0 + 1) >> 1 = 0, the plain one 4
            // >> 2 = 1.
            dst.at<uint8_t>(y, x) =
                uint8_t(x < nested ? (((a + b) >> 1) + ((c + d) >> 1)) >> 1 : (a + b + c + d) >> 2);
        }
    return dst;
}

// One truncation per 4 x 4 block, with no split by column. The sum is at most 16 * 255 = 4080, so
// the shifted value fits a byte. Rows and columns past the last multiple of 4 are left out, and a
// plane under 4 pixels wide or high gives an empty result.
cv::Mat reduce4(const cv::Mat& src) {
    cv::Mat dst(src.rows / 4, src.cols / 4, CV_8UC1);
    for (int y = 0; y < dst.rows; ++y)
        for (int x = 0; x < dst.cols; ++x) {
            int sum = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) sum += src.at<uint8_t>(4 * y + dy, 4 * x + dx);
            dst.at<uint8_t>(y, x) = uint8_t(sum >> 4);
        }
    return dst;
}

// The equalisation table of a whole plane: cumulative share in single precision, entry 0
// truncated, the others rounded half up.
cv::Mat referenceTable(const cv::Mat& plane) {
    int count[256] = {};
    for (int y = 0; y < plane.rows; ++y)
        for (int x = 0; x < plane.cols; ++x) ++count[plane.at<uint8_t>(y, x)];
    cv::Mat lut = cv::Mat::zeros(1, 256, CV_8UC1);
    // Without pixels the share would be 0 / 0, so the table stays zero. Small cases do reach this
    // with their empty upper levels.
    if (plane.total() == 0) return lut;
    const float n = float(plane.rows * plane.cols);
    float cdf = float(count[0]) * 255.0f / n;
    lut.at<uint8_t>(0) = uint8_t(int(cdf));
    for (int v = 1; v < 256; ++v) {
        // The running sum stays in float and is added in this order, because the tables are
        // compared for exact equality and another precision or order could move a value across a
        // rounding limit.
        cdf = float(count[v]) * 255.0f / n + cdf;
        // Adding 0.5 in double keeps the sum exact. In float, the largest value below 0.5 plus 0.5
        // would round to 1 and give 1 instead of 0.
        lut.at<uint8_t>(v) = uint8_t(std::floor(double(cdf) + 0.5));
    }
    return lut;
}

// Size and type are compared first, since the pixel comparison needs matching planes. Empty levels
// must still have the right size and type. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expectSameMat(const cv::Mat& got, const cv::Mat& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    ASSERT_EQ(got.type(), want.type()) << what;
    if (want.empty()) return;
    EXPECT_EQ(cv::countNonZero(got != want), 0) << what;
}

// Counts spread over the 8 partial rows, then the table.
cv::Mat tableFromCounts(const std::vector<std::pair<int, int>>& counts, int columns, int rows) {
    cv::Mat partial = cv::Mat::zeros(8, 256, CV_32SC1);
    int i = 0;
    // Successive entries go to successive partial rows, so a value listed twice is split between
    // two rows and comes out right only if the rows are added up.
    for (const auto& c : counts) partial.at<int32_t>(i++ % 8, c.first) += c.second;
    // Filled with 7, so that an entry histogramToLUT fails to write shows up, also where zero is
    // expected.
    cv::Mat lut(1, 256, CV_8UC1, cv::Scalar(7));
    float pdf[256], cdf[256];
    histogramToLUT(partial, columns, rows, pdf, cdf, lut);
    return lut;
}

TEST(RegistrationPyramidTable, UniformPlaneStepsAtItsValue) {
    // The counts add up to 50 * 20 = 1000 pixels, all of value 100, so the share jumps from 0 to
    // 255 at that entry.
    const cv::Mat lut = tableFromCounts({{100, 300}, {100, 500}, {100, 200}}, 50, 20);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(lut.at<uint8_t>(v), v < 100 ? 0 : 255) << v;
}

TEST(RegistrationPyramidTable, FirstEntryTruncatesTheOthersRoundHalfUp) {
    // 1000 pixels, 100 of them 0 and none 1: pdf[0] = 25.5 gives 25, cdf[1] = 25.5 gives 26.
    const cv::Mat lut = tableFromCounts({{0, 60}, {0, 40}, {2, 450}, {255, 450}}, 40, 25);
    EXPECT_EQ(lut.at<uint8_t>(0), 25);
    EXPECT_EQ(lut.at<uint8_t>(1), 26);
    EXPECT_EQ(lut.at<uint8_t>(2), 140);  // 25.5 + 114.75 = 140.25
    // No pixel has a value from 3 to 254, so the cumulative share stays at 140.25 until entry 255
    // adds the last 114.75.
    EXPECT_EQ(lut.at<uint8_t>(254), 140);
    EXPECT_EQ(lut.at<uint8_t>(255), 255);
}

TEST(RegistrationPyramidTable, MergesEveryPartialRowAndEndsAt255) {
    const cv::Mat plane = randomPlane(37, 29, CV_8UC1, 3);
    cv::Mat partial = cv::Mat::zeros(8, 256, CV_32SC1);
    for (int y = 0; y < plane.rows; ++y)
        for (int x = 0; x < plane.cols; ++x) ++partial.at<int32_t>(y % 8, plane.at<uint8_t>(y, x));
    cv::Mat lut(1, 256, CV_8UC1);
    float pdf[256], cdf[256];
    histogramToLUT(partial, plane.cols, plane.rows, pdf, cdf, lut);
    expectSameMat(lut, referenceTable(plane), "table");
    EXPECT_EQ(lut.at<uint8_t>(255), 255);
    // Counts are not negative, so the table may not fall; truncating entry 0 can only lower it.
    for (int v = 1; v < 256; ++v) EXPECT_LE(lut.at<uint8_t>(v - 1), lut.at<uint8_t>(v));
}

TEST(RegistrationPyramidTable, PlaneWithoutPixelsGivesZeroTable) {
    const cv::Mat lut = tableFromCounts({}, 0, 5);
    EXPECT_EQ(cv::countNonZero(lut), 0);
}

// Units as far apart as the rows in flight count into one partial row, and no other.
TEST(RegistrationPyramidOps, UnitsARingApartShareAPartialRow) {
    // The source has 2 * ring + 24 rows, which makes ring + 12 units, so unit 3 + ring exists.
    const int ring = int(kPyramidRowsInFlight);
    const cv::Mat src = randomPlane(2 * ring + 24, 10, CV_8UC1, 4);
    cv::Mat flashDst, ambientDst, lut;
    RowOpReduceAndGenHistLUT op(nullptr, 2, src, src, flashDst, ambientDst, lut);
    ASSERT_EQ(op.totalRows, unsigned(ring + 12));
    ASSERT_EQ(op.maxRowsInFlight, kPyramidRowsInFlight);
    // The units are run directly, without a pipeline, so that the partial counts can be read as
    // these two rows left them.
    op.processRow(3);
    op.processRow(unsigned(3 + ring));
    const cv::Mat partial = op.partialHistograms;
    ASSERT_EQ(partial.rows, ring);
    // Only the flash output is counted. Both inputs are the same plane, so counting the ambient
    // output as well would double the numbers.
    int expected[256] = {};
    for (int r : {3, 3 + ring})
        for (int x = 0; x < flashDst.cols; ++x) ++expected[flashDst.at<uint8_t>(r, x)];
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(partial.at<int32_t>(3, v), expected[v]) << v;
        for (int j = 0; j < ring; ++j) {
            if (j != 3) {
                ASSERT_EQ(partial.at<int32_t>(j, v), 0);
            }
        }
    }
}

TEST(RegistrationPyramidOps, OddSourceRowIsLeftOut) {
    // 7 source rows give 3 row units; the 7th row does not reach the output.
    cv::Mat src = randomPlane(7, 20, CV_8UC1, 5);
    cv::Mat flashDst, ambientDst, lut;
    {
        RowOpReduceAndGenHistLUT op(nullptr, 2, src, src, flashDst, ambientDst, lut);
        EXPECT_EQ(op.totalRows, 3u);
        RowPipeline p;
        p.append(op);
        runPipeline(p);
    }
    expectSameMat(flashDst, reduce2(src), "reduced");
    // A deep copy is needed, as the second run writes to flashDst again and a plain assignment
    // would share its pixels.
    const cv::Mat before = flashDst.clone();
    src.row(6).setTo(255);
    {
        RowOpReduceAndGenHistLUT op(nullptr, 2, src, src, flashDst, ambientDst, lut);
        RowPipeline p;
        p.append(op);
        runPipeline(p);
    }
    expectSameMat(flashDst, before, "row 6 changed");
}

TEST(RegistrationPyramidOps, EqHistMapsThroughTheTable) {
    const cv::Mat src = randomPlane(41, 33, CV_8UC1, 6);
    // A random table is not monotone, so neighbouring source values map to unrelated results and a
    // wrong lookup is easily seen.
    const cv::Mat lut = randomPlane(1, 256, CV_8UC1, 7);
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(0));
    {
        RowOpEqHist op(src, dst, lut);
        RowPipeline p;
        p.append(op);
        runPipeline(p);
    }
    cv::Mat want;
    cv::LUT(src, lut, want);
    expectSameMat(dst, want, "equalised");
    // A destination of another size is never written.
    cv::Mat small(5, 5, CV_8UC1, cv::Scalar(1));
    RowOpEqHist mismatched(src, small, lut);
    EXPECT_EQ(mismatched.totalRows, 0u);
}

// The size is that of the source planes, before the reduction by `scale` (4, 2 or 1) that gives
// level 0.
struct PyramidCase {
    int cols, rows;
    int scale;
};

// Streams level 0 (reduced by `scale`, or the planes themselves) and levels 1 to 3, chained or
// in bands, and checks every level and table against the plain computation.
void checkPyramids(const cv::Mat& flash, const cv::Mat& ambient, int scale) {
    for (const bool banded : {false, true}) {
        SCOPED_TRACE(banded ? "in bands" : "chained");
        // Fresh vectors for each pass, so the banded results cannot be those left by the chained
        // run.
        std::vector<cv::Mat> fp(4), ap(4), luts(4);
        if (banded) {
            // The banded build takes the scale as a power of two: 4 becomes 2, 2 becomes 1 and 1
            // becomes 0.
            const int shift = scale == 4 ? 2 : scale == 2 ? 1 : 0;
            buildRegistrationPyramidsInBands(flash, ambient, shift, fp, ap, luts);
        } else if (scale == 4 || scale == 2) {
            RowOpReduceAndGenHistLUT first(nullptr, scale, flash, ambient, fp[0], ap[0], luts[0]);
            buildRegistrationPyramids(first, fp, ap, luts);
        } else {
            // At scale 1 nothing is reduced: level 0 shares the caller's pixels and has to be set
            // before the operation that counts it is constructed.
            fp[0] = flash;
            ap[0] = ambient;
            RowOpGenHistLUT first(nullptr, fp[0], luts[0]);
            buildRegistrationPyramids(first, fp, ap, luts);
        }
        cv::Mat f0 = scale == 4 ? reduce4(flash) : scale == 2 ? reduce2(flash) : flash;
        cv::Mat a0 = scale == 4 ? reduce4(ambient) : scale == 2 ? reduce2(ambient) : ambient;
        // Level 2 comes straight from level 0 and level 3 from level 1, each by one 4 x 4
        // reduction. Chained halvings would truncate more often and could differ by one. For 1001
        // x 613 at scale 4 the levels are 250 x 153, 125 x 76, 62 x 38 and 31 x 19.
        const cv::Mat wantF[4] = {f0, reduce2(f0), reduce4(f0), reduce4(reduce2(f0))};
        const cv::Mat wantA[4] = {a0, reduce2(a0), reduce4(a0), reduce4(reduce2(a0))};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(testing::Message() << "level " << k);
            expectSameMat(fp[k], wantF[k], "flash");
            expectSameMat(ap[k], wantA[k], "ambient");
            expectSameMat(luts[k], referenceTable(wantF[k]), "table");
        }
    }
}

TEST(RegistrationPyramid, StreamedLevelsAndTablesMatchPlainReductions) {
    // The small sizes run out of pixels: 8 x 8 at scale 4 gives 2 x 2, 1 x 1 and two empty levels;
    // 31 x 9 gives 7 x 2, 3 x 1, 1 x 0 and 0 x 0.
    const PyramidCase cases[] = {{1001, 613, 4}, {333, 517, 2}, {203, 157, 1},
                                 {64, 48, 2},    {8, 8, 1},     {8, 8, 2},     {8, 8, 4},
                                 {31, 9, 4}};
    for (const PyramidCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " s=" << c.scale);
        const cv::Mat flash = randomPlane(c.rows, c.cols, CV_8UC1, uint64_t(c.cols * 7 + c.rows));
        // The seed differs from that of the flash plane in these cases, so swapped planes would be
        // noticed.
        const cv::Mat ambient = randomPlane(c.rows, c.cols, CV_8UC1, uint64_t(c.cols + c.rows * 3));
        checkPyramids(flash, ambient, c.scale);
    }
}

TEST(RegistrationPyramid, FlatAndRepeatedRunsAreStable) {
    // Truncated means of a constant stay at 100, so a level that differs points to misplaced or
    // unwritten pixels.
    const cv::Mat flat(200, 301, CV_8UC1, cv::Scalar(100));
    checkPyramids(flat, flat, 2);
    const cv::Mat flash = randomPlane(480, 640, CV_8UC1, 21);
    const cv::Mat ambient = randomPlane(480, 640, CV_8UC1, 22);
    // Repeated because a fault that depends on the order in which rows are finished may show in
    // some runs only.
    for (int run = 0; run < 5; ++run) checkPyramids(flash, ambient, 2);
}

TEST(RegistrationPyramid, LevelSizesAndSharedLevelZero) {
    const cv::Mat flash = randomPlane(768, 1024, CV_8UC1, 23);
    std::vector<cv::Mat> fp(4), ap(4), luts(4);
    {
        RowOpReduceAndGenHistLUT first(nullptr, 2, flash, flash, fp[0], ap[0], luts[0]);
        buildRegistrationPyramids(first, fp, ap, luts);
    }
    const cv::Size sizes[] = {{512, 384}, {256, 192}, {128, 96}, {64, 48}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(fp[k].size(), sizes[k]);
        EXPECT_EQ(ap[k].size(), sizes[k]);
        EXPECT_EQ(luts[k].size(), cv::Size(256, 1));
    }
    // Working scale 1: level 0 is the caller's plane, read and never written.
    const cv::Mat original = flash.clone();
    std::vector<cv::Mat> fp1(4), ap1(4), luts1(4);
    fp1[0] = flash;
    ap1[0] = flash;
    {
        RowOpGenHistLUT first(nullptr, fp1[0], luts1[0]);
        buildRegistrationPyramids(first, fp1, ap1, luts1);
    }
    // Equal data pointers show that level 0 was not reallocated or copied; the comparison after it
    // shows that its pixels were left alone.
    EXPECT_EQ(fp1[0].data, flash.data);
    expectSameMat(flash, original, "caller plane");
    std::vector<cv::Mat> fpb(4), apb(4), lutsb(4);
    buildRegistrationPyramidsInBands(flash, flash, 0, fpb, apb, lutsb);
    EXPECT_EQ(fpb[0].data, flash.data);
    EXPECT_EQ(apb[0].data, flash.data);
    expectSameMat(flash, original, "caller plane, in bands");
    // Level 0 is the same memory in both builds, so the comparison starts at level 1.
    for (int k = 1; k < 4; ++k) expectSameMat(fpb[k], fp1[k], "level in bands");
}

}  // namespace
}  // namespace duolux
