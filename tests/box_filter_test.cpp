// The box mean: its row kernels against their formulas, the whole-image filter and the streamed
// two-image form against a plain computation of the same arithmetic.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/borders.h"
#include "engine/row_pipeline.h"
#include "exposure/box_blur_ops.h"
#include "exposure/box_filter.h"
#include "exposure/box_filter_kernels.h"
#include "box_mean_reference.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;
using test::randomPlane;
using test::referenceBoxMean;
using test::exactBoxMean;
using test::sameBytes;


std::vector<uint32_t> randomWords(int n, uint32_t seed, uint32_t bound = 0) {
    cv::RNG rng(seed);
    std::vector<uint32_t> v(static_cast<size_t>(n));
    for (auto& x : v) x = bound == 0 ? static_cast<uint32_t>(rng.next()) : static_cast<uint32_t>(rng.next() % bound);
    return v;
}

// `count` 32-bit words at the very end of a page-guarded buffer, filled from `values`.
struct GuardedWords {
    explicit GuardedWords(size_t count) : buffer(count * sizeof(uint32_t)), size(count) {}
    uint32_t* data() { return reinterpret_cast<uint32_t*>(buffer.data()); }
    void fill(const std::vector<uint32_t>& values) {
        if (!values.empty()) std::memcpy(buffer.data(), values.data(), values.size() * sizeof(uint32_t));
    }
    PageEndBuffer buffer;
    size_t size;
};

// ---- Normalisation ---------------------------------------------------------------------------

struct NormCase {
    int width, height;
    bool strict;
    int shift, scale;
};

TEST(BoxFilterNormalization, ShiftAndScaleFromWindowArea) {
    const NormCase kCases[] = {
        {3, 3, true, 0, 3641},     {11, 11, true, 0, 271},   {25, 25, true, 3, 419},
        {51, 51, true, 5, 403},    {101, 101, true, 7, 411}, {3, 3, false, 0, 3641},
        {11, 11, false, 0, 271},   {25, 25, false, 3, 419},  {51, 51, false, 5, 403},
        {101, 101, false, 7, 411},
        // Area 128: the whole-image rule takes 2^7 >= 128, the streamed rule 2^8 > 128.
        {8, 16, false, 0, 256},    {8, 16, true, 1, 512},
    };
    for (const NormCase& c : kCases) {
        const BoxNormalization norm = boxNormalization(c.width, c.height, c.strict);
        EXPECT_FALSE(norm.identity);
        EXPECT_EQ(norm.shift, c.shift) << c.width << "x" << c.height << " strict " << c.strict;
        EXPECT_EQ(norm.scale, c.scale) << c.width << "x" << c.height << " strict " << c.strict;
    }
}

TEST(BoxFilterNormalization, OnePixelWindowIsACopyUnderBothRules) {
    // Its Q15 factor would be 32768, which a signed 16-bit scale cannot hold.
    EXPECT_TRUE(boxNormalization(1, 1, true).identity);
    EXPECT_TRUE(boxNormalization(1, 1, false).identity);
    EXPECT_FALSE(boxNormalization(1, 2, true).identity);
    EXPECT_EQ(boxNormalization(1, 2, true).scale, 16384);
}

TEST(BoxFilterNormalization, RingRowsExceedWindowPlus32) {
    const int kCases[][2] = {{1, 64}, {25, 64}, {31, 64}, {32, 128}, {95, 128}, {96, 256}, {101, 256}};
    for (const auto& c : kCases) EXPECT_EQ(boxRingRows(c[0]), c[1]) << c[0];
}

// The two halves as constructed: units and rows in flight, look-ahead, ring and normalisation
// for the windows of a 1000 x 752 frame (25), and of larger frames (51, 101), on sources that
// fit them. The first half has a unit per strip and source for each band of 4 rows (the last
// band cut short), one band in flight and two bands' units of look-ahead into its producer;
// the second looks a band further ahead than its radius, since it compares the units as rows.
// The rings hold the ring's rows, or the frame's when it has fewer.
TEST(BoxFilterNormalization, RowOperationsForTheLibraryWindows) {
    struct Case {
        int cols, rows, k;
        unsigned strips, bands, lookahead;
        int ringMask, ringRows, shift, scale;
    };
    const Case kCases[] = {{500, 376, 25, 4, 94, 16, 63, 64, 3, 419},
                           {130, 120, 51, 1, 30, 29, 127, 120, 5, 403},
                           {120, 110, 101, 1, 28, 54, 255, 110, 7, 411},
                           {207, 81, 25, 3, 21, 16, 63, 64, 3, 419}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k);
        const cv::Mat srcA(c.rows, c.cols, CV_8UC1, cv::Scalar(0)), srcB = srcA.clone();
        cv::Mat colSumsA, colSumsB, dstA = srcA, dstB = srcB;
        RowOpTwoImageBlurMxNU8S1 first(nullptr, srcA, srcB, cv::Size(c.k, c.k), colSumsA, colSumsB);
        RowOpTwoImageBlurMxNU8S2 second(&first, cv::Size(c.k, c.k), dstA, dstB);
        EXPECT_EQ(first.strips, int(c.strips));
        EXPECT_EQ(first.totalRows, 2u * c.strips * c.bands);
        EXPECT_EQ(first.maxRowsInFlight, 2u * c.strips);
        EXPECT_EQ(first.lookaheadRows, 4u * c.strips);
        EXPECT_EQ(first.consumer, &second);
        EXPECT_EQ(first.kernelWidth, c.k);
        EXPECT_EQ(first.kernelHeight, c.k);
        EXPECT_EQ(first.ringMask, c.ringMask);
        EXPECT_EQ(first.rowAccA.size(), cv::Size(c.cols, int(c.strips)));
        EXPECT_EQ(first.rowAccA.type(), CV_32SC1);
        EXPECT_EQ(cv::countNonZero(first.rowAccA), 0);
        EXPECT_EQ(colSumsA.size(), cv::Size(c.cols, c.ringRows));
        EXPECT_EQ(colSumsB.size(), cv::Size(c.cols, c.ringRows));
        EXPECT_EQ(colSumsA.type(), CV_32SC1);
        EXPECT_EQ(second.totalRows, unsigned(c.rows));
        EXPECT_EQ(second.maxRowsInFlight, 8u);
        EXPECT_EQ(second.lookaheadRows, c.lookahead);
        EXPECT_EQ(second.producer, &first);
        EXPECT_EQ(second.ringMask, c.ringMask);
        EXPECT_EQ(second.normShift, c.shift);
        EXPECT_EQ(second.normScale, c.scale);
        EXPECT_EQ(second.windowScratch.size(), cv::Size(c.cols, int(kWorkerSlots)));
        EXPECT_EQ(second.windowScratch.type(), CV_32SC1);
        EXPECT_EQ(dstA.data, srcA.data);  // the blurred image replaces the source in its buffer
    }
}

