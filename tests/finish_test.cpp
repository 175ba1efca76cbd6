// Tile equalisation and Laplacian sharpening of the output luma: tables, kernels at their
// column boundaries, vectorised bodies against the scalar forms, and the streamed stage against
// a plain full-plane computation of the same arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "clahe_staged.h"
#include "engine/row_pipeline.h"
#include "finish/clahe_kernels.h"
#include "finish/clahe_ops.h"
#include "finish/finish_detail.h"
#include "finish/sharpen_kernels.h"
#include "finish/sharpen_ops.h"
#include "finish/streamed_finish.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;
using test::randomPlane;
using test::interpolateClaheRowStaged;
using test::laneWidths;
using test::sameBytes;

// ---------------------------------------------------------------------------------------------
// Full-plane reference of the same arithmetic, written from the formulas.

int reflect(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}

// Weight of the left (upper) table at position p of a tile of `tile` pixels.
int tileWeight(int p, int tile) {
    const float centre = float(tile - 1) * 0.5f;
    const float j = float(p % tile);
    const float share = (p % tile) < tile / 2 ? (centre - j) / float(tile)
                                                : 1.0f - (j - centre) / float(tile);
    return int(unsigned(share * 255.0f));
}

// Tables of all 36 tiles, counted over whole tiles at once.
std::vector<std::vector<int>> referenceTables(const cv::Mat& src) {
    const int tw = src.cols / 6, th = src.rows / 6;
    const unsigned area = unsigned(tw * th);
    const unsigned limit = unsigned(double(area) * 0.6 * (1.0 / 256.0));
    std::vector<std::vector<int>> tables(36, std::vector<int>(256));
    for (int ty = 0; ty < 6; ++ty)
        for (int tx = 0; tx < 6; ++tx) {
            std::vector<int64_t> hist(256, 0);
            for (int y = ty * th; y < (ty + 1) * th; ++y)
                for (int x = tx * tw; x < (tx + 1) * tw; ++x) ++hist[src.at<uint8_t>(y, x)];
            int64_t excess = 0;
            for (auto& h : hist)
                if (h > int64_t(limit)) {
                    excess += h - limit;
                    h = limit;
                }
            for (int v = 0; v < 256; ++v) hist[v] += excess / 256 + (v < excess % 256 ? 1 : 0);
            int64_t c = 0;
            for (int v = 0; v < 256; ++v) {
                c += hist[v];
                tables[ty * 6 + tx][v] = int(unsigned(float(c) * 255.0f / float(area)));
            }
        }
    return tables;
}

cv::Mat referenceEqualise(const cv::Mat& src) {
    const int tw = src.cols / 6, th = src.rows / 6;
    if (tw == 0 || th == 0) return src.clone();
    const auto tables = referenceTables(src);
    cv::Mat out(src.size(), CV_8UC1);
    for (int y = 0; y < src.rows; ++y) {
        const int t = y / th;
        const bool upperHalf = y % th < th / 2;
        const int upper = std::clamp(upperHalf ? t - 1 : t, 0, 5);
        const int lower = std::clamp(upperHalf ? t : t + 1, 0, 5);
        const int v = tileWeight(y < 6 * th ? y : y - 6 * th, th);
        for (int x = 0; x < src.cols; ++x) {
            int left, right;
            if (x < tw / 2) {
                left = right = 0;
            } else if (x < tw / 2 + 5 * tw) {
                right = (x - tw / 2) / tw + 1;
                left = right - 1;
            } else {
                left = right = 5;
            }
            const int w = tileWeight(x < 6 * tw ? x : x - 6 * tw, tw);
            const int s = src.at<uint8_t>(y, x);
            const int a = (tables[upper * 6 + left][s] * w + tables[upper * 6 + right][s] * (255 - w)) >> 8;
            const int b = (tables[lower * 6 + left][s] * w + tables[lower * 6 + right][s] * (255 - w)) >> 8;
            out.at<uint8_t>(y, x) = uint8_t((a * v + b * (255 - v)) >> 8);
        }
    }
    return out;
}

int blockEndOf(int n) {
    int c = 2;
    while (c + 4 < n - 2) c += 4;
    return c;
}

int32_t roundQ15(int64_t sum) { return std::clamp<int64_t>((sum + 16384) >> 15, -32768, 32767); }
int32_t floorQ15(int64_t sum) { return int32_t(sum >> 15); }

cv::Mat referenceSharpen(const cv::Mat& src, const std::vector<int>& k) {
    const int rows = src.rows, cols = src.cols;
    std::vector<int> lap(size_t(rows) * cols), g(lap.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            lap[size_t(y) * cols + x] = src.at<uint8_t>(reflect(y - 1, rows), x) +
                                        src.at<uint8_t>(reflect(y + 1, rows), x) +
                                        src.at<uint8_t>(y, reflect(x - 1, cols)) +
                                        src.at<uint8_t>(y, reflect(x + 1, cols)) -
                                        4 * src.at<uint8_t>(y, x);
    const int roundedEnd = cols >= 1 ? 4 * ((cols - 1) / 4) : 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int64_t sum = 0;
            for (int i = 0; i < 5; ++i) sum += int64_t(k[i]) * lap[size_t(reflect(y - 2 + i, rows)) * cols + x];
            g[size_t(y) * cols + x] = x < roundedEnd ? roundQ15(sum) : floorQ15(sum);
        }
    const int blockEnd = blockEndOf(cols);
    cv::Mat out(src.size(), CV_8UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int64_t sum = 0;
            for (int i = 0; i < 5; ++i) sum += int64_t(k[i]) * g[size_t(y) * cols + reflect(x - 2 + i, cols)];
            const int b = (x >= 2 && x < blockEnd) ? roundQ15(sum) : floorQ15(sum);
            out.at<uint8_t>(y, x) = uint8_t(std::clamp(src.at<uint8_t>(y, x) - b, 0, 255));
        }
    return out;
}

const std::vector<int> kTaps02 = {552, 3516, 6518, 3516, 552};
const std::vector<int> kTaps10 = {1234, 7862, 14575, 7862, 1234};

