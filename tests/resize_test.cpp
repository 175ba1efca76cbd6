// resizeImage's routes and the box-reduction kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/row_pipeline.h"
#include "engine/row_units.h"
#include "resize/box_reduce.h"
#include "resize/enlarge_ops.h"
#include "resize/enlarge_rows.h"
#include "resize/resize_image.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;
using test::randomPlane;
using test::sameBytes;

// Full-plane references of the two reductions, written from their formulas.
cv::Mat reduceBy4Reference(const cv::Mat& src) {
    cv::Mat out(src.rows / 4, src.cols / 4, CV_8UC1);
    for (int i = 0; i < out.rows; ++i)
        for (int j = 0; j < out.cols; ++j) {
            int sum = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) sum += src.at<uchar>(4 * i + dy, 4 * j + dx);
            out.at<uchar>(i, j) = uchar(sum >> 4);
        }
    return out;
}

cv::Mat reduceBy2Reference(const cv::Mat& src) {
    cv::Mat out(src.rows / 2, src.cols / 2, CV_8UC1);
    const int nested = out.cols & ~15;
    for (int i = 0; i < out.rows; ++i)
        for (int j = 0; j < out.cols; ++j) {
            const int a = src.at<uchar>(2 * i, 2 * j), b = src.at<uchar>(2 * i, 2 * j + 1);
            const int c = src.at<uchar>(2 * i + 1, 2 * j), d = src.at<uchar>(2 * i + 1, 2 * j + 1);
            out.at<uchar>(i, j) =
                uchar(j < nested ? (((a + b) >> 1) + ((c + d) >> 1)) >> 1 : (a + b + c + d) >> 2);
        }
    return out;
}