TEST(BoxFilterNormalization, WindowExtentKeepsFittingWindowsAndShrinksOthers) {
    const int kCases[][3] = {
        // kernel, side, extent
        {25, 500, 25}, {25, 25, 25}, {25, 24, 23}, {25, 5, 5}, {101, 10, 9}, {8, 9, 8},
        {8, 8, 7},     {3, 1, 1},    {1, 1, 1},    {0, 50, 1}, {-3, 50, 1}, {7, 0, 1},
    };
    for (const auto& c : kCases) EXPECT_EQ(boxWindowExtent(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

// ---- Row kernels -----------------------------------------------------------------------------

std::vector<uint32_t> prefixSums(const std::vector<uint32_t>& v) {
    std::vector<uint32_t> I(v.size());
    uint32_t p = 0;
    for (size_t i = 0; i < v.size(); ++i) I[i] = p += v[i];
    return I;
}

TEST(BoxFilterKernels, WindowSumOfFiveValuesReflectsWithoutRepeatingTheEdge) {
    const uint32_t a = 3, b = 10, c = 50, d = 7, e = 200;
    const std::vector<uint32_t> I = prefixSums({a, b, c, d, e});
    const uint32_t expected[5] = {a + 2 * b, a + b + c, b + c + d, c + d + e, 2 * d + e};
    uint32_t out[5] = {};
    windowSumRow(I.data(), 5, 1, out);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out[x], expected[x]) << "x " << x;
    windowSumRowScalar(I.data(), 5, 1, out);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out[x], expected[x]) << "scalar x " << x;
}

TEST(BoxFilterKernels, WindowSumOfAccumulatedRowsIsTheSumOfTheirWindowSums) {
    // The first half passes running sums over several rows: each earlier row adds its own
    // prefix sums, and the window sums of the total are the totals of the window sums.
    const std::vector<uint32_t> v = {3, 10, 50, 7, 200}, w = {90, 1, 4, 255, 8};
    std::vector<uint32_t> I = prefixSums(v);
    const std::vector<uint32_t> J = prefixSums(w);
    for (size_t i = 0; i < I.size(); ++i) I[i] += J[i];
    uint32_t sumV[5], sumW[5], sumBoth[5];
    windowSumRow(prefixSums(v).data(), 5, 1, sumV);
    windowSumRow(J.data(), 5, 1, sumW);
    windowSumRow(I.data(), 5, 1, sumBoth);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(sumBoth[x], sumV[x] + sumW[x]) << "x " << x;
}

TEST(BoxFilterKernels, WindowSumMatchesMirroredSumsAtEveryWidthAndRadius) {
    for (int n : test::laneWidths()) {
        if (n == 0) continue;
        const std::vector<uint32_t> v = randomWords(n, 7u + n, 256);
        const std::vector<uint32_t> I = prefixSums(v);
        for (int r : {0, 1, 2, 3, 5, 8, n / 2, n}) {
            // Radii that would reflect past the far edge are bounded by (n - 1) / 2.
            const int radius = std::min(r, (n - 1) / 2);
            GuardedWords in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
            in.fill(I);
            windowSumRow(in.data(), n, r, out.data());
            std::vector<uint32_t> scalar(static_cast<size_t>(n));
            windowSumRowScalar(in.data(), n, r, scalar.data());
            for (int x = 0; x < n; ++x) {
                uint32_t expected = 0;
                for (int t = x - radius; t <= x + radius; ++t) expected += v[mirrorIndex(t, n)];
                ASSERT_EQ(out.data()[x], expected) << "n " << n << " r " << r << " x " << x;
                ASSERT_EQ(scalar[x], expected) << "scalar n " << n << " r " << r << " x " << x;
            }
        }
    }
}

// Window sums of a column range, from running sums that start anywhere left of the range's
// reach (a constant offset that must cancel), against the mirrored sums, vector body and
// scalar form alike.
TEST(BoxFilterKernels, WindowSumColumnsMatchTheWholeRowFromAnyStart) {
    for (int n : test::laneWidths()) {
        if (n < 2) continue;
        const std::vector<uint32_t> v = randomWords(n, 17u + n, 256);
        for (int r : {0, 1, 3, 8, n / 4}) {
            const int radius = std::min(r, (n - 1) / 2);
            const int ranges[][2] = {{0, n}, {0, n / 2}, {n / 3, n}, {n / 4, 3 * n / 4},
                                     {n - 1, n}, {radius + 1, n - radius}};
            for (const auto& range : ranges) {
                const int from = range[0], to = std::max(range[0], range[1]);
                // Running sums from the first column the range reaches, with any offset; from
                // column 0 and without one when the range starts within the radius (the
                // left-edge formula has two added terms and one subtracted).
                const bool leftEdge = from <= radius;
                const int start = leftEdge ? 0 : std::max(0, from - radius - 1);
                std::vector<uint32_t> I(static_cast<size_t>(n), 0xDEADBEEFu);
                uint32_t p = leftEdge ? 0u : 0x9E3779B9u;
                for (int x = start; x < n; ++x) I[size_t(x)] = p += v[size_t(x)];
                GuardedWords in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
                in.fill(I);
                std::vector<uint32_t> scalar(static_cast<size_t>(n));
                windowSumColumns(in.data(), n, r, from, to, out.data());
                windowSumColumnsScalar(in.data(), n, r, from, to, scalar.data());
                for (int x = from; x < to; ++x) {
                    uint32_t expected = 0;
                    for (int t = x - radius; t <= x + radius; ++t) expected += v[mirrorIndex(t, n)];
                    ASSERT_EQ(out.data()[x], expected)
                        << "n " << n << " r " << r << " from " << from << " x " << x;
                    ASSERT_EQ(scalar[size_t(x)], expected)
                        << "scalar n " << n << " r " << r << " from " << from << " x " << x;
                }
            }
        }
    }
}

TEST(BoxFilterKernels, AccumulatePrefixRowAddsRunningSumToPreviousRows) {
    // Random rows, and rows of 255 for the largest partial sums the vector body's 16-bit lanes
    // hold.
    for (const bool saturated : {false, true}) {
        for (int n : test::laneWidths()) {
            cv::Mat row = randomPlane(1, std::max(n, 1), CV_8UC1, 11u + n);
            if (saturated) row.setTo(255);
            PageEndBuffer pixels(static_cast<size_t>(n));
            if (n > 0) std::memcpy(pixels.data(), row.data, static_cast<size_t>(n));
            // Large previous sums check the wrap of the 32-bit accumulators.
            const std::vector<uint32_t> previous = randomWords(n, 5u + n);
            GuardedWords acc(static_cast<size_t>(n)), separate(static_cast<size_t>(n));
            acc.fill(previous);
            accumulatePrefixRow(pixels.data(), n, acc.data(), separate.data());
            accumulatePrefixRow(pixels.data(), n, acc.data(), acc.data());  // in place
            uint32_t p = 0;
            for (int x = 0; x < n; ++x) {
                p += pixels.data()[x];
                ASSERT_EQ(separate.data()[x], previous[x] + p) << "n " << n << " x " << x;
                ASSERT_EQ(acc.data()[x], previous[x] + p) << "in place n " << n << " x " << x;
            }
        }
    }
}

TEST(BoxFilterKernels, AddAndSubtractRowsWrap) {
    for (int n : test::laneWidths()) {
        const std::vector<uint32_t> a = randomWords(n, 1u + n), b = randomWords(n, 2u + n);
        GuardedWords ga(static_cast<size_t>(n)), gb(static_cast<size_t>(n)), sum(static_cast<size_t>(n)),
            diff(static_cast<size_t>(n));
        ga.fill(a);
        gb.fill(b);
        addRows(ga.data(), gb.data(), n, sum.data());
        subtractRows(ga.data(), gb.data(), n, diff.data());
        for (int x = 0; x < n; ++x) {
            ASSERT_EQ(sum.data()[x], static_cast<uint32_t>(a[x] + b[x])) << n << " " << x;
            ASSERT_EQ(diff.data()[x], static_cast<uint32_t>(a[x] - b[x])) << n << " " << x;
        }
    }
}

TEST(BoxFilterKernels, NormalizeRowRoundsTheShiftInTheBodyAndTruncatesInTheTail) {
    // Shift 3 and a factor of one half: V = 16m + 4 gives t = 2m + 1 with the rounding shift
    // (mean m + 1) and t = 2m with the truncating one (mean m).
    std::vector<uint32_t> V(20);
    for (int x = 0; x < 20; ++x) V[static_cast<size_t>(x)] = 16u * x + 4u;
    GuardedWords in(20);
    in.fill(V);
    PageEndBuffer out(20);
    normalizeRow(in.data(), 20, 16384, 3, out.data());
    for (int x = 0; x < 20; ++x) EXPECT_EQ(out.data()[x], x < 16 ? x + 1 : x) << "x " << x;
}

TEST(BoxFilterKernels, NormalizeRowSaturatesAndWrapsTheBodyProductTo16Bits) {
    struct Case {
        uint32_t value;
        int16_t scale;
        int shift;
        int body, tail;
    };
    const Case kCases[] = {
        {625u * 120u, 419, 3, 120, 120},    // k = 25 on a constant 120
        {10201u * 120u, 411, 7, 120, 120},  // k = 101 on a constant 120
        {10201u * 255u, 411, 7, 255, 255},
        {0u, 411, 7, 0, 0},
        {1000u, 16384, 0, 255, 255},        // the mean saturates at 255
        // Shifted sums at or above 32768 enter the body's multiply as negative 16-bit values.
        {40000u, 256, 0, 0, 255},
        {65536u + 100u, 16384, 0, 50, 255},
        // -32768 times -32768: the body's product saturates, as the clamp to 255 does.
        {32768u, -32768, 0, 255, 0},
    };
    for (const Case& c : kCases) {
        GuardedWords in(9);
        in.fill(std::vector<uint32_t>(9, c.value));
        PageEndBuffer out(9);
        normalizeRow(in.data(), 9, c.scale, c.shift, out.data());
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out.data()[x], c.body) << c.value << " x " << x;
        EXPECT_EQ(out.data()[8], c.tail) << c.value;
    }
}