// Q15 taps of a strength: the 5-tap Gaussian of sigma 0.9 scaled by the square root of the
// strength (at most 1e6), rounded to nearest and saturated to 16 bits.
std::vector<int> referenceTaps(float strength) {
    const double scale = std::sqrt(std::min(double(strength), 1.0e6)) * 32767.0;
    double g[5], sum = 0.0;
    for (int i = 0; i < 5; ++i) sum += g[i] = std::exp(-double((i - 2) * (i - 2)) / (2.0 * 0.81));
    std::vector<int> taps(5);
    for (int i = 0; i < 5; ++i)
        taps[i] = int(std::clamp<double>(std::nearbyint(g[i] / sum * scale), -32768.0, 32767.0));
    return taps;
}

// Strengths above 0.001 sharpen; the others only equalise.
cv::Mat referenceFinish(const cv::Mat& src, float strength) {
    const cv::Mat eq = referenceEqualise(src);
    return strength > 0.001f ? referenceSharpen(eq, referenceTaps(strength)) : eq;
}

// A smooth textured plane: blurred noise, so the sharpening rarely saturates.
cv::Mat texturedPlane(int rows, int cols, uint64_t seed) {
    cv::Mat noise = randomPlane(rows, cols, CV_8UC1, seed);
    if (rows < 3 || cols < 3) return noise;
    cv::Mat out;
    cv::GaussianBlur(noise, out, cv::Size(0, 0), 1.2);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tables as data.

TEST(FinishTables, SharpenTapsForStrengths) {
    struct Case {
        float strength;
        std::vector<int> taps;
    };
    // The reference taps meet the two recorded sets, and the kernel meets the reference
    // between and beyond them.
    EXPECT_EQ(referenceTaps(0.2f), kTaps02);
    EXPECT_EQ(referenceTaps(1.0f), kTaps10);
    for (const Case& c : {Case{0.2f, kTaps02}, Case{1.0f, kTaps10}, Case{0.05f, referenceTaps(0.05f)},
                          Case{0.5f, referenceTaps(0.5f)}, Case{2.5f, referenceTaps(2.5f)}}) {
        cv::Mat k;
        fillSharpenKernel(c.strength, k);
        ASSERT_EQ(k.type(), CV_16SC1);
        ASSERT_EQ(k.rows, 1);
        ASSERT_EQ(k.cols, 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(k.at<int16_t>(0, i), c.taps[i]) << c.strength << " tap " << i;
    }
}

// Huge strengths saturate every tap; infinity too, the same way on every processor.
TEST(FinishTables, SharpenTapsSaturateForHugeStrengths) {
    for (float strength : {1.0e3f, 1.0e6f, 1.0e20f, std::numeric_limits<float>::infinity()}) {
        cv::Mat k;
        fillSharpenKernel(strength, k);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(k.at<int16_t>(0, i), 32767) << strength << " tap " << i;
    }
}

TEST(FinishTables, TileWeightsForTileOf16) {
    const int expected[16] = {119, 103, 87, 71, 55, 39, 23, 7, 247, 231, 215, 199, 183, 167, 151, 135};
    // Six tiles plus five positions past the counted area, which repeat the start.
    std::vector<unsigned char> w(6 * 16 + 5);
    makeTileWeights(6, 16, int(w.size()), w.data());
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], expected[(i % 96) % 16]) << "position " << i;
}

TEST(FinishTables, TileWeightsOf125RowsStartAt126) {
    std::vector<unsigned char> w(752);
    makeTileWeights(6, 125, 752, w.data());
    EXPECT_EQ(w[0], 126);
    EXPECT_EQ(w[125], 126);
    EXPECT_EQ(w[750], 126);
    EXPECT_EQ(w[751], w[1]);
}

TEST(FinishTables, TileRowEndsFor1000x752) {
    const cv::Mat src(752, 1000, CV_8UC1, cv::Scalar(0));
    RowOpCLAHEGenHistEqLUT op(src);
    EXPECT_EQ(op.tileWidth, 166);
    EXPECT_EQ(op.tileHeight, 125);
    const int expected[6] = {125, 250, 375, 500, 625, 875};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(op.tileRowEnds.at<int32_t>(0, k), expected[k]) << k;
}