cv::Mat areaResize(const cv::Mat& src, int cols, int rows) {
    cv::Mat out;
    cv::resize(src, out, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    return out;
}

TEST(ResizeImage, AreaFastPaths) {
    struct Case {
        const char* name;
        int srcCols, srcRows, dstCols, dstRows;
        cv::Mat (*expected)(const cv::Mat& src, int cols, int rows);
    };
    const Case cases[] = {
        {"4:1 then area", 3264, 2448, 200, 150,
         [](const cv::Mat& s, int c, int r) { return areaResize(reduceBy4Reference(s), c, r); }},
        {"2:1 then area", 800, 600, 300, 200,
         [](const cv::Mat& s, int c, int r) { return areaResize(reduceBy2Reference(s), c, r); }},
        {"2/3 then area", 900, 600, 500, 400,
         [](const cv::Mat& s, int c, int r) { return areaResize(areaResize(s, 600, 400), c, r); }},
        {"4:1 exactly", 1000, 1000, 250, 250,
         [](const cv::Mat& s, int, int) { return reduceBy4Reference(s); }},
        {"4:1 of odd sizes", 1001, 601, 250, 150,
         [](const cv::Mat& s, int, int) { return reduceBy4Reference(s); }},
        {"2:1 exactly, odd width", 67, 40, 33, 20,
         [](const cv::Mat& s, int, int) { return reduceBy2Reference(s); }},
        {"no pre-reduction", 100, 100, 80, 70,
         [](const cv::Mat& s, int c, int r) { return areaResize(s, c, r); }},
    };
    for (const Case& c : cases) {
        const cv::Mat src = randomPlane(c.srcRows, c.srcCols);
        cv::Mat dst(c.dstRows, c.dstCols, CV_8UC1, cv::Scalar(3));
        const uchar* buffer = dst.data;
        cv::Size dsize(c.dstCols, c.dstRows);
        resizeImage(src, dst, dsize, 0, 0, cv::INTER_AREA);
        EXPECT_EQ(dst.data, buffer) << c.name << ": not written in place";
        EXPECT_TRUE(sameBytes(dst, c.expected(src, c.dstCols, c.dstRows))) << c.name;
    }
}

// Whatever is not an 8-bit single-channel area shrink in both directions is one cv::resize.
TEST(ResizeImage, OtherCasesAreOneOpenCvCall) {
    struct Case {
        const char* name;
        int type, srcCols, srcRows, dstCols, dstRows, interpolation;
    };
    const Case cases[] = {
        {"linear shrink", CV_8UC1, 400, 300, 100, 75, cv::INTER_LINEAR},
        {"area enlarge", CV_8UC1, 40, 30, 100, 75, cv::INTER_AREA},
        {"equal width", CV_8UC1, 400, 300, 400, 75, cv::INTER_AREA},
        {"two channels", CV_8UC2, 400, 300, 100, 75, cv::INTER_AREA},
        {"16-bit", CV_16UC1, 400, 300, 100, 75, cv::INTER_AREA},
    };
    for (const Case& c : cases) {
        const cv::Mat src = randomPlane(c.srcRows, c.srcCols, c.type);
        cv::Mat dst, expected;
        cv::Size dsize(c.dstCols, c.dstRows);
        resizeImage(src, dst, dsize, 0, 0, c.interpolation);
        cv::resize(src, expected, dsize, 0, 0, c.interpolation);
        EXPECT_TRUE(sameBytes(dst, expected)) << c.name;
    }
}

TEST(ResizeImage, EmptySizeFromScaleFactors) {
    const cv::Mat src = randomPlane(51, 101);
    cv::Mat dst;
    cv::Size dsize(0, 0);
    resizeImage(src, dst, dsize, 0.5, 0.0, cv::INTER_AREA);
    EXPECT_EQ(dsize, cv::Size(50, 25));
    EXPECT_EQ(dst.size(), cv::Size(50, 25));
    EXPECT_TRUE(sameBytes(dst, reduceBy2Reference(src)));

    // No size and no positive factor: nothing happens.
    cv::Mat untouched(3, 3, CV_8UC1, cv::Scalar(9));
    cv::Size none(0, 0);
    resizeImage(src, untouched, none, 0.0, 0.5, cv::INTER_AREA);
    resizeImage(src, untouched, none, std::nan(""), 0.5, cv::INTER_AREA);
    EXPECT_EQ(none, cv::Size(0, 0));
    EXPECT_EQ(cv::countNonZero(untouched != 9), 0);
}

// The pair resize streams the integer reduction over the workers and must give each plane the
// bytes of resizeImage, on every route: 4:1, 2:1, 2/3 and none before the area step, views with
// padded rows, and sizes taller than the rows in flight.
TEST(ResizeImage, PairGivesTheBytesOfEachPlaneAlone) {
    struct Case {
        int srcCols, srcRows, dstCols, dstRows, padding;
    };
    const Case cases[] = {
        {3998, 2962, 200, 148, 0}, {1917, 1077, 200, 112, 5}, {803, 601, 200, 149, 0},
        {401, 303, 200, 151, 3},   {281, 203, 200, 144, 0},   {210, 160, 200, 152, 1},
        {803, 41, 200, 10, 7},     {17, 9, 4, 2, 0},
    };
    for (const Case& c : cases) {
        const cv::Mat a = randomPlane(c.srcRows, c.srcCols + c.padding).colRange(0, c.srcCols);
        const cv::Mat b =
            randomPlane(c.srcRows, c.srcCols + c.padding, CV_8UC1, 77).colRange(0, c.srcCols);
        const cv::Size dsize(c.dstCols, c.dstRows);
        cv::Mat expectedA, expectedB, outA, outB;
        cv::Size sizeA = dsize, sizeB = dsize;
        resizeImage(a, expectedA, sizeA, 0, 0, cv::INTER_AREA);
        resizeImage(b, expectedB, sizeB, 0, 0, cv::INTER_AREA);
        areaResizePair(a, b, dsize, outA, outB);
        EXPECT_TRUE(sameBytes(outA, expectedA)) << c.srcCols << "x" << c.srcRows;
        EXPECT_TRUE(sameBytes(outB, expectedB)) << c.srcCols << "x" << c.srcRows;
    }
}

// Row strides of 2 GiB and more, as a caller's header can have: three steps of a stride below
// 2^31 no longer fit an int, and a stride from 2^31 on does not fit at all. The planes lie in a
// reserved mapping of which only the touched pages are ever backed.
TEST(ResizeImage, BoxReductionsOverRowStridesPast2GiB) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    struct Case {
        int rows;
        size_t step;
    };
    const Case cases[] = {{4, 0x7FFFFFF0u}, {4, 0x80000040u}, {2, 0x80000040u}};
    constexpr int kCols = 72;  // vector groups and a scalar tail in both kernels
    for (const Case& c : cases) {
        const size_t bytes = (c.rows - 1) * c.step + kCols;
        void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) GTEST_SKIP() << "no " << bytes << "-byte reservation here";
        cv::Mat src(c.rows, kCols, CV_8UC1, base, c.step);
        const cv::Mat packed = randomPlane(c.rows, kCols, CV_8UC1, c.step + c.rows);
        packed.copyTo(src);
        // One output row: the rows of the plane make one 4:1 or 2:1 band.
        cv::Mat dst;
        cv::Size dsize(kCols / c.rows, 1);
        resizeImage(src, dst, dsize, 0, 0, cv::INTER_AREA);
        const cv::Mat expected =
            c.rows == 4 ? reduceBy4Reference(packed) : reduceBy2Reference(packed);
        EXPECT_TRUE(sameBytes(dst, expected)) << c.rows << " rows, step " << c.step;
        munmap(base, bytes);
    }
}