TEST(BoxFilterKernels, NormalizeRowBodyMatchesItsScalarFormAtEveryWidth) {
    // Negative factors, down to -32768 against shifted sums that wrap to -32768, reach the
    // saturation of the body's multiply.
    const int kShifts[][2] = {{0, 3641}, {0, 271}, {3, 419}, {5, 403}, {7, 411}, {0, -32768},
                              {2, -1234}};
    for (int n : test::laneWidths()) {
        for (const auto& s : kShifts) {
            for (uint32_t bound : {255u * 10201u, 0u}) {  // window sums of 8-bit data, any word
                const std::vector<uint32_t> V = randomWords(n, 3u + n + s[0], bound);
                GuardedWords in(static_cast<size_t>(n));
                in.fill(V);
                PageEndBuffer out(static_cast<size_t>(n));
                std::vector<unsigned char> expected(static_cast<size_t>(n));
                const int body = n & ~7;
                normalizeRowRoundingScalar(V.data(), 0, body, int16_t(s[1]), s[0], expected.data());
                normalizeRowTruncatingScalar(V.data(), body, n, int16_t(s[1]), s[0], expected.data());
                normalizeRow(in.data(), n, int16_t(s[1]), s[0], out.data());
                for (int x = 0; x < n; ++x)
                    ASSERT_EQ(out.data()[x], expected[static_cast<size_t>(x)])
                        << "n " << n << " shift " << s[0] << " x " << x;
            }
        }
    }
}