// The scheduling values each of the four operations is built with for a 1000 x 752 frame: a
// look-ahead or in-flight count off by one only shows as an occasional race, so they are
// checked on the operations directly. How the stage wires them is checked by its output
// (FinishDetail.StreamedStageMatchesFullPlaneReference, which has this size too).
TEST(FinishTables, RowOperationsOf1000x752) {
    const cv::Mat src(752, 1000, CV_8UC1, cv::Scalar(0));
    cv::Mat dst, laplacian;
    RowOpCLAHEGenHistEqLUT histogram(src);
    RowOpCLAHELookUpAndInterpolate interpolate(&histogram, src, histogram.tileQuads, dst);
    RowOpLaplacian laplacianOp(&interpolate, dst, laplacian);
    RowOpGaussian5x5AndSubtract smooth(&laplacianOp, dst, laplacian);
    struct Schedule {
        const RowOperationBase* op;
        unsigned totalRows, maxRowsInFlight, lookaheadRows;
    };
    const Schedule kSchedules[] = {{&histogram, 752, 8, 0},
                                   {&interpolate, 752, 32, 196},
                                   {&laplacianOp, 752, 32, 1},
                                   {&smooth, 752, 32, 2}};
    for (const Schedule& s : kSchedules) {
        EXPECT_EQ(s.op->totalRows, s.totalRows) << &s - kSchedules;
        EXPECT_EQ(s.op->maxRowsInFlight, s.maxRowsInFlight) << &s - kSchedules;
        EXPECT_EQ(s.op->lookaheadRows, s.lookaheadRows) << &s - kSchedules;
    }
    EXPECT_EQ(histogram.clipFactor, 0.6);
    EXPECT_EQ(histogram.partialCount, int(kWorkerSlots));
    EXPECT_EQ(histogram.tileRowSlots, 2);
    EXPECT_EQ(histogram.tileHistograms.size(), cv::Size(256, 2 * 6 * int(kWorkerSlots) * 2));
    EXPECT_EQ(histogram.tileHistograms.type(), CV_32SC1);
    EXPECT_EQ(cv::countNonZero(histogram.tileHistograms), 0);
    EXPECT_EQ(histogram.tileLUTs.size(), cv::Size(256, 36));
    EXPECT_EQ(histogram.tileQuads.size(), cv::Size(256, 49));
    EXPECT_EQ(histogram.tileQuads.type(), CV_32SC1);
    EXPECT_EQ(dst.size(), src.size());
    EXPECT_EQ(interpolate.colWeights.size(), cv::Size(1000, 1));
    EXPECT_EQ(interpolate.rowWeights.size(), cv::Size(752, 1));
    EXPECT_EQ(laplacianOp.ringMask, 127u);
    EXPECT_EQ(smooth.ringMask, 127u);
    EXPECT_EQ(laplacian.type(), CV_16SC1);
    EXPECT_EQ(laplacian.size(), cv::Size(1000, 128));
    EXPECT_EQ(smooth.verticalScratch.size(), cv::Size(1000, int(kWorkerSlots)));
    EXPECT_EQ(smooth.verticalScratch.type(), CV_16SC1);
    EXPECT_EQ(smooth.kernelQ15.size(), cv::Size(5, 1));
    EXPECT_EQ(smooth.kernelQ15.type(), CV_16SC1);

    // The interpolation's look-ahead: from the top of a tile's lower half to 8 rows into the
    // tile row after the next (2 * 125 - 62 + 8 = 196 above); the whole frame when tiles have
    // fewer than 8 rows, whose tables all come at the end.
    struct Lookahead {
        int rows;
        unsigned lookahead;
    };
    for (const Lookahead l : {Lookahead{48, 20}, Lookahead{54, 22}, Lookahead{59, 22},
                              Lookahead{47, 47}, Lookahead{12, 12}}) {
        const cv::Mat frame(l.rows, 30, CV_8UC1, cv::Scalar(0));
        cv::Mat out;
        RowOpCLAHEGenHistEqLUT tables(frame);
        RowOpCLAHELookUpAndInterpolate interpolation(&tables, frame, tables.tileQuads, out);
        EXPECT_EQ(interpolation.lookaheadRows, l.lookahead) << l.rows << " rows";
    }
}

// ---------------------------------------------------------------------------------------------
// Histograms and tables.

TEST(FinishClahe, ClipSpreadsFlatTileExcess) {
    // A flat tile of 1000 x 752: area 20750, limit 48, excess 20702 = 80 * 256 + 222.
    std::vector<int32_t> hist(256, 0);
    hist[100] = 20750;
    clipHistogram(hist.data(), 48);
    for (int v = 0; v < 256; ++v) {
        const int expected = (v == 100 ? 48 : 0) + 80 + (v < 222 ? 1 : 0);
        EXPECT_EQ(hist[v], expected) << "bin " << v;
    }
}

TEST(FinishClahe, ClipPreservesTotal) {
    cv::RNG rng(7);
    for (unsigned limit : {0u, 1u, 5u, 48u, 300u}) {
        std::vector<int32_t> hist(256);
        int64_t total = 0;
        for (auto& h : hist) total += h = rng.uniform(0, 400);
        std::vector<int32_t> clipped = hist;
        clipHistogram(clipped.data(), limit);
        int64_t after = 0;
        int64_t excess = 0;
        for (int v = 0; v < 256; ++v) {
            after += clipped[v];
            excess += std::max<int64_t>(int64_t(hist[v]) - int64_t(limit), 0);
        }
        EXPECT_EQ(after, total) << limit;
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(clipped[v], std::min<int64_t>(hist[v], limit) + excess / 256 + (v < excess % 256 ? 1 : 0))
                << "limit " << limit << " bin " << v;
    }
}

// Each tile's pixels of a row go alternately to the two histograms of the tile's pair: from
// column 0 of the tile, whatever the tile width (around the blocks of eight pixels the counting
// takes at once), and not past the last whole tile.
TEST(FinishClahe, RowCountsAlternateBetweenTwoHistograms) {
    for (int tw : {1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 166}) {
        SCOPED_TRACE(testing::Message() << "tile width " << tw);
        const int n = 6 * tw + 5;
        PageEndBuffer row(n);
        cv::RNG rng(50 + tw);
        for (int i = 0; i < n; ++i) row.data()[i] = uint8_t(rng.uniform(0, 256));
        const size_t stride = 3 * 256;  // a spare histogram between the tiles' pairs
        std::vector<int32_t> hist(6 * stride, 0);
        accumulateTileHistograms(row.data(), tw, 6, stride, hist.data());
        accumulateTileHistograms(row.data(), tw, 6, stride, hist.data());
        std::vector<int32_t> expected(6 * stride, 0);
        for (int tx = 0; tx < 6; ++tx)
            for (int x = 0; x < tw; ++x) expected[tx * stride + (x % 2) * 256 + row.data()[tx * tw + x]] += 2;
        EXPECT_EQ(hist, expected);
    }
}

TEST(FinishClahe, FlatTileTables) {
    // Tile row 0 of a flat 1000 x 752 frame, counted as partial histograms of its 125 rows.
    struct Case {
        int value, table;
    };
    for (const Case c : {Case{0, 1}, Case{50, 51}, Case{100, 101}, Case{200, 200}, Case{255, 255}}) {
        const size_t stride = 8 * 2 * 256;
        std::vector<int32_t> hist(6 * stride, 0);
        std::vector<unsigned char> row(1000, uint8_t(c.value));
        for (unsigned r = 0; r < 125; ++r)
            accumulateTileHistograms(row.data(), 166, 6, stride, hist.data() + (r % 8) * 2 * 256);
        std::vector<unsigned char> luts(6 * 256, 0);
        buildTileRowLUTs(hist.data(), stride, 16, 166 * 125, 6, 0.6, luts.data());
        for (int tx = 0; tx < 6; ++tx) EXPECT_EQ(luts[tx * 256 + c.value], c.table) << c.value << " tile " << tx;
    }
}