// Nearest-neighbour on 2-byte pixels takes the library's own path: the same bytes as
// cv::resize for every ratio, up and down, packed and strided sources, sides of one included.
TEST(ResizeImage, NearestOnTwoBytePixelsMatchesOpenCv) {
    cv::RNG rng(15);
    for (int type : {CV_16UC1, CV_16SC1, CV_8UC2, CV_8SC2}) {
        for (int trial = 0; trial < 300; ++trial) {
            const int srcCols = rng.uniform(1, 80), srcRows = rng.uniform(1, 12);
            const int dstCols = trial % 3 == 0 ? rng.uniform(1, 1200) : rng.uniform(1, 100);
            const int dstRows = rng.uniform(1, 40);
            const cv::Mat whole = randomPlane(srcRows, srcCols + 5, type, uint64_t(trial));
            const cv::Mat src = trial % 2 ? whole.colRange(0, srcCols) : whole.colRange(0, srcCols).clone();
            cv::Mat dst, expected;
            cv::Size dsize(dstCols, dstRows);
            resizeImage(src, dst, dsize, 0, 0, cv::INTER_NEAREST);
            cv::resize(src, expected, dsize, 0, 0, cv::INTER_NEAREST);
            ASSERT_TRUE(sameBytes(dst, expected)) << "type " << type << ", " << srcCols << "x"
                                                  << srcRows << " to " << dstCols << "x" << dstRows;
        }
    }
}