// The fused vertical mean against the vertical sums normalised afterwards: every row of tall
// and short images (the top, interior and bottom formulas, radii past the bounded one), window
// sums of 8-bit data and arbitrary words, a one-pixel window, at widths around every lane
// boundary; the ring's last row and the output end at a guard page.
TEST(BoxFilterKernels, VerticalWindowMeanRowMatchesTheSumsNormalised) {
    constexpr unsigned kRingRows = 16;
    for (int n : test::laneWidths()) {
        for (int window : {1, 3, 101}) {
            const BoxNormalization norm = boxNormalization(window, window, true);
            for (uint32_t bound : {255u * 10201u, 0u}) {
                const std::vector<uint32_t> values =
                    randomWords(int(kRingRows) * n, 11u + n + window, bound);
                GuardedWords H(values.size());
                H.fill(values);
                for (const auto& [N, b] : {std::pair{1, 0}, {2, 1}, {9, 3}, {40, 12}, {40, 30}}) {
                    std::vector<uint32_t> S(static_cast<size_t>(n)), scratch(static_cast<size_t>(n));
                    std::vector<unsigned char> expected(static_cast<size_t>(n));
                    PageEndBuffer out(static_cast<size_t>(n));
                    for (int r = 0; r < N; ++r) {
                        verticalWindowSum(H.data(), size_t(n), kRingRows - 1, N, r, b, n, S.data());
                        normalizeWindowRow(S.data(), n, norm, expected.data());
                        verticalWindowMeanRow(H.data(), size_t(n), kRingRows - 1, N, r, b, n, norm,
                                              scratch.data(), out.data());
                        for (int x = 0; x < n; ++x)
                            ASSERT_EQ(out.data()[x], expected[static_cast<size_t>(x)])
                                << "n " << n << " window " << window << " N " << N << " b " << b
                                << " r " << r << " x " << x;
                    }
                }
            }
        }
    }
}

// Column sums moved down a row: random rows and rows of 0 against 255 (the widest change either
// way), with and without a leaving row, over sums that wrap, at widths around every lane
// boundary; the rows and sums end at a guard page.
TEST(BoxFilterKernels, SlideColumnSumsAddsTheEnteringRowAndSubtractsTheLeavingOne) {
    for (int n : test::laneWidths()) {
        for (int fill : {-1, 0, 255}) {
            cv::Mat add = randomPlane(1, std::max(n, 1), CV_8UC1, 21u + n);
            cv::Mat sub = randomPlane(1, std::max(n, 1), CV_8UC1, 22u + n);
            if (fill >= 0) add.setTo(fill), sub.setTo(255 - fill);
            PageEndBuffer addRow(static_cast<size_t>(n)), subRow(static_cast<size_t>(n));
            if (n > 0) {
                std::memcpy(addRow.data(), add.data, static_cast<size_t>(n));
                std::memcpy(subRow.data(), sub.data, static_cast<size_t>(n));
            }
            const std::vector<uint32_t> before = randomWords(n, 23u + n);
            for (const bool leaving : {true, false}) {
                GuardedWords sums(static_cast<size_t>(n));
                std::vector<uint32_t> scalar = before;
                sums.fill(before);
                const uint8_t* subtracted = leaving ? subRow.data() : nullptr;
                slideColumnSums(addRow.data(), subtracted, n, sums.data());
                slideColumnSumsScalar(addRow.data(), subtracted, n, scalar.data());
                for (int x = 0; x < n; ++x) {
                    const uint32_t expected = before[size_t(x)] + addRow.data()[x] -
                                              (leaving ? uint32_t(subRow.data()[x]) : 0u);
                    ASSERT_EQ(sums.data()[x], expected) << "n " << n << " fill " << fill << " x " << x;
                    ASSERT_EQ(scalar[size_t(x)], expected) << "scalar n " << n << " x " << x;
                }
            }
        }
    }
}

// Running sums of words, small and wrapping, at widths around every lane boundary, at a guard
// page.
TEST(BoxFilterKernels, PrefixSumRowRunsOverEveryValue) {
    for (int n : test::laneWidths()) {
        for (uint32_t bound : {255u * 10201u, 0u}) {
            const std::vector<uint32_t> v = randomWords(n, 31u + n, bound);
            GuardedWords in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
            in.fill(v);
            std::vector<uint32_t> scalar(static_cast<size_t>(n));
            prefixSumRow(in.data(), n, out.data());
            prefixSumRowScalar(in.data(), n, scalar.data());
            uint32_t p = 0;
            for (int x = 0; x < n; ++x) {
                p += v[size_t(x)];
                ASSERT_EQ(out.data()[x], p) << "n " << n << " x " << x;
                ASSERT_EQ(scalar[size_t(x)], p) << "scalar n " << n << " x " << x;
            }
        }
    }
}

// Spans of a row normalised on their own give the bytes of the whole row normalised at once,
// from sums and from differences of two rows (which may wrap), with each column's formula
// taken from its place in the whole row: spans starting off the vector groups, ending inside
// and past the body; a one-pixel window; the output ends at a guard page.
TEST(BoxFilterKernels, NormalizeWindowSpanMatchesTheWholeRow) {
    for (int n : test::laneWidths()) {
        if (n == 0) continue;
        for (int window : {1, 25, 101}) {
            const BoxNormalization norm = boxNormalization(window, window, true);
            const std::vector<uint32_t> lo = randomWords(n, 41u + n + window);
            const std::vector<uint32_t> sums = randomWords(n, 42u + n, 255u * 10201u);
            std::vector<uint32_t> hi(static_cast<size_t>(n));
            for (int x = 0; x < n; ++x) hi[size_t(x)] = lo[size_t(x)] + sums[size_t(x)];
            std::vector<unsigned char> whole(static_cast<size_t>(n));
            normalizeWindowRow(sums.data(), n, norm, whole.data());
            const int ranges[][2] = {{0, n}, {1, n}, {3, n - 1}, {n / 2, n}, {n - 1, n},
                                     {(n & ~7) - 3, n}, {5, (n & ~7) + 2}};
            for (const auto& range : ranges) {
                const int from = std::max(0, range[0]), to = std::min(n, range[1]);
                if (from >= to) continue;
                const size_t count = size_t(to - from);
                for (const bool difference : {false, true}) {
                    GuardedWords high(count), low(count);
                    high.fill(std::vector<uint32_t>((difference ? hi : sums).begin() + from,
                                                    (difference ? hi : sums).begin() + to));
                    low.fill(std::vector<uint32_t>(lo.begin() + from, lo.begin() + to));
                    PageEndBuffer out(count);
                    normalizeWindowSpan(high.data(), difference ? low.data() : nullptr, n, from,
                                        to, norm, out.data());
                    for (int x = from; x < to; ++x)
                        ASSERT_EQ(out.data()[x - from], whole[size_t(x)])
                            << "n " << n << " window " << window << " from " << from << " to "
                            << to << " difference " << difference << " x " << x;
                }
            }
        }
    }
}