// Tables of each tile row appear exactly when the row 8 rows into the next tile row has been
// processed, and the rest at the end; on frames with tiles of 8 rows or fewer as well. The
// interpolation's packed spans appear with them.
TEST(FinishClahe, TileRowTablesFinishEightRowsIntoNextTileRow) {
    struct Case {
        int rows, cols;
        int finishedAt[6];  // row after which tile row ty is complete; -1 at the end
        int slots;          // tile rows counted at once, each tile row in slot ty mod slots
    };
    const Case kCases[] = {
        {752, 1000, {133, 258, 383, 508, 633, -1}, 2},
        {97, 40, {24, 40, 56, 72, 88, -1}, 2},  // tiles of 16 rows
        {61, 37, {18, 28, 38, 48, 58, -1}, 3},  // tiles of 10 rows
        {48, 60, {16, 24, 32, 40, -1, -1}, 3},  // tiles of 8 rows
        {20, 30, {11, 14, 17, -1, -1, -1}, 6},  // tiles of 3 rows
        {11, 6, {9, 10, -1, -1, -1, -1}, 6},    // tiles of 1 row, rows past 7 tiles
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows);
        const cv::Mat src = randomPlane(c.rows, c.cols, CV_8UC1, 11);
        const auto expected = referenceTables(src);
        RowOpCLAHEGenHistEqLUT op(src);
        EXPECT_EQ(op.tileRowSlots, c.slots);
        auto tileRowMatches = [&](int ty) {
            for (int tx = 0; tx < 6; ++tx)
                for (int v = 0; v < 256; ++v)
                    if (op.tileLUTs.at<uint8_t>(ty * 6 + tx, v) != expected[ty * 6 + tx][v]) return false;
            return true;
        };
        auto tileRowEmpty = [&](int ty) {
            return cv::countNonZero(op.tileLUTs.rowRange(ty * 6, ty * 6 + 6)) == 0;
        };
        // Span k of the interpolation (tile rows k - 1 and k, clamped) is packed with tile row k
        // when tiles have 8 rows or more, otherwise at the end; span 6 always at the end.
        std::vector<uint8_t> expectedLUTs(36 * 256);
        for (int t = 0; t < 36; ++t)
            for (int v = 0; v < 256; ++v) expectedLUTs[size_t(t) * 256 + v] = uint8_t(expected[t][v]);
        std::vector<uint32_t> expectedQuads(7 * 7 * 256);
        for (int k = 0; k < 7; ++k)
            packClaheQuads(&expectedLUTs[size_t(std::max(k - 1, 0)) * 6 * 256],
                           &expectedLUTs[size_t(std::min(k, 5)) * 6 * 256], 6, &expectedQuads[size_t(k) * 7 * 256]);
        op.tileQuads.setTo(cv::Scalar(0));
        auto spanIs = [&](int k, bool packed) {
            const uint32_t* quads = op.tileQuads.ptr<uint32_t>(k * 7);
            for (int i = 0; i < 7 * 256; ++i)
                if (quads[i] != (packed ? expectedQuads[size_t(k) * 7 * 256 + i] : 0u)) return false;
            return true;
        };
        const bool packedByRows = c.rows / 6 >= 8;
        for (int r = 0; r < c.rows; ++r) {
            op.processRow(unsigned(r));
            for (int ty = 0; ty < 6; ++ty) {
                const bool due = c.finishedAt[ty] >= 0 && r >= c.finishedAt[ty];
                if (due) {
                    EXPECT_TRUE(tileRowMatches(ty)) << "tile row " << ty << " after row " << r;
                } else {
                    EXPECT_TRUE(tileRowEmpty(ty)) << "tile row " << ty << " after row " << r;
                }
                EXPECT_TRUE(spanIs(ty, due && packedByRows)) << "span " << ty << " after row " << r;
            }
            EXPECT_TRUE(spanIs(6, false)) << "span 6 after row " << r;
        }
        op.onAllRowsDone();
        for (int ty = 0; ty < 6; ++ty) EXPECT_TRUE(tileRowMatches(ty)) << "tile row " << ty << " at the end";
        for (int k = 0; k < 7; ++k) EXPECT_TRUE(spanIs(k, true)) << "span " << k << " at the end";
    }
}

// ---------------------------------------------------------------------------------------------
// Sharpening kernels at their column boundaries.

TEST(FinishSharpen, VerticalPassRoundsOnlyBelowLastBlockOfFour) {
    struct Case {
        int n, roundedEnd;
    };
    const std::vector<int16_t> taps(kTaps10.begin(), kTaps10.end());
    for (const Case c : {Case{1, 0}, Case{4, 0}, Case{5, 4}, Case{8, 4}, Case{9, 8}, Case{17, 16}, Case{30, 28}}) {
        EXPECT_EQ(gaussianVerticalRoundedEnd(c.n), c.roundedEnd) << c.n;
        // Every row holds -3: the sum -3 * 32767 is -2.99991 in Q15, -3 rounded down, -3 to
        // nearest; +3 gives 2 rounded down and 3 to nearest, so both modes are told apart.
        for (int value : {-3, 3}) {
            std::vector<int16_t> row(size_t(c.n), int16_t(value));
            const int16_t* rows[5] = {row.data(), row.data(), row.data(), row.data(), row.data()};
            std::vector<int16_t> out(static_cast<size_t>(c.n));
            gaussianVerticalRow(rows, taps.data(), c.n, out.data());
            const int64_t sum = int64_t(value) * 32767;
            for (int x = 0; x < c.n; ++x)
                EXPECT_EQ(out[x], x < c.roundedEnd ? roundQ15(sum) : floorQ15(sum)) << "n " << c.n << " x " << x;
        }
    }
}