// Every element type, channel count and interpolation code, with the source ending at an
// inaccessible page or starting right after one (packed and with a row gap), and the
// destination ending at one: the call reads and writes only the caller's bytes, and gives the
// bytes it gives on an ordinary copy of the source (or fails where it fails there).
TEST(ResizeImage, EveryTypeReadsOnlyTheSourceBytes) {
    struct Size4 {
        int srcCols, srcRows, dstCols, dstRows;
    };
    const Size4 sizes[] = {{7, 3, 513, 5}, {16, 3, 200, 5}, {33, 5, 17, 9}, {64, 8, 16, 2},
                           {37, 23, 71, 45}, {1, 1, 9, 3}, {40, 12, 20, 6}};
    for (int depth = CV_8U; depth <= CV_64F; ++depth) {
        for (int channels = 1; channels <= 4; ++channels) {
            const int type = CV_MAKETYPE(depth, channels);
            const size_t pixel = CV_ELEM_SIZE(type);
            for (int interpolation = cv::INTER_NEAREST; interpolation <= cv::INTER_NEAREST_EXACT;
                 ++interpolation) {
                for (const Size4& z : sizes) {
                    for (int layout = 0; layout < 4; ++layout) {
                        const bool atStart = layout & 1;
                        const size_t step = z.srcCols * pixel + (layout & 2 ? 3 * pixel : 0);
                        const size_t bytes = (z.srcRows - 1) * step + z.srcCols * pixel;
                        test::PageEndBuffer endBuffer(atStart ? 1 : bytes);
                        test::PageStartBuffer startBuffer(atStart ? bytes : 1);
                        uint8_t* data = atStart ? startBuffer.data() : endBuffer.data();
                        cv::Mat src(z.srcRows, z.srcCols, type, data, step);
                        randomPlane(z.srcRows, z.srcCols, type, uint64_t(layout)).copyTo(src);
                        test::PageEndBuffer dstBuffer(size_t(z.dstCols) * z.dstRows * pixel);
                        cv::Mat dst(z.dstRows, z.dstCols, type, dstBuffer.data());
                        cv::Size dsize(z.dstCols, z.dstRows);
                        const cv::Mat copy = src.clone();
                        cv::Mat expected;
                        bool copyFails = false, ownFails = false;
                        try {
                            cv::Size copySize = dsize;
                            resizeImage(copy, expected, copySize, 0, 0, interpolation);
                        } catch (const cv::Exception&) {
                            copyFails = true;
                        }
                        try {
                            resizeImage(src, dst, dsize, 0, 0, interpolation);
                        } catch (const cv::Exception&) {
                            ownFails = true;
                        }
                        const std::string what = "type " + std::to_string(type) + ", interpolation " +
                                                 std::to_string(interpolation) + ", " +
                                                 std::to_string(z.srcCols) + " to " +
                                                 std::to_string(z.dstCols) + ", layout " +
                                                 std::to_string(layout);
                        ASSERT_EQ(ownFails, copyFails) << what;
                        if (!ownFails) {
                            ASSERT_EQ(dst.data, dstBuffer.data()) << what;
                            ASSERT_TRUE(sameBytes(dst, expected)) << what;
                        }
                    }
                }
            }
        }
    }
}

// The 2:1 kernel's two formulas differ for a = 1, b = 0, c = 2, d = 1: 0 where the nested
// halving applies (the first 16 outputs of a row of 20), 1 in the tail.
TEST(BoxReduceRow2, ColumnSplitOfTheTwoFormulas) {
    constexpr unsigned kCount = 20;
    PageEndBuffer rows(4 * kCount);
    for (unsigned j = 0; j < kCount; ++j) {
        rows.data()[2 * j] = 1, rows.data()[2 * j + 1] = 0;
        rows.data()[2 * kCount + 2 * j] = 2, rows.data()[2 * kCount + 2 * j + 1] = 1;
    }
    unsigned char out[kCount];
    boxReduceRow2(rows.data(), 2 * kCount, kCount, out);
    for (unsigned j = 0; j < kCount; ++j) EXPECT_EQ(out[j], j < 16 ? 0 : 1) << "column " << j;
}

// The vectorised bodies against the per-pixel formulas, at widths around every lane boundary,
// with the last row ending at an inaccessible page.
TEST(BoxReduceKernels, VectorBodiesMatchFormulas) {
    for (unsigned count = 0; count <= 70; ++count) {
        const cv::Mat data = randomPlane(4, int(4 * count) + 1, CV_8UC1, 7 + count);
        PageEndBuffer rows(16 * count);
        for (int r = 0; r < 4; ++r)
            std::memcpy(rows.data() + r * 4 * count, data.ptr(r), 4 * count);
        const int step = int(4 * count);

        std::vector<unsigned char> got(count + 1, 0xEE), want(count + 1, 0xEE);
        boxReduceRow4(rows.data(), step, count, got.data());
        boxReduceRow4Scalar(rows.data(), step, 0, count, want.data());
        EXPECT_EQ(got, want) << "4:1 count " << count;

        PageEndBuffer pair(4 * count);
        std::memcpy(pair.data(), data.ptr(0), 2 * count);
        std::memcpy(pair.data() + 2 * count, data.ptr(1), 2 * count);
        std::fill(got.begin(), got.end(), 0xEE);
        std::fill(want.begin(), want.end(), 0xEE);
        boxReduceRow2(pair.data(), int(2 * count), count, got.data());
        boxReduceRow2NestedScalar(pair.data(), int(2 * count), 0, count & ~15u, want.data());
        boxReduceRow2Scalar(pair.data(), int(2 * count), count & ~15u, count, want.data());
        EXPECT_EQ(got, want) << "2:1 count " << count;
    }
}