// ---- Whole-image filter and the streamed form ------------------------------------------------

int maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    double m = 0;
    cv::minMaxLoc(cv::abs(cv::Mat_<int>(a) - cv::Mat_<int>(b)), nullptr, &m);
    return static_cast<int>(m);
}

cv::Mat boxFilterMat(const cv::Mat& src, int kw, int kh) {
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(77));
    boxFilterImage(src.data, src.cols, src.rows, static_cast<int>(src.step), kw, kh, dst.data,
                   static_cast<int>(dst.step));
    return dst;
}

// Runs the two streamed halves over srcA and srcB; results in dstA, dstB.
void streamedBoxMean(const cv::Mat& srcA, const cv::Mat& srcB, cv::Size window, cv::Mat& dstA,
                     cv::Mat& dstB) {
    cv::Mat colSumsA, colSumsB;
    RowPipeline pipeline;
    RowOpTwoImageBlurMxNU8S1 first(nullptr, srcA, srcB, window, colSumsA, colSumsB);
    RowOpTwoImageBlurMxNU8S2 second(&first, window, dstA, dstB);
    pipeline.append(first);
    pipeline.append(second);
    runPipeline(pipeline);
}

struct ImageCase {
    int cols, rows, kw, kh;
};

// Odd sizes, frames taller than the 64- and 256-row rings, and windows near the frame size.
const ImageCase kImageCases[] = {
    {37, 29, 3, 3},   {41, 301, 25, 25},  {203, 77, 11, 11}, {129, 281, 101, 101},
    {61, 47, 47, 47}, {61, 47, 45, 45},   {47, 61, 45, 45},  {9, 9, 9, 9},
    {53, 33, 31, 31}, {17, 200, 5, 51},   {200, 17, 51, 5},
    // Several column strips in the first half: two, three and four of them.
    {1003, 97, 25, 25}, {517, 301, 51, 51}, {160, 70, 25, 25}, {163, 71, 27, 11},
};

TEST(BoxFilterImage, MatchesPlainArithmeticAndExactMean) {
    for (const ImageCase& c : kImageCases) {
        const cv::Mat src = randomPlane(c.rows, c.cols, CV_8UC1, 100u + c.cols);
        const cv::Mat out = boxFilterMat(src, c.kw, c.kh);
        EXPECT_TRUE(sameBytes(out, referenceBoxMean(src, c.kw, c.kh, false)))
            << c.cols << "x" << c.rows << " window " << c.kw << "x" << c.kh;
        EXPECT_LE(maxAbsDiff(out, exactBoxMean(src, c.kw, c.kh)), 1)
            << c.cols << "x" << c.rows << " window " << c.kw << "x" << c.kh;
    }
}

TEST(BoxFilterImage, ConstantImageStaysConstantForOddWindows) {
    for (int k : {1, 3, 25, 101}) {
        const cv::Mat src(111, 133, CV_8UC1, cv::Scalar(120));
        EXPECT_EQ(cv::countNonZero(boxFilterMat(src, k, k) != 120), 0) << "k " << k;
    }
}

TEST(BoxFilterImage, OnePixelAndEmptyKernelsCopyTheImage) {
    const cv::Mat src = randomPlane(23, 31);
    EXPECT_TRUE(sameBytes(boxFilterMat(src, 1, 1), src));
    EXPECT_TRUE(sameBytes(boxFilterMat(src, 0, 0), src));
    EXPECT_TRUE(sameBytes(boxFilterMat(src, -5, 1), src));
}

TEST(BoxFilterImage, InPlaceEqualsSeparateOutput) {
    const cv::Mat src = randomPlane(71, 45, CV_8UC1, 9);
    cv::Mat inPlace = src.clone();
    boxFilterImage(inPlace.data, inPlace.cols, inPlace.rows, static_cast<int>(inPlace.step), 25, 25,
                   inPlace.data, static_cast<int>(inPlace.step));
    EXPECT_TRUE(sameBytes(inPlace, boxFilterMat(src, 25, 25)));
}

TEST(BoxFilterImage, WindowLargerThanTheImageShrinksToTheLargestFittingOddWindow) {
    struct Case {
        int cols, rows, kw, kh, fitW, fitH;
    };
    const Case kCases[] = {
        {20, 30, 101, 101, 19, 29}, {7, 200, 25, 25, 7, 25}, {200, 6, 25, 25, 25, 5},
        {1, 40, 5, 5, 1, 5},        {40, 1, 5, 5, 5, 1},     {2, 2, 3, 3, 1, 1},
        {1, 1, 101, 101, 1, 1},     {3, 2, 101, 101, 3, 1},
    };
    for (const Case& c : kCases) {
        // The rows end at a guard page: a read past the last source pixel faults.
        PageEndBuffer pixels(static_cast<size_t>(c.cols) * c.rows);
        const cv::Mat random = randomPlane(c.rows, c.cols, CV_8UC1, 31u + c.cols);
        cv::Mat src(c.rows, c.cols, CV_8UC1, pixels.data());
        random.copyTo(src);
        cv::Mat out(c.rows, c.cols, CV_8UC1);
        boxFilterImage(src.data, c.cols, c.rows, c.cols, c.kw, c.kh, out.data,
                       static_cast<int>(out.step));
        EXPECT_TRUE(sameBytes(out, referenceBoxMean(random, c.fitW, c.fitH, false)))
            << c.cols << "x" << c.rows << " window " << c.kw << "x" << c.kh;
        EXPECT_LE(maxAbsDiff(out, exactBoxMean(random, c.fitW, c.fitH)), 1);
    }
}

TEST(BoxFilterImage, EmptyImageWritesNothing) {
    unsigned char dst[4] = {9, 9, 9, 9};
    const unsigned char src[4] = {1, 2, 3, 4};
    boxFilterImage(src, 0, 2, 2, 3, 3, dst, 2);
    boxFilterImage(src, 2, 0, 2, 3, 3, dst, 2);
    for (unsigned char v : dst) EXPECT_EQ(v, 9);
}