TEST(FinishSharpen, HorizontalPassEdgesAndBlockBoundary) {
    struct Case {
        int n, blockEnd;
    };
    const int k0 = kTaps10[0], k1 = kTaps10[1], k2 = kTaps10[2], k3 = kTaps10[3], k4 = kTaps10[4];
    const std::vector<int16_t> taps(kTaps10.begin(), kTaps10.end());
    for (const Case c : {Case{8, 2}, Case{9, 6}, Case{12, 6}, Case{13, 10}, Case{20, 14}, Case{37, 34}}) {
        SCOPED_TRACE(testing::Message() << "n " << c.n);
        ASSERT_EQ(gaussianHorizontalBlockEnd(c.n), c.blockEnd);
        const int n = c.n;
        // A row on which rounding to nearest and down differ at every column checked below.
        auto sumAt = [&](const std::vector<int16_t>& g, int x) {
            int64_t s = 0;
            for (int i = 0; i < 5; ++i) s += int64_t(taps[i]) * g[reflect(x - 2 + i, n)];
            return s;
        };
        const std::vector<int> checked = {0, 1, 2, c.blockEnd - 1, c.blockEnd, n - 2, n - 1};
        std::vector<int16_t> g(static_cast<size_t>(n));
        cv::RNG rng(3);
        for (bool found = false; !found;) {
            for (auto& v : g) v = int16_t(rng.uniform(-1000, 1001));
            found = true;
            for (int x : checked)
                if (roundQ15(sumAt(g, x)) == floorQ15(sumAt(g, x))) found = false;
        }
        std::vector<int16_t> b(static_cast<size_t>(n));
        gaussianHorizontalRowScalar(g.data(), taps.data(), 0, n, n, b.data());
        // The edge columns, written out.
        EXPECT_EQ(b[0], (k2 * g[0] + (k1 + k3) * g[1] + (k0 + k4) * g[2]) >> 15);
        EXPECT_EQ(b[1], (k1 * g[0] + (k0 + k2) * g[1] + k3 * g[2] + k4 * g[3]) >> 15);
        EXPECT_EQ(b[n - 2], (k0 * g[n - 4] + k1 * g[n - 3] + (k2 + k4) * g[n - 2] + k3 * g[n - 1]) >> 15);
        EXPECT_EQ(b[n - 1], ((k0 + k4) * g[n - 3] + (k1 + k3) * g[n - 2] + k2 * g[n - 1]) >> 15);
        // Every column in its mode; the blocks round, the columns after them round down.
        for (int x = 0; x < n; ++x) {
            const bool rounded = x >= 2 && x < c.blockEnd;
            EXPECT_EQ(b[x], rounded ? roundQ15(sumAt(g, x)) : floorQ15(sumAt(g, x))) << "x " << x;
        }
    }
}