// The enlargement rows as the workers run them, behind a producer that hands them their
// sources, against cv::resize INTER_LINEAR and INTER_NEAREST of the same planes: the pipeline's
// sizes (200 columns to pyramid level 1), enlargements barely larger and of exactly 2 and 10
// times, one-row and one-column sources, and planes of random bytes (views with padded rows),
// of 255 and of alternating 0 and 255 (the largest sums and steps).
TEST(EnlargeRows, GiveTheBytesOfCvResize) {
    struct Case {
        int srcCols, srcRows, dstCols, dstRows;
    };
    const Case cases[] = {
        {200, 150, 2000, 1500}, {200, 112, 960, 540}, {200, 133, 300, 200}, {200, 149, 1997, 1499},
        {200, 150, 201, 151},   {199, 99, 398, 198},  {20, 15, 200, 150},   {1, 1, 5, 3},
        {1, 4, 3, 9},           {5, 1, 17, 2},        {2, 2, 3, 3},         {3, 2, 17, 9},
        {13, 7, 200, 100},      {7, 5, 1001, 9},      {64, 48, 1000, 750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcCols << "x" << c.srcRows << " to " << c.dstCols
                                        << "x" << c.dstRows);
        const cv::Size src(c.srcCols, c.srcRows), dst(c.dstCols, c.dstRows);
        ASSERT_TRUE(EnlargeLinearNearest::handles(src, dst));
        cv::Mat stripes(src, CV_8UC1);
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) stripes.at<uint8_t>(y, x) = ((x + y) & 1) * 255;
        const cv::Mat full(src, CV_8UC1, cv::Scalar(255));
        const cv::Mat planes[][2] = {
            {randomPlane(c.srcRows, c.srcCols + 3, CV_8UC1, 3).colRange(0, c.srcCols),
             randomPlane(c.srcRows, c.srcCols + 5, CV_8UC1, 4).colRange(1, c.srcCols + 1)},
            {full, stripes},
            {stripes, full},
        };
        for (const auto& pair : planes) {
            std::unique_ptr<EnlargeLinearNearest> enlarge;
            cv::Mat linear, nearest;
            RowOpUnits producer(nullptr, 1, [&](unsigned) {
                enlarge->start(pair[0], pair[1], linear, nearest);
            });
            enlarge = std::make_unique<EnlargeLinearNearest>(&producer, src, dst);
            RowPipeline pipeline;
            pipeline.append(producer);
            pipeline.append(enlarge->columns());
            pipeline.append(enlarge->rows());
            runPipeline(pipeline);
            cv::Mat wantLinear, wantNearest;
            cv::resize(pair[0], wantLinear, dst, 0.0, 0.0, cv::INTER_LINEAR);
            cv::resize(pair[1], wantNearest, dst, 0.0, 0.0, cv::INTER_NEAREST);
            EXPECT_TRUE(sameBytes(linear, wantLinear));
            EXPECT_TRUE(sameBytes(nearest, wantNearest));
        }
    }
}

TEST(EnlargeRows, OnlyLargerOnBothAxesIsHandled) {
    EXPECT_TRUE(EnlargeLinearNearest::handles({200, 150}, {201, 151}));
    EXPECT_FALSE(EnlargeLinearNearest::handles({200, 150}, {200, 300}));
    EXPECT_FALSE(EnlargeLinearNearest::handles({200, 150}, {400, 150}));
    EXPECT_FALSE(EnlargeLinearNearest::handles({200, 150}, {150, 300}));
    EXPECT_FALSE(EnlargeLinearNearest::handles({0, 0}, {10, 10}));
}