TEST(BoxFilterStreamed, EqualsWholeImageFilterForOddSquareWindows) {
    for (const ImageCase& c : kImageCases) {
        const cv::Mat srcA = randomPlane(c.rows, c.cols, CV_8UC1, 200u + c.cols);
        const cv::Mat srcB = randomPlane(c.rows, c.cols, CV_8UC1, 300u + c.rows);
        cv::Mat dstA, dstB;
        streamedBoxMean(srcA, srcB, cv::Size(c.kw, c.kh), dstA, dstB);
        // The rules 2^i > area and 2^i >= area only differ at a power-of-two area.
        const cv::Mat expectedA = c.kw == c.kh ? boxFilterMat(srcA, c.kw, c.kh)
                                               : referenceBoxMean(srcA, c.kw, c.kh, true);
        EXPECT_TRUE(sameBytes(dstA, expectedA)) << c.cols << "x" << c.rows << " k " << c.kw;
        EXPECT_TRUE(sameBytes(dstB, referenceBoxMean(srcB, c.kw, c.kh, true)))
            << c.cols << "x" << c.rows << " k " << c.kw;
        EXPECT_LE(maxAbsDiff(dstA, exactBoxMean(srcA, c.kw, c.kh)), 1);
    }
}

TEST(BoxFilterStreamed, UsesTheStrictPowerRuleForAreaOfAPowerOfTwo) {
    const cv::Mat src = randomPlane(40, 50, CV_8UC1, 3);
    cv::Mat dstA, dstB;
    streamedBoxMean(src, src, cv::Size(8, 16), dstA, dstB);
    EXPECT_TRUE(sameBytes(dstA, referenceBoxMean(src, 8, 16, true)));
    EXPECT_TRUE(sameBytes(dstB, dstA));
}

TEST(BoxFilterStreamed, InPlaceLeavesNoStaleRows) {
    // Taller than the 64-row ring of k = 25 and the 256-row ring of k = 101, and than the
    // rings of k = 31 and 95, which have no row to spare (window + 33 rows).
    const ImageCase kCases[] = {{57, 301, 25, 25}, {33, 521, 101, 101}, {45, 99, 99, 99},
                                {61, 301, 31, 31}, {40, 450, 95, 95}};
    for (const ImageCase& c : kCases) {
        const cv::Mat originalA = randomPlane(c.rows, c.cols, CV_8UC1, 400u + c.rows);
        const cv::Mat originalB = randomPlane(c.rows, c.cols, CV_8UC1, 500u + c.rows);
        cv::Mat a = originalA.clone(), b = originalB.clone();
        const uchar* bufferA = a.data;
        streamedBoxMean(a, b, cv::Size(c.kw, c.kh), a, b);
        EXPECT_EQ(a.data, bufferA);  // written back into the source buffer
        EXPECT_TRUE(sameBytes(a, boxFilterMat(originalA, c.kw, c.kh))) << c.rows << " k " << c.kw;
        EXPECT_TRUE(sameBytes(b, boxFilterMat(originalB, c.kw, c.kh))) << c.rows << " k " << c.kw;
    }
}

TEST(BoxFilterStreamed, OnePixelWindowCopiesTheSources) {
    const cv::Mat srcA = randomPlane(37, 41, CV_8UC1, 1), srcB = randomPlane(37, 41, CV_8UC1, 2);
    cv::Mat dstA, dstB;
    streamedBoxMean(srcA, srcB, cv::Size(1, 1), dstA, dstB);
    EXPECT_TRUE(sameBytes(dstA, srcA));
    EXPECT_TRUE(sameBytes(dstB, srcB));
}

TEST(BoxFilterStreamed, DegenerateFramesUseTheLargestFittingWindow) {
    struct Case {
        int cols, rows, k, fitW, fitH;
    };
    const Case kCases[] = {
        {300, 5, 15, 15, 5},  {5, 300, 15, 5, 15}, {120, 2, 7, 7, 1}, {1, 90, 5, 1, 5},
        {90, 1, 5, 5, 1},     {1, 1, 25, 1, 1},    {30, 30, 101, 29, 29},
    };
    for (const Case& c : kCases) {
        const cv::Mat srcA = randomPlane(c.rows, c.cols, CV_8UC1, 600u + c.cols);
        const cv::Mat srcB = randomPlane(c.rows, c.cols, CV_8UC1, 700u + c.rows);
        cv::Mat dstA, dstB;
        streamedBoxMean(srcA, srcB, cv::Size(c.k, c.k), dstA, dstB);
        EXPECT_TRUE(sameBytes(dstA, referenceBoxMean(srcA, c.fitW, c.fitH, true)))
            << c.cols << "x" << c.rows << " k " << c.k;
        EXPECT_TRUE(sameBytes(dstB, referenceBoxMean(srcB, c.fitW, c.fitH, true)))
            << c.cols << "x" << c.rows << " k " << c.k;
    }
}

// Copies the rows of two planes into the first half's sources, one row at a time and slowly,
// so that the first half's bands and the second half's look-ahead meet a producer that lags.
class SlowRowCopy : public RowOperationBase {
public:
    SlowRowCopy(const cv::Mat& fromA, const cv::Mat& fromB, cv::Mat& toA, cv::Mat& toB)
        : RowOperationBase(nullptr, unsigned(fromA.rows), 1, 0),
          fromA(fromA), fromB(fromB), toA(toA), toB(toB) {}
    void processRow(unsigned row) override {
        std::this_thread::sleep_for(std::chrono::microseconds(row % 3 == 0 ? 40 : 5));
        fromA.row(int(row)).copyTo(toA.row(int(row)));
        fromB.row(int(row)).copyTo(toB.row(int(row)));
    }
    const cv::Mat fromA, fromB;
    cv::Mat toA, toB;
};