TEST(FinishSharpen, SingleBrightPixel) {
    const int rows = 15, cols = 17, py = 7, px = 8;
    cv::Mat plane(rows, cols, CV_8UC1, cv::Scalar(100));
    plane.at<uint8_t>(py, px) = 150;
    // Laplacian: 4 (b - v) at the pixel, v - b at its four neighbours, 0 elsewhere.
    std::vector<int16_t> lap(cols);
    for (int y = 0; y < rows; ++y) {
        laplacian3x3Row(plane.ptr(reflect(y - 1, rows)), plane.ptr(y), plane.ptr(reflect(y + 1, rows)), cols,
                     lap.data());
        for (int x = 0; x < cols; ++x) {
            int expected = 0;
            if (y == py && x == px) expected = -200;
            if ((y == py && std::abs(x - px) == 1) || (x == px && std::abs(y - py) == 1)) expected = 50;
            EXPECT_EQ(lap[x], expected) << "(" << x << ", " << y << ")";
        }
    }
    cv::Mat sharpened = plane.clone();
    sharpenLuma(sharpened, 1.0f);
    EXPECT_TRUE(sameBytes(sharpened, referenceSharpen(plane, kTaps10)));
    EXPECT_GT(sharpened.at<uint8_t>(py, px), 150);
    // Beyond the reach of the two filters (1 + 2 pixels) the background is untouched.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            if (std::abs(y - py) > 3 || std::abs(x - px) > 3) {
                EXPECT_EQ(sharpened.at<uint8_t>(y, x), 100) << "(" << x << ", " << y << ")";
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Vectorised bodies against the scalar forms, on rows that end at an inaccessible page.

template <typename T>
T* pageEnd(PageEndBuffer& b) {
    return reinterpret_cast<T*>(b.data());
}

void fillRandom(uint8_t* p, size_t bytes, uint64_t seed) {
    cv::RNG rng(seed);
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(rng.uniform(0, 256));
}

void fillRandom16(int16_t* p, int n, int lo, int hi, uint64_t seed) {
    cv::RNG rng(seed);
    for (int i = 0; i < n; ++i) p[i] = int16_t(rng.uniform(lo, hi + 1));
}

// Entry s of span j holds the values of tile columns max(j - 1, 0) and min(j, 5) of the upper
// and the lower tile row, one byte each.
TEST(FinishClahe, PackedQuadsHoldTheFourTables) {
    const cv::Mat luts = randomPlane(12, 256, CV_8UC1, 78);
    std::vector<uint32_t> quads(7 * 256);
    packClaheQuads(luts.ptr(0), luts.ptr(6), 6, quads.data());
    for (int j = 0; j < 7; ++j) {
        const int left = std::max(j - 1, 0), right = std::min(j, 5);
        for (int s = 0; s < 256; ++s) {
            const uint32_t q = quads[size_t(j) * 256 + s];
            EXPECT_EQ(q & 0xFF, luts.at<uint8_t>(left, s)) << j << " " << s;
            EXPECT_EQ((q >> 8) & 0xFF, luts.at<uint8_t>(right, s)) << j << " " << s;
            EXPECT_EQ((q >> 16) & 0xFF, luts.at<uint8_t>(6 + left, s)) << j << " " << s;
            EXPECT_EQ(q >> 24, luts.at<uint8_t>(6 + right, s)) << j << " " << s;
        }
    }
}

// The interpolation, vector body and per-pixel form, against the step-by-step look-ups and
// blends, for tile widths from 1 on (spans shorter and longer than a vector, ending at every
// offset of the 16- and 4-pixel blocks), with and without columns past the last tile, out of
// place and in place; with the tile weights and with random ones.
TEST(FinishSimd, InterpolateClaheRowMatchesStagedForm) {
    const cv::Mat luts = randomPlane(36, 256, CV_8UC1, 77);
    std::vector<int> widths;
    for (int n = 6; n <= 200; n += (n < 70 ? 1 : 13)) widths.push_back(n);
    for (int n : {383, 384, 385, 389, 390, 391, 395, 575, 581, 767, 768, 1000}) widths.push_back(n);
    std::vector<uint32_t> quads(7 * 256);
    for (int n : widths) {
        const int tw = n / 6;
        SCOPED_TRACE(testing::Message() << "width " << n << " tile " << tw);
        PageEndBuffer src(n), weights(n), out(n), scalar(n), ref(n), inPlace(n);
        fillRandom(src.data(), n, 30 + n);
        std::vector<unsigned char> a(n), b(n);
        for (int ty : {0, 2, 5}) {
            if (ty == 5) {
                fillRandom(weights.data(), n, 40 + n);
            } else {
                makeTileWeights(6, tw, n, weights.data());
            }
            const unsigned char* upper = luts.ptr(ty * 6);
            const unsigned char* lower = luts.ptr(std::min(ty + 1, 5) * 6);
            packClaheQuads(upper, lower, 6, quads.data());
            for (int v : {0, 126, 255}) {
                interpolateClaheRowStaged(src.data(), upper, lower, weights.data(), uint8_t(v), tw, 6, n,
                                          a.data(), b.data(), ref.data());
                interpolateClaheRow(src.data(), quads.data(), weights.data(), uint8_t(v), tw, 6, n, out.data());
                EXPECT_EQ(std::memcmp(out.data(), ref.data(), size_t(n)), 0) << "tile row " << ty << " v " << v;
                interpolateClaheRowScalar(src.data(), quads.data(), weights.data(), uint8_t(v), tw, 6, n,
                                          scalar.data());
                EXPECT_EQ(std::memcmp(scalar.data(), ref.data(), size_t(n)), 0) << "scalar, tile row " << ty;
                std::memcpy(inPlace.data(), src.data(), size_t(n));
                interpolateClaheRow(inPlace.data(), quads.data(), weights.data(), uint8_t(v), tw, 6, n,
                                    inPlace.data());
                EXPECT_EQ(std::memcmp(inPlace.data(), ref.data(), size_t(n)), 0) << "in place";
            }
        }
    }
}

TEST(FinishSimd, LaplacianRowMatchesScalar) {
    for (int n : laneWidths()) {
        PageEndBuffer up(n), centre(n), down(n), out(2 * n), ref(2 * n);
        fillRandom(up.data(), n, 1 + n);
        fillRandom(centre.data(), n, 2 + n);
        fillRandom(down.data(), n, 3 + n);
        laplacian3x3Row(up.data(), centre.data(), down.data(), n, pageEnd<int16_t>(out));
        laplacian3x3RowScalar(up.data(), centre.data(), down.data(), 0, n, n, pageEnd<int16_t>(ref));
        EXPECT_EQ(std::memcmp(out.data(), ref.data(), 2 * size_t(n)), 0) << "width " << n;
    }
}

TEST(FinishSimd, GaussianVerticalPassMatchesScalar) {
    struct Range {
        int lo, hi;
        std::vector<int16_t> taps;
    };
    // Laplacian-sized values with the strongest taps, values that saturate the rounded columns
    // with taps that convertTo clamps to 32767, out to where the plain form's 32-bit sums hold
    // (5 * 32767 * 13107 < 2^31), and taps that are not symmetric, which the vector bodies must
    // not fold.
    const Range kRanges[] = {{-1020, 1020, {1234, 7862, 14575, 7862, 1234}},
                             {-13107, 13107, {32767, 32767, 32767, 32767, 32767}},
                             {13107, 13107, {32767, 32767, 32767, 32767, 32767}},
                             {-13107, -13107, {32767, 32767, 32767, 32767, 32767}},
                             {-1020, 1020, {1234, 7862, 14575, 7861, 1234}},
                             {-1020, 1020, {1235, 7862, 14575, 7862, 1234}}};
    for (const Range& range : kRanges)
        for (int n : laneWidths()) {
            SCOPED_TRACE(testing::Message() << "width " << n << " range " << range.hi);
            std::vector<std::unique_ptr<PageEndBuffer>> in;
            const int16_t* rows[5];
            for (int i = 0; i < 5; ++i) {
                in.push_back(std::make_unique<PageEndBuffer>(2 * n));
                fillRandom16(pageEnd<int16_t>(*in.back()), n, range.lo, range.hi, 10 * n + i);
                rows[i] = pageEnd<int16_t>(*in.back());
            }
            PageEndBuffer v(2 * n), vRef(2 * n);
            gaussianVerticalRow(rows, range.taps.data(), n, pageEnd<int16_t>(v));
            gaussianVerticalRowScalar(rows, range.taps.data(), 0, n, n, pageEnd<int16_t>(vRef));
            EXPECT_EQ(std::memcmp(v.data(), vRef.data(), 2 * size_t(n)), 0);
        }
}

// The horizontal pass and the subtraction in one pass against the two steps' plain forms, out
// of place and in place: Laplacian-sized inputs, and inputs whose smoothed detail spans the
// full 16-bit range, where the saturating vector difference must clamp like the exact one;
// symmetric taps and taps the vector body must not fold.
TEST(FinishSimd, HorizontalPassAndSubtractionMatchTheSteps) {
    struct Range {
        int lo, hi;
        std::vector<int16_t> taps;
    };
    const Range kRanges[] = {{-5100, 5100, {1234, 7862, 14575, 7862, 1234}},
                             {-13107, 13107, {32767, 32767, 32767, 32767, 32767}},
                             {13107, 13107, {32767, 32767, 32767, 32767, 32767}},
                             {-13107, -13107, {32767, 32767, 32767, 32767, 32767}},
                             {-1020, 1020, {1234, 7862, 14575, 7861, 1234}}};
    for (const Range& range : kRanges)
        for (int n : laneWidths()) {
            SCOPED_TRACE(testing::Message() << "width " << n << " range " << range.hi);
            PageEndBuffer g(2 * n), detail(2 * n), src(n), out(n), ref(n);
            fillRandom16(pageEnd<int16_t>(g), n, range.lo, range.hi, 11 * n + range.hi);
            fillRandom(src.data(), n, 5 + n);
            gaussianHorizontalRowScalar(pageEnd<int16_t>(g), range.taps.data(), 0, n, n, pageEnd<int16_t>(detail));
            subtractDetailRowScalar(src.data(), pageEnd<int16_t>(detail), 0, n, ref.data());
            gaussianHorizontalSubtractRow(pageEnd<int16_t>(g), range.taps.data(), src.data(), n, out.data());
            EXPECT_EQ(std::memcmp(out.data(), ref.data(), size_t(n)), 0);
            gaussianHorizontalSubtractRow(pageEnd<int16_t>(g), range.taps.data(), src.data(), n, src.data());
            EXPECT_EQ(std::memcmp(src.data(), ref.data(), size_t(n)), 0) << "in place";
        }
}

TEST(FinishSimd, BlendRowsMatchScalar) {
    for (int n : laneWidths()) {
        PageEndBuffer a(n), b(n), w(n), out(n), ref(n);
        fillRandom(a.data(), n, 7 + n);
        fillRandom(b.data(), n, 8 + n);
        fillRandom(w.data(), n, 9 + n);
        blendRows(a.data(), b.data(), w.data(), n, out.data());
        blendRowsScalar(a.data(), b.data(), w.data(), 0, n, ref.data());
        EXPECT_EQ(std::memcmp(out.data(), ref.data(), size_t(n)), 0) << "width " << n;
        for (int weight : {0, 1, 126, 255}) {
            blendRowsUniform(a.data(), b.data(), uint8_t(weight), n, out.data());
            blendRowsUniformScalar(a.data(), b.data(), uint8_t(weight), 0, n, ref.data());
            EXPECT_EQ(std::memcmp(out.data(), ref.data(), size_t(n)), 0) << "width " << n << " weight " << weight;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The whole stage.

TEST(FinishDetail, FlatFrameComesOutOneBlendStepDarker) {
    // Tables 1, 51, 101, 200, 255, then two blends whose weights add up to 255, each losing a
    // level: 0, 49, 99, 198, 253. The Laplacian of a flat frame is 0, so sharpening changes nothing.
    struct Case {
        int value, expected;
    };
    for (const Case c : {Case{0, 0}, Case{50, 49}, Case{100, 99}, Case{200, 198}, Case{255, 253}})
        for (float strength : {0.0f, 0.2f}) {
            const cv::Mat src(752, 1000, CV_8UC1, cv::Scalar(c.value));
            cv::Mat dst;
            finishDetail(src, dst, strength);
            double lo, hi;
            cv::minMaxLoc(dst, &lo, &hi);
            EXPECT_EQ(lo, c.expected) << c.value << " strength " << strength;
            EXPECT_EQ(hi, c.expected) << c.value << " strength " << strength;
        }
}

// Odd sizes, sizes with 1 ... 5 columns and rows outside the counted tiles, tiles just over 8
// rows, and frames far taller than the 128-row Laplacian ring.
TEST(FinishDetail, StreamedStageMatchesFullPlaneReference) {
    struct Case {
        int cols, rows;
        float strength;
    };
    const Case kCases[] = {{301, 203, 0.2f}, {299, 203, 1.0f}, {157, 97, 0.0f}, {67, 55, 0.2f},
                           {97, 301, 0.2f},  {403, 131, 1.0f}, {64, 64, 0.2f}, {38, 161, 0.2f},
                           {211, 150, 0.5f}, {90, 70, 2.5f}, {1000, 752, 0.2f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows << " strength " << c.strength);
        const cv::Mat src = texturedPlane(c.rows, c.cols, 100 + c.cols);
        cv::Mat dst;
        finishDetail(src, dst, c.strength);
        EXPECT_TRUE(sameBytes(dst, referenceFinish(src, c.strength)));
        // Repeated runs stream rows in other orders across the workers; the bytes never change.
        for (int run = 0; run < 3; ++run) {
            cv::Mat again;
            finishDetail(src, again, c.strength);
            EXPECT_TRUE(sameBytes(again, dst)) << "run " << run;
        }
    }
}

TEST(FinishDetail, StrengthsUpToThresholdOnlyEqualise) {
    const cv::Mat src = texturedPlane(120, 150, 5);
    const cv::Mat equalised = referenceEqualise(src);
    for (float strength : {0.0f, 0.001f, -1.0f}) {
        cv::Mat dst;
        finishDetail(src, dst, strength);
        EXPECT_TRUE(sameBytes(dst, equalised)) << strength;
    }
    cv::Mat sharpened;
    finishDetail(src, sharpened, 0.2f);
    EXPECT_FALSE(sameBytes(sharpened, equalised));
}

// In place on a view with a stride wider than its row: same bytes as out of place, nothing
// outside the view touched, no row read after it was sharpened.
TEST(FinishDetail, InPlaceEqualsOutOfPlace) {
    struct Case {
        int cols, rows;
        float strength;
    };
    for (const Case c : {Case{211, 347, 0.2f}, Case{123, 77, 1.0f}, Case{100, 60, 0.0f}, Case{5, 40, 0.2f}}) {
        SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows << " strength " << c.strength);
        cv::Mat whole = texturedPlane(c.rows + 6, c.cols + 10, 9);
        const cv::Mat original = whole.clone();
        const cv::Rect roi(3, 2, c.cols, c.rows);
        cv::Mat view = whole(roi);
        cv::Mat outOfPlace;
        finishDetail(view, outOfPlace, c.strength);
        EXPECT_TRUE(sameBytes(outOfPlace, referenceFinish(original(roi), c.strength)));

        const uchar* data = view.data;
        finishDetail(view, view, c.strength);
        EXPECT_EQ(view.data, data);
        EXPECT_TRUE(sameBytes(view, outOfPlace));
        cv::Mat outside = whole.clone();
        original(roi).copyTo(outside(roi));
        EXPECT_TRUE(sameBytes(outside, original));
    }
}

TEST(FinishDetail, KeepsMatchingDestinationBuffer) {
    const cv::Mat src = texturedPlane(90, 80, 4);
    cv::Mat store(100, 100, CV_8UC1, cv::Scalar(7));
    cv::Mat dst = store(cv::Rect(10, 5, 80, 90));
    const uchar* data = dst.data;
    finishDetail(src, dst, 0.2f);
    EXPECT_EQ(dst.data, data);
    EXPECT_TRUE(sameBytes(dst, referenceFinish(src, 0.2f)));
    EXPECT_EQ(store.at<uint8_t>(0, 0), 7);
}

// Frames under 54 rows have tiles of 8 rows or fewer; under 6 rows or columns, empty tiles.
// With tiles the result is the equalisation with every table complete; without, the frame is
// passed through (and sharpened), never divided by an empty tile.
TEST(FinishDetail, TinyFrames) {
    struct Case {
        int cols, rows;
    };
    const Case kCases[] = {{1, 1},  {2, 3},  {3, 2},   {5, 5},   {40, 5},  {5, 40},  {6, 6},
                           {13, 7}, {6, 11}, {30, 20}, {60, 48}, {61, 53}, {7, 200}, {200, 7}};
    for (const Case& c : kCases)
        for (float strength : {0.0f, 0.2f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows << " strength " << strength);
            const cv::Mat src = randomPlane(c.rows, c.cols, CV_8UC1, 21 + c.rows * c.cols);
            cv::Mat dst;
            finishDetail(src, dst, strength);
            EXPECT_TRUE(sameBytes(dst, referenceFinish(src, strength)));
            cv::Mat inPlace = src.clone();
            finishDetail(inPlace, inPlace, strength);
            EXPECT_TRUE(sameBytes(inPlace, dst));
        }
}

// The last tables are built by the histogram operation's end hook. On frames of a few rows the
// interpolation reaches the rows needing them at once; it must not start before they exist.
TEST(FinishDetail, InterpolationWaitsForLastTables) {
    for (const cv::Size size : {cv::Size(6, 6), cv::Size(6, 8), cv::Size(64, 12)}) {
        const cv::Mat src = randomPlane(size.height, size.width, CV_8UC1, 3);
        const cv::Mat expected = referenceEqualise(src);
        int wrong = 0;
        for (int run = 0; run < 50; ++run) {
            cv::Mat dst;
            finishDetail(src, dst, 0.0f);
            wrong += sameBytes(dst, expected) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << size;
    }
}

TEST(FinishDetail, EmptyFrameAndOtherTypes) {
    cv::Mat empty, dst;
    finishDetail(empty, dst, 0.2f);
    EXPECT_TRUE(dst.empty());

    const cv::Mat colour(64, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat untouched(8, 8, CV_8UC1, cv::Scalar(9));
    finishDetail(colour, untouched, 0.2f);
    EXPECT_EQ(untouched.size(), cv::Size(8, 8));
    EXPECT_EQ(cv::countNonZero(untouched != 9), 0);
}

// Writes two rows of `dst` per unit from `src`, as the fusion's last operation writes the
// fused luma, so that the tile counting can follow a producer with half its rows.
class RowOpCopyRowPairs : public RowOperationBase {
public:
    RowOpCopyRowPairs(const cv::Mat& src_, cv::Mat& dst_)
        : RowOperationBase(nullptr, static_cast<unsigned>((src_.rows + 1) / 2), kMaxRowsInFlight, 0),
          src(src_),
          dst(dst_) {}
    void processRow(unsigned row) override {
        for (int y = 2 * int(row); y < std::min(2 * int(row) + 2, src.rows); ++y)
            src.row(y).copyTo(dst.row(y));
    }
    cv::Mat src, dst;
};

// The finishing streamed behind another operation writing the plane, two rows a unit, in
// place as the pair call runs it, gives the bytes of finishDetail: odd sizes, tiles of one row,
// of 8 and of 9 rows, frames taller than the rings, both strengths. On one thread the scheduler
// takes every row of the chain's end as soon as the claim rules allow, so a look-ahead too
// short for the tables a row reads shows every time; the workers give other orders.
TEST(FinishDetail, StreamedBehindTheWriterGivesTheSameBytes) {
    struct Case {
        int cols, rows;
    };
    const Case kCases[] = {{203, 141}, {640, 401}, {6, 7},    {97, 12},   {60, 48},
                           {61, 54},   {33, 59},   {150, 1201}, {1000, 752}};
    for (const Case& c : kCases)
        for (float strength : {0.0f, 0.35f})
            for (bool here : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " strength " << strength
                                                << (here ? " on one thread" : " on the workers"));
                const cv::Mat source = texturedPlane(c.rows, c.cols, uint64_t(c.cols) * 7 + c.rows);
                cv::Mat expected;
                finishDetail(source, expected, strength);

                cv::Mat written(c.rows, c.cols, CV_8UC1, cv::Scalar(0));
                RowPipeline pipeline;
                RowOpCopyRowPairs writer(source, written);
                pipeline.append(writer);
                StreamedFinish finish;
                ASSERT_TRUE(finish.append(&writer, pipeline, written, written, strength));
                EXPECT_TRUE(finish.appended());
                if (here)
                    runPipelineHere(pipeline);
                else
                    runPipeline(pipeline);
                EXPECT_TRUE(sameBytes(written, expected));
            }
    // Without tiles nothing is added and the plane is the caller's to finish.
    for (const cv::Mat& plane : {cv::Mat(5, 40, CV_8UC1), cv::Mat(40, 5, CV_8UC1), cv::Mat(40, 40, CV_8UC2)}) {
        RowPipeline pipeline;
        StreamedFinish finish;
        cv::Mat dst = plane;
        EXPECT_FALSE(finish.append(nullptr, pipeline, plane, dst, 0.2f)) << plane.size;
        EXPECT_FALSE(finish.appended());
        EXPECT_TRUE(pipeline.ops.empty());
    }
}

}  // namespace
}  // namespace duolux