// The vertical pass's vector body against its plain form at widths around every lane boundary,
// the rows ending at an inaccessible page: random sums and weights (each pair rounded apart
// sums to 2047 ... 2049), and the largest sums with a pair summing to 2049.
TEST(EnlargeRows, VerticalPassMatchesScalarAtLaneBoundaries) {
    cv::RNG rng(12);
    for (int width : test::laneWidths()) {
        for (bool largest : {false, true}) {
            PageEndBuffer a(static_cast<size_t>(width) * 2), b(static_cast<size_t>(width) * 2), out(static_cast<size_t>(width));
            int16_t* h0 = reinterpret_cast<int16_t*>(a.data());
            int16_t* h1 = reinterpret_cast<int16_t*>(b.data());
            for (int x = 0; x < width; ++x) {
                h0[x] = largest ? 32655 : int16_t(rng.uniform(0, 32656));
                h1[x] = largest ? 32655 : int16_t(rng.uniform(0, 32656));
            }
            const int16_t w0 = largest ? 1025 : int16_t(rng.uniform(1, 2048));
            const int16_t w1 = largest ? 1024 : int16_t(2048 - w0 + rng.uniform(-1, 2));
            std::vector<uint8_t> want(static_cast<size_t>(width) + 1);
            linearResizeRowV(h0, h1, w0, w1, 0, width, out.data());
            linearResizeRowVScalar(h0, h1, w0, w1, 0, width, want.data());
            EXPECT_EQ(std::memcmp(out.data(), want.data(), static_cast<size_t>(width)), 0)
                << "width " << width << (largest ? " largest" : "");
        }
    }
}

// The horizontal and nearest passes read only the source row: a row ending at an inaccessible
// page, enlarged to every output width up to four times its own.
TEST(EnlargeRows, RowsReadOnlyTheirSource) {
    for (int width : {1, 2, 3, 16, 17, 33}) {
        PageEndBuffer row(static_cast<size_t>(width));
        const cv::Mat data = randomPlane(1, width, CV_8UC1, 9);
        std::memcpy(row.data(), data.data, static_cast<size_t>(width));
        for (int outWidth = width + 1; outWidth <= 4 * width + 1; ++outWidth) {
            std::vector<LinearTap> taps(static_cast<size_t>(outWidth));
            std::vector<int32_t> columns(static_cast<size_t>(outWidth));
            linearColumnTaps(width, outWidth, taps.data());
            nearestIndices(width, outWidth, columns.data());
            std::vector<int16_t> h(static_cast<size_t>(outWidth));
            std::vector<uint8_t> nearest(static_cast<size_t>(outWidth));
            linearResizeRowH(row.data(), taps.data(), 0, outWidth, h.data());
            nearestResizeRow(row.data(), columns.data(), 0, outWidth, nearest.data());
            // One row enlarged alone: the horizontal pass of a single-row source, by row taps
            // that take that row twice.
            cv::Mat want;
            cv::resize(data, want, cv::Size(outWidth, 1), 0.0, 0.0, cv::INTER_NEAREST);
            EXPECT_EQ(std::memcmp(nearest.data(), want.data, static_cast<size_t>(outWidth)), 0)
                << width << " to " << outWidth;
            cv::resize(data, want, cv::Size(outWidth, 1), 0.0, 0.0, cv::INTER_LINEAR);
            std::vector<uint8_t> linear(static_cast<size_t>(outWidth));
            linearResizeRowV(h.data(), h.data(), 2048, 0, 0, outWidth, linear.data());
            EXPECT_EQ(std::memcmp(linear.data(), want.data, static_cast<size_t>(outWidth)), 0)
                << width << " to " << outWidth;
        }
    }
}

}  // namespace
}  // namespace duolux