// Behind a producer: a band of the first half must wait for all of its source rows, the second
// half for the bands its window reaches, at heights around the band (and 1 to 3 rows more).
// Rows not yet copied hold 255, which a band that started early would sum.
TEST(BoxFilterStreamed, BandsWaitForEveryRowOfTheirProducer) {
    const ImageCase kCases[] = {{203, 37, 11, 11}, {517, 61, 25, 25}, {41, 66, 5, 5},
                                {70, 143, 51, 51}, {9, 5, 3, 3},      {130, 7, 3, 5}};
    for (const ImageCase& c : kCases) {
        const cv::Mat originalA = randomPlane(c.rows, c.cols, CV_8UC1, 800u + c.rows);
        const cv::Mat originalB = randomPlane(c.rows, c.cols, CV_8UC1, 900u + c.cols);
        cv::Mat srcA(c.rows, c.cols, CV_8UC1, cv::Scalar(255)), srcB = srcA.clone();
        cv::Mat colSumsA, colSumsB, dstA, dstB;
        RowPipeline pipeline;
        SlowRowCopy copy(originalA, originalB, srcA, srcB);
        RowOpTwoImageBlurMxNU8S1 first(&copy, srcA, srcB, cv::Size(c.kw, c.kh), colSumsA,
                                       colSumsB);
        RowOpTwoImageBlurMxNU8S2 second(&first, cv::Size(c.kw, c.kh), dstA, dstB);
        pipeline.append(copy);
        pipeline.append(first);
        pipeline.append(second);
        runPipeline(pipeline);
        EXPECT_TRUE(sameBytes(dstA, referenceBoxMean(originalA, c.kw, c.kh, true)))
            << c.cols << "x" << c.rows << " k " << c.kw;
        EXPECT_TRUE(sameBytes(dstB, referenceBoxMean(originalB, c.kw, c.kh, true)))
            << c.cols << "x" << c.rows << " k " << c.kw;
    }
}

TEST(BoxFilterStreamed, ImagesWithoutColumnsRunToTheEnd) {
    const cv::Mat empty(5, 0, CV_8UC1);
    cv::Mat dstA, dstB;
    streamedBoxMean(empty, empty, cv::Size(3, 3), dstA, dstB);
    EXPECT_EQ(dstA.rows, 5);
    EXPECT_EQ(dstA.cols, 0);
    EXPECT_EQ(dstB.cols, 0);
}

// ---- The one-operation form ------------------------------------------------------------------

// Copies the mean rings of a RowOpTwoImageBoxMean into whole planes, as a consumer of one row
// per mean row with its look-ahead; rows with r % slowEvery == 0 take a while, so that the
// means run as far ahead as the consumer allows.
class RingReader : public RowOperationBase {
public:
    RingReader(RowOpTwoImageBoxMean& means, int slowEvery)
        : RowOperationBase(&means, unsigned(means.rows), kMaxRowsInFlight,
                           means.consumerLookahead()),
          ringA(means.dstA), ringB(means.dstB), slowEvery(slowEvery),
          outA(means.rows, means.srcA.cols, CV_8UC1, cv::Scalar(77)),
          outB(outA.size(), CV_8UC1, cv::Scalar(77)) {}
    void processRow(unsigned row) override {
        if (slowEvery > 0 && row % unsigned(slowEvery) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(30));
        const int r = int(row);
        ringA.row(r % ringA.rows).copyTo(outA.row(r));
        ringB.row(r % ringB.rows).copyTo(outB.row(r));
    }
    cv::Mat ringA, ringB;
    const int slowEvery;
    cv::Mat outA, outB;
};

// Runs the one-operation box mean over srcA and srcB behind `producer` (if any) and a reader
// of its rings; the whole planes of means in dstA, dstB. `ringRows` receives the rows of its
// rings.
void oneOpBoxMean(const cv::Mat& srcA, const cv::Mat& srcB, cv::Size window, cv::Mat& dstA,
                  cv::Mat& dstB, RowOperationBase* producer = nullptr, int slowEvery = 0,
                  int* ringRows = nullptr, int rows = -1) {
    cv::Mat ringA, ringB;
    RowPipeline pipeline;
    if (producer != nullptr) pipeline.append(*producer);
    RowOpTwoImageBoxMean means(producer, srcA, srcB, rows < 0 ? srcA.rows : rows, window, ringA,
                               ringB);
    RingReader reader(means, slowEvery);
    pipeline.append(means);
    pipeline.append(reader);
    runPipeline(pipeline);
    dstA = reader.outA;
    dstB = reader.outB;
    if (ringRows != nullptr) *ringRows = ringA.rows;
}

// The one-operation form gives the bytes of the plain computation (and so of the two halves)
// for the streamed cases, the degenerate frames and a one-pixel window.
TEST(BoxMeanOneOperation, EqualsThePlainArithmetic) {
    std::vector<ImageCase> cases(std::begin(kImageCases), std::end(kImageCases));
    for (const ImageCase c : {ImageCase{300, 5, 15, 15}, {5, 300, 15, 15}, {120, 2, 7, 7},
                              {1, 90, 5, 5}, {90, 1, 5, 5}, {1, 1, 25, 25}, {30, 30, 101, 101},
                              {37, 41, 1, 1}, {50, 40, 8, 16}})
        cases.push_back(c);
    for (const ImageCase& c : cases) {
        const cv::Mat srcA = randomPlane(c.rows, c.cols, CV_8UC1, 210u + c.cols);
        const cv::Mat srcB = randomPlane(c.rows, c.cols, CV_8UC1, 310u + c.rows);
        const int kw = boxWindowExtent(c.kw, c.cols), kh = boxWindowExtent(c.kh, c.rows);
        cv::Mat dstA, dstB, halvesA, halvesB;
        oneOpBoxMean(srcA, srcB, cv::Size(c.kw, c.kh), dstA, dstB);
        streamedBoxMean(srcA, srcB, cv::Size(c.kw, c.kh), halvesA, halvesB);
        EXPECT_TRUE(sameBytes(dstA, referenceBoxMean(srcA, kw, kh, true)))
            << c.cols << "x" << c.rows << " k " << c.kw << "x" << c.kh;
        EXPECT_TRUE(sameBytes(dstB, referenceBoxMean(srcB, kw, kh, true)))
            << c.cols << "x" << c.rows << " k " << c.kw << "x" << c.kh;
        EXPECT_TRUE(sameBytes(dstA, halvesA)) << c.cols << "x" << c.rows;
        EXPECT_TRUE(sameBytes(dstB, halvesB)) << c.cols << "x" << c.rows;
    }
}

// Tall frames keep their means in rings shorter than the frame; a reader that lags lets the
// means run as far ahead as it allows, and a producer that lags makes each band wait for the
// rows its windows reach (rows not yet copied hold 255). Either way no ring row is read
// before it is written or after it is overwritten.
TEST(BoxMeanOneOperation, RingsAndLookAheadsHoldBehindSlowNeighbours) {
    const ImageCase kCases[] = {{57, 301, 25, 25}, {33, 521, 101, 101}, {517, 261, 51, 51},
                                {203, 137, 11, 11}, {41, 66, 5, 5}, {130, 7, 3, 5},
                                {2000, 150, 101, 101}};
    for (const ImageCase& c : kCases) {
        const cv::Mat originalA = randomPlane(c.rows, c.cols, CV_8UC1, 810u + c.rows);
        const cv::Mat originalB = randomPlane(c.rows, c.cols, CV_8UC1, 910u + c.cols);
        const int kw = boxWindowExtent(c.kw, c.cols), kh = boxWindowExtent(c.kh, c.rows);
        const cv::Mat expectedA = referenceBoxMean(originalA, kw, kh, true);
        const cv::Mat expectedB = referenceBoxMean(originalB, kw, kh, true);
        for (const int slowEvery : {0, 1, 7}) {
            cv::Mat dstA, dstB;
            int ringRows = 0;
            oneOpBoxMean(originalA, originalB, cv::Size(c.kw, c.kh), dstA, dstB, nullptr,
                         slowEvery, &ringRows);
            if (c.rows > 200) {
                EXPECT_LT(ringRows, c.rows) << c.rows;
            }
            EXPECT_TRUE(sameBytes(dstA, expectedA)) << c.cols << "x" << c.rows << " slow " << slowEvery;
            EXPECT_TRUE(sameBytes(dstB, expectedB)) << c.cols << "x" << c.rows << " slow " << slowEvery;

            cv::Mat srcA(c.rows, c.cols, CV_8UC1, cv::Scalar(255)), srcB = srcA.clone();
            SlowRowCopy copy(originalA, originalB, srcA, srcB);
            oneOpBoxMean(srcA, srcB, cv::Size(c.kw, c.kh), dstA, dstB, &copy, slowEvery);
            EXPECT_TRUE(sameBytes(dstA, expectedA)) << c.cols << "x" << c.rows << " behind a producer";
            EXPECT_TRUE(sameBytes(dstB, expectedB)) << c.cols << "x" << c.rows << " behind a producer";
        }
    }
}

// Copies the rows of two planes into rings of rows (row y into row y mod their rows) as fast as
// the box mean behind it allows, or slowly.
class RingRowCopy : public RowOperationBase {
public:
    RingRowCopy(const cv::Mat& fromA, const cv::Mat& fromB, int ringRows, int slowEvery)
        : RowOperationBase(nullptr, unsigned(fromA.rows), kMaxRowsInFlight, 0),
          fromA(fromA), fromB(fromB), toA(ringRows, fromA.cols, CV_8UC1, cv::Scalar(255)),
          toB(toA.size(), CV_8UC1, cv::Scalar(255)), slowEvery(slowEvery) {}
    void processRow(unsigned row) override {
        if (slowEvery > 0 && row % unsigned(slowEvery) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(30));
        fromA.row(int(row)).copyTo(toA.row(int(row) % toA.rows));
        fromB.row(int(row)).copyTo(toB.row(int(row) % toB.rows));
    }
    const cv::Mat fromA, fromB;
    cv::Mat toA, toB;
    const int slowEvery;
};

// Sources in rings of sourceRingRows rows, shorter than tall frames: a producer that runs as
// far ahead as the box mean allows (its reader lagging) overwrites no row the windows still
// read, and one that lags is waited for.
TEST(BoxMeanOneOperation, SourceRingsHoldTheRowsTheWindowsRead) {
    const ImageCase kCases[] = {{57, 301, 25, 25}, {33, 521, 101, 101}, {517, 261, 51, 51},
                                {203, 137, 11, 11}, {41, 66, 5, 5}, {130, 7, 3, 5},
                                {2000, 400, 101, 101}, {61, 47, 45, 45}};
    for (const ImageCase& c : kCases) {
        const cv::Mat originalA = randomPlane(c.rows, c.cols, CV_8UC1, 820u + c.rows);
        const cv::Mat originalB = randomPlane(c.rows, c.cols, CV_8UC1, 920u + c.cols);
        const int kw = boxWindowExtent(c.kw, c.cols), kh = boxWindowExtent(c.kh, c.rows);
        const cv::Mat expectedA = referenceBoxMean(originalA, kw, kh, true);
        const cv::Mat expectedB = referenceBoxMean(originalB, kw, kh, true);
        const int ring = RowOpTwoImageBoxMean::sourceRingRows(c.rows, c.cols, cv::Size(c.kw, c.kh),
                                                              unsigned(c.rows));
        EXPECT_LE(ring, c.rows);
        if (c.rows >= 4 * c.kh) {
            EXPECT_LT(ring, c.rows) << c.cols << "x" << c.rows;
        }
        for (const auto& [producerSlow, readerSlow] : {std::pair{0, 1}, {0, 7}, {1, 0}, {0, 0}}) {
            RingRowCopy copy(originalA, originalB, ring, producerSlow);
            cv::Mat dstA, dstB;
            oneOpBoxMean(copy.toA, copy.toB, cv::Size(c.kw, c.kh), dstA, dstB, &copy, readerSlow,
                         nullptr, c.rows);
            EXPECT_TRUE(sameBytes(dstA, expectedA))
                << c.cols << "x" << c.rows << " ring " << ring << " slow " << producerSlow << readerSlow;
            EXPECT_TRUE(sameBytes(dstB, expectedB))
                << c.cols << "x" << c.rows << " ring " << ring << " slow " << producerSlow << readerSlow;
        }
    }
}

TEST(BoxMeanOneOperation, ImagesWithoutColumnsRunToTheEnd) {
    const cv::Mat empty(5, 0, CV_8UC1);
    cv::Mat ringA, ringB;
    RowPipeline pipeline;
    RowOpTwoImageBoxMean means(nullptr, empty, empty, 5, cv::Size(3, 3), ringA, ringB);
    pipeline.append(means);
    runPipeline(pipeline);
    EXPECT_EQ(means.rowsCompleted.load(), means.totalRows);
    EXPECT_EQ(ringA.cols, 0);
}

}  // namespace
}  // namespace duolux
