// FAST-9 corners, the row prefilter, the strongest-corner search and the per-cell keypoint
// operation, against plain computations from the arc definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/row_pipeline.h"
#include "registration/fast9.h"
#include "registration/keypoint_matcher.h"
#include "registration/registration_pyramid.h"
#include "registration/row_keypoints.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;
using test::randomPlane;

// Offsets of the 16 circle pixels at radius 3, starting straight below the centre. The two tables
// are read in parallel and neighbouring entries are neighbours on the circle, so an arc is a run
// of consecutive indices taken modulo 16. Reordering one table breaks every reference computation
// below.
const int kDx[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
const int kDy[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};

// The caller keeps (x, y) at least 3 pixels from each edge of the plane and k within 0 ... 15.
int circlePixel(const cv::Mat& m, int x, int y, int k) { return m.at<uint8_t>(y + kDy[k], x + kDx[k]); }

// The segment test from its definition: some arc entirely beyond the band.
bool refCorner(const cv::Mat& m, int x, int y, int t) {
    const int c = m.at<uint8_t>(y, x);
    // Each of the 16 positions is tried as the start of an arc, and the index wraps: the arc from
    // 12 covers 12 ... 15 and then 0 ... 4.
    for (int s = 0; s < 16; ++s) {
        bool bright = true, dark = true;
        for (int k = 0; k < 9; ++k) {
            const int v = circlePixel(m, x, y, (s + k) % 16);
            // Both comparisons are strict and done in int. With centre 100 and t 30, a pixel of
            // 131 is bright and 130 is not; with t 200 the bound is 300, which no byte exceeds, so
            // nothing wraps around.
            bright = bright && v > c + t;
            dark = dark && v < c - t;
        }
        if (bright || dark) return true;
    }
    return false;
}

// The largest threshold at which the pixel is still a corner, found without trying thresholds. An
// arc is bright at t while its darkest pixel exceeds c + t, so the best arc gives a - c - 1; dark
// arcs mirror this with their brightest pixel. Nine pixels of 131 around a centre of 100 give 131
// - 100 - 1 = 30.
int refScore(const cv::Mat& m, int x, int y) {
    const int c = m.at<uint8_t>(y, x);
    // Both start values lie outside the byte range, so the first arc replaces them whatever it
    // holds.
    int a = -1, b = 256;
    for (int s = 0; s < 16; ++s) {
        int lo = 255, hi = 0;
        for (int k = 0; k < 9; ++k) {
            lo = std::min(lo, circlePixel(m, x, y, (s + k) % 16));
            hi = std::max(hi, circlePixel(m, x, y, (s + k) % 16));
        }
        a = std::max(a, lo);
        b = std::min(b, hi);
    }
    // The result is negative when no arc lies wholly on one side of the centre. A circle
    // alternating between 90 and 110 around 100 has a = 90 and b = 110, which gives -11.
    return std::max(a - c - 1, c - b - 1);
}

// Corners of the window (x0, y0, w, h) of `m` in raster order, border 3.
std::vector<cv::Point> refCorners(const cv::Mat& m, cv::Rect win, int t, int border = 3) {
    std::vector<cv::Point> out;
    // u and v count from the window's own corner, not the plane's. A border below 3 would let the
    // circle leave the window, and a window no larger than twice the border yields an empty list.
    for (int v = border; v < win.height - border; ++v)
        for (int u = border; u < win.width - border; ++u)
            if (refCorner(m, win.x + u, win.y + v, t)) out.emplace_back(u, v);
    return out;
}

// The strongest corner at t or above, first in raster order among equals.
bool refStrongest(const cv::Mat& m, cv::Rect win, int t, cv::Point* best, int* bestScore) {
    bool found = false;
    for (const cv::Point& p : refCorners(m, win, t)) {
        const int s = refScore(m, win.x + p.x, win.y + p.y);
        // Strictly greater keeps the earlier corner on a tie, since refCorners lists in raster
        // order. *bestScore is read only once something has been found, so callers may pass it
        // uninitialised; without a corner both outputs stay as they were.
        if (!found || s > *bestScore) *best = p, *bestScore = s, found = true;
    }
    return found;
}

const uint8_t* at(const cv::Mat& m, int x, int y) { return m.ptr(y) + x; }

TEST(Fast9, ArcOfNineBeyondTheThreshold) {
    struct Case {
        int arcValue, arcLength;
        int corner, score;
    };
    // The centre is 100 and the threshold 30, so the band is 70 ... 130. Values 131 and 69 are one
    // step outside it and score 30; 130 and 70 lie on its edge and score 29. Twelve pixels of 131
    // score no more than nine, because the score depends on the weakest pixel of the best arc.
    const Case cases[] = {{131, 9, 1, 30}, {130, 9, 0, 29}, {69, 9, 1, 30}, {70, 9, 0, 29},
                          {255, 8, 0, -1}, {0, 8, 0, -1},   {131, 12, 1, 30}};
    for (const Case& c : cases)
        for (int start = 0; start < 16; ++start) {
            // A 7 x 7 plane is the smallest that holds a whole circle, around its centre (3, 3).
            // Rotating the arc through all 16 starts also covers arcs that wrap past index 15.
            cv::Mat m(7, 7, CV_8UC1, cv::Scalar(100));
            for (int k = 0; k < c.arcLength; ++k)
                m.at<uint8_t>(3 + kDy[(start + k) % 16], 3 + kDx[(start + k) % 16]) = uint8_t(c.arcValue);
            SCOPED_TRACE(testing::Message() << c.arcValue << " x" << c.arcLength << " from p" << start);
            EXPECT_EQ(isFast9Corner(at(m, 3, 3), 30, int(m.step)), c.corner);
            if (c.arcLength == 8) {
                // Eight beyond the band never make a corner; the score reads the ninth, 100.
                EXPECT_EQ(fast9Score(at(m, 3, 3), int(m.step)), -1);
            } else {
                EXPECT_EQ(fast9Score(at(m, 3, 3), int(m.step)), c.score);
            }
        }
}

// Three things must agree on each random circle: the score with refScore, the corner test with
// refCorner, and the two references with each other. The seed is fixed, so a reported iteration
// number can be reproduced.
TEST(Fast9, SegmentTestAndScoreFollowTheArcs) {
    cv::RNG rng(77);
    cv::Mat m(7, 7, CV_8UC1);
    for (int i = 0; i < 20000; ++i) {
        const int c = rng.uniform(0, 256);
        // This sets the centre to c; the 16 circle pixels are overwritten below.
        m.setTo(c);
        // Circle pixels far above, far below, near the centre or anywhere, in runs.
        int mode = rng.uniform(0, 4);
        for (int k = 0; k < 16; ++k) {
            // The mode carries over from pixel to pixel and is redrawn about once in five. Drawing
            // it afresh for each pixel would make runs of nine on one side of the centre rare, and
            // the corner branch would hardly be exercised.
            if (rng.uniform(0, 5) == 0) mode = rng.uniform(0, 4);
            const int v = mode == 0 ? c + rng.uniform(20, 120) : mode == 1 ? c - rng.uniform(20, 120)
                        : mode == 2 ? c + rng.uniform(-5, 6) : rng.uniform(0, 256);
            // The sum can leave the byte range, as with 250 + 100, and is clamped to 255 or 0
            // instead of wrapping to the other side of the centre.
            m.at<uint8_t>(3 + kDy[k], 3 + kDx[k]) = cv::saturate_cast<uint8_t>(v);
        }
        const int score = fast9Score(at(m, 3, 3), int(m.step));
        ASSERT_EQ(score, refScore(m, 3, 3)) << i;
        // Besides the fixed thresholds, the score itself and the score plus one test the exact
        // step at which the pixel stops being a corner.
        for (int t : {0, 1, 10, 30, 31, 60, 100, 200, score, score + 1}) {
            // A pixel without a one-sided arc can have a negative score, which is not a usable
            // threshold.
            if (t < 0) continue;
            ASSERT_EQ(isFast9Corner(at(m, 3, 3), t, int(m.step)), refCorner(m, 3, 3, t) ? 1 : 0)
                << i << " t " << t;
            // Ties the two references together: a pixel is a corner at t exactly when its score is
            // at least t.
            ASSERT_EQ(refCorner(m, 3, 3, t), score >= t) << i << " t " << t;
        }
    }
}

// Rows -3 ... +3 of `blocks` * 16 pixels plus their circle margins, ending at a page.
TEST(Fast9, PrefilterVectorMatchesScalarAndKeepsEveryCorner) {
    // Zero blocks is a case too: neither form may then write anything.
    for (unsigned blocks = 0; blocks <= 6; ++blocks) {
        // Three margin pixels on each side let the first and last examined pixels have their whole
        // circle inside the row: 2 blocks give 32 + 6 = 38 columns.
        const int stride = int(blocks) * 16 + 6;
        PageEndBuffer buffer(size_t(stride) * 7);
        // The last two thresholds exceed any difference between two bytes, so the vector form must
        // not let them wrap in byte arithmetic and must still agree with the scalar one.
        for (int t : {0, 1, 30, 77, 200, 255, 256, 286}) {
            const cv::Mat noise = randomPlane(7, stride, CV_8UC1, uint64_t(blocks * 1000 + unsigned(t)));
            cv::Mat plane(7, stride, CV_8UC1, buffer.data());
            // The plane already has the size and type of the result, so both calls write into the
            // page-bounded buffer instead of allocating. Odd thresholds get blurred noise, even
            // ones raw noise.
            if (t % 2) cv::GaussianBlur(noise, plane, cv::Size(3, 3), 0.8); else noise.copyTo(plane);
            // Row 3, column 3 is the first pixel whose circle fits. Mask index x therefore stands
            // for plane column x + 3.
            const uint8_t* row = buffer.data() + 3 * stride + 3;
            // The extra last byte keeps its 0x5A fill unless one of the forms writes past its
            // range, and the comparison of the whole vectors then shows it.
            std::vector<uint8_t> vec(blocks * 16 + 1, 0x5A), ref(blocks * 16 + 1, 0x5A);
            fast9RowPrefilter(row, stride, t, vec.data(), blocks);
            fast9RowPrefilterScalar(row, stride, t, ref.data(), blocks * 16);
            SCOPED_TRACE(testing::Message() << "blocks " << blocks << " t " << t);
            ASSERT_EQ(vec, ref);
            for (unsigned x = 0; x < blocks * 16; ++x) {
                ASSERT_TRUE(ref[x] == 0 || ref[x] == 255);
                // The check runs one way only. A mask of 0 merely leaves the pixel a candidate,
                // while 255 on a true corner would lose that corner for good.
                if (t < 256 && refCorner(plane, int(x) + 3, 3, t)) {
                    ASSERT_EQ(ref[x], 0) << x;
                }
            }
        }
    }
}

// The planes the score kernels are checked on: noise, blurred noise (few corners, blocks the
// prefilter rejects whole) and flat grey with scattered dots (single candidates in a block).
cv::Mat scorePlane(int rows, int cols, int kind, uint64_t seed) {
    cv::Mat m = randomPlane(rows, cols, CV_8UC1, seed);
    if (kind == 1) cv::GaussianBlur(m, m, cv::Size(5, 5), 1.1);
    // Noise values above 240 become dots of 141 to 162 on a ground of 90. A dot with nothing else
    // on its circle scores its own value minus 91, so 50 to 71: a corner at threshold 31 but not
    // at 77. The x & 7 term varies the scores of neighbouring dots.
    if (kind == 2) {
        cv::Mat dots(rows, cols, CV_8UC1, cv::Scalar(90));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                if (m.at<uint8_t>(y, x) > 240) dots.at<uint8_t>(y, x) = uint8_t(m.at<uint8_t>(y, x) - 100 + (x & 7));
        m = dots;
    }
    return m;
}

// Columns 3 ... width + 2 of the middle row of a 7-row plane whose last pixel ends a page: the
// vector body against the per-pixel form at widths around every block boundary, and the
// per-pixel form against the arc definition.
TEST(Fast9, CornerScoresVectorMatchesScalarWithoutReadingOutside) {
    for (int width : test::laneWidths()) {
        // Three margin columns on each side of the examined range, so the circle of the last
        // examined pixel reaches the last column of the plane.
        const int stride = width + 6;
        PageEndBuffer buffer(size_t(stride) * 7);
        for (int kind = 0; kind < 3; ++kind) {
            const cv::Mat src = scorePlane(7, stride, kind, uint64_t(width * 3 + kind));
            std::memcpy(buffer.data(), src.data, src.total());
            const cv::Mat plane(7, stride, CV_8UC1, buffer.data());
            // Unlike the prefilter, this kernel gets the start of the row, and both the range 3
            // ... 3 + width and the output are indexed by plane column.
            const uint8_t* row = buffer.data() + 3 * stride;
            // No threshold here is 0, so a written 0 can be read as "no corner at t" without being
            // mistaken for a score that passed.
            for (int t : {1, 9, 30, 31, 77, 200, 254, 255}) {
                SCOPED_TRACE(testing::Message() << "width " << width << " kind " << kind << " t " << t);
                // The outputs cover the full row plus one byte and start as 0x5A, so writes into
                // the margins or just past the row are visible.
                std::vector<uint8_t> vec(size_t(stride) + 1, 0x5A), ref(size_t(stride) + 1, 0x5A);
                fast9CornerScores(row, stride, t, vec.data(), 3, 3 + width);
                fast9CornerScoresScalar(row, stride, t, ref.data(), 3, 3 + width);
                ASSERT_EQ(vec, ref);
                for (int x = 0; x < stride + 1; ++x) {
                    if (x < 3 || x >= 3 + width) {
                        ASSERT_EQ(ref[size_t(x)], 0x5A) << x;  // nothing outside the range
                        continue;
                    }
                    const int score = refScore(plane, x, 3);
                    // The kernel writes the score itself, not a flag, and 0 for pixels whose score
                    // is below t.
                    ASSERT_EQ(int(ref[size_t(x)]), score >= t ? score : 0) << x;
                }
            }
        }
    }
}

// Cells of a band against the strongest corner of each cell's window, in cells of every width
// from 1 to 40 (the last one narrower), on planes that end at a page.
TEST(Fast9, StrongestCellCornersMatchTheWindowSearch) {
    // Widths rise by one up to 20 and continue with 27 and 34.
    for (int cellWidth = 1; cellWidth <= 40; cellWidth += (cellWidth < 20 ? 1 : 7)) {
        for (int kind = 0; kind < 3; ++kind) {
            // Only kind 1 makes the last cell narrower, by 3 but never below 1. For width 10 this
            // gives 3 cells, a last width of 7, and 2 * 10 + 7 + 6 = 33 columns.
            const int cells = 1 + cellWidth % 4, lastWidth = std::max(1, cellWidth - 3 * (kind == 1));
            const int cols = (cells - 1) * cellWidth + lastWidth + 6, rows = 10 + cellWidth % 9;
            const cv::Mat src = scorePlane(rows, cols, kind, uint64_t(100 * cellWidth + kind));
            PageEndBuffer buffer(src.total());
            std::memcpy(buffer.data(), src.data, src.total());
            const cv::Mat plane(rows, cols, CV_8UC1, buffer.data());
            std::vector<int> bounds;
            // One bound more than there are cells: cell i examines the columns from bounds[i] up
            // to but excluding bounds[i + 1]. In the width 10, kind 1 example they are 3, 13, 23
            // and 30, leaving the margin columns 30 ... 32. The min shortens just the last cell.
            for (int i = 0; i <= cells; ++i) bounds.push_back(3 + std::min(i * cellWidth, (cells - 1) * cellWidth + lastWidth));
            std::vector<uint8_t> scratch(size_t(bounds.back()));
            // The entries start with a score of 7, so a cell without a corner passes only if its
            // score is actively reset to 0.
            std::vector<CellCorner> got(size_t(cells), CellCorner{7, {7, 7}});
            // Three rows above and three below serve the circles alone and are not examined.
            const int bandRows = rows - 6;
            strongestCellCorners(plane.ptr(3), int(plane.step), 30, bandRows, bounds.data(), cells,
                                 scratch.data(), got.data());
            for (int i = 0; i < cells; ++i) {
                SCOPED_TRACE(testing::Message() << "cell width " << cellWidth << " kind " << kind << " cell " << i);
                const int w = bounds[size_t(i) + 1] - bounds[size_t(i)];
                // The window is the cell plus 3 pixels on each side. Windows of adjacent cells
                // overlap by six columns, but the columns they examine do not.
                const cv::Rect win(bounds[size_t(i)] - 3, 0, w + 6, rows);
                CornerCandidate cand[64], best{-1, -1};
                uint32_t scores[64], score = 0;
                const int found = strongestWindowCorner(plane.ptr(0) + win.x, win.width, win.height, int(plane.step), 30,
                                                        cand, scores, 64, &best, &score);
                cv::Point want;
                int wantScore = 0;
                ASSERT_EQ(refStrongest(plane, win, 30, &want, &wantScore), found == 1);
                if (!found) {
                    EXPECT_EQ(got[size_t(i)].score, 0u);
                    continue;
                }
                EXPECT_EQ(int(got[size_t(i)].score), wantScore);
                EXPECT_EQ(score, got[size_t(i)].score);
                // Three coordinate systems meet here. The cell search counts rows from the band's
                // first row, which is plane row 3, but gives plane columns; the window search
                // counts both from the window, which starts at row 0 and column win.x.
                EXPECT_EQ(cv::Point(got[size_t(i)].at.x, got[size_t(i)].at.y + 3), cv::Point(win.x + best.x, best.y));
                EXPECT_EQ(cv::Point(best.x, best.y), want);
            }
        }
    }
}

// Equal strongest scores in one cell: the first in raster order wins, also when a weaker
// corner comes between them or the second lies on an earlier column of a later row.
TEST(Fast9, StrongestCellCornerTiesKeepTheFirstInRasterOrder) {
    struct Case {
        std::vector<cv::Point> strong;  // dots of 200 (score 149) among dots of 150 (99)
        cv::Point want;
        uint32_t score;
    };
    // The strong dots of the first case are listed right to left, yet the left one must win. In
    // the second, (28, 8) beats (3, 18) because the row decides before the column. With no strong
    // dot, the whole grid ties at 99 and its first dot wins.
    const Case cases[] = {{{{23, 13}, {8, 13}}, {8, 13}, 149},
                          {{{28, 8}, {3, 18}}, {28, 8}, 149},
                          {{{33, 23}}, {33, 23}, 149},
                          {{}, {3, 3}, 99}};
    for (const Case& c : cases) {
        cv::Mat m(30, 40, CV_8UC1, cv::Scalar(50));
        // Dots five apart stay off each other's circles, which reach only 3 pixels. Each circle is
        // plain 50, so a dot of 150 scores 150 - 50 - 1 = 99 and one of 200 scores 149.
        for (int y = 3; y < 27; y += 5)
            for (int x = 3; x < 37; x += 5) m.at<uint8_t>(y, x) = 150;
        for (const cv::Point& p : c.strong) m.at<uint8_t>(p) = 200;
        // A single cell spans columns 3 ... 36; together with the 24 rows passed below it covers
        // the whole grid of dots.
        const int bounds[] = {3, 37};
        uint8_t scratch[40];
        CellCorner got{0, {0, 0}};
        strongestCellCorners(m.ptr(3), int(m.step), 30, 24, bounds, 1, scratch, &got);
        EXPECT_EQ(cv::Point(got.at.x, got.at.y + 3), c.want);
        EXPECT_EQ(got.score, c.score);
    }
}

TEST(Fast9, DetectListsCornersInRasterOrderWithoutReadingOutside) {
    for (int width : test::laneWidths()) {
        if (width == 0) continue;  // no window to read
        for (int extraStride : {0, 5}) {
            const int height = 7 + width % 11;
            const int stride = width + extraStride;
            // The window's last pixel is the last byte before an inaccessible page.
            PageEndBuffer buffer(size_t(stride) * size_t(height - 1) + size_t(width));
            const cv::Mat noise = randomPlane(height, stride, CV_8UC1, uint64_t(width * 3 + extraStride));
            // Rows are copied one at a time and without padding: the buffer ends with the last
            // row's last pixel, so copying the noise as one block would overrun it when the stride
            // is wider than the window.
            for (int y = 0; y < height; ++y)
                std::memcpy(buffer.data() + y * stride, noise.ptr(y), size_t(width));
            const cv::Mat win(height, width, CV_8UC1, buffer.data(), size_t(stride));
            for (int border : {0, 3, 4}) {
                SCOPED_TRACE(testing::Message() << "width " << width << " stride " << stride << " border " << border);
                // A border of 0 must behave like 3, because the circle needs that margin anyway. A
                // border of 4 does narrow the examined area.
                const std::vector<cv::Point> want = refCorners(win, cv::Rect(0, 0, width, height), 30, std::max(border, 3));
                // Three slots more than expected let a surplus corner show up in the count instead
                // of being cut off by the capacity.
                std::vector<CornerCandidate> got(want.size() + 3);
                unsigned n = 99;
                // A stride of 0 is passed for tightly packed rows and must give the same corners
                // as a stride equal to the width.
                detectFast9(buffer.data(), width, height, extraStride ? stride : 0, 30, border, got.data(),
                            unsigned(got.size()), &n);
                ASSERT_EQ(n, want.size());
                for (unsigned i = 0; i < n; ++i) ASSERT_EQ(cv::Point(got[i].x, got[i].y), want[i]) << i;
                if (want.size() > 2) {
                    // With fewer slots than corners, the first ones in raster order are kept and
                    // the count is what was stored, not what exists.
                    std::vector<CornerCandidate> few(2);
                    std::vector<uint32_t> scores(2);
                    detectWindowCorners(buffer.data(), width, height, stride, 30, border, few.data(), scores.data(), 2, &n);
                    ASSERT_EQ(n, 2u);
                    for (unsigned i = 0; i < 2; ++i) {
                        EXPECT_EQ(cv::Point(few[i].x, few[i].y), want[i]);
                        EXPECT_EQ(int(scores[i]), refScore(win, want[i].x, want[i].y));
                    }
                }
            }
        }
    }
}

// The count must be written even when the call finds nothing to do: it starts at 7, and the first
// call has to bring it to 0.
TEST(Fast9, UnmetPreconditionsFindNothing) {
    const cv::Mat m = randomPlane(20, 20, CV_8UC1, 4);
    CornerCandidate c[4];
    unsigned n = 7;
    detectFast9(m.data, 20, 20, 10, 30, 3, c, 4, &n);  // stride below the width
    EXPECT_EQ(n, 0u);
    detectFast9(m.data, 20, 6, 20, 30, 3, c, 4, &n);  // no rows inside the border
    EXPECT_EQ(n, 0u);
    detectFast9(m.data, 20, 20, 20, 30, 3, c, 0, &n);  // no room
    EXPECT_EQ(n, 0u);
    // One column more than the widest accepted window; the other arguments are valid, so the width
    // alone decides.
    const cv::Mat wide = randomPlane(8, kFast9MaxWidth + 1, CV_8UC1, 5);
    detectFast9(wide.data, wide.cols, 8, int(wide.step), 30, 3, c, 4, &n);
    EXPECT_EQ(n, 0u);
}

// One bright dot on flat grey is a corner of score 149; the cell of width w examines columns
// 3 ... w + 2 of its window, and rows 3 ... h + 2.
TEST(RowKeypoints, LastExaminedColumnAndRow) {
    const int w = 10, h = 12;
    struct Case {
        int u, v;
        bool found;
    };
    // The window is 16 columns by 18 rows. A dot in column 12 has a circle ending in column 15,
    // the last one, and is found; one in column 13 would need column 16. Rows work alike, with 14
    // as the last. An unexamined dot creates no other corner, since a single bright pixel cannot
    // form an arc of nine.
    const Case cases[] = {{w + 2, 6, true}, {w + 3, 6, false}, {3, 6, true}, {2, 6, false},
                          {6, h + 2, true}, {6, h + 3, false}, {6, 3, true}, {6, 2, false}};
    for (const Case& c : cases) {
        cv::Mat m(h + 6, w + 6, CV_8UC1, cv::Scalar(50));
        m.at<uint8_t>(c.v, c.u) = 200;
        CornerCandidate cand[64], best{-1, -1};
        uint32_t scores[64], score = 0;
        const int found = strongestWindowCorner(m.data, m.cols, m.rows, int(m.step), 30, cand, scores, 64, &best, &score);
        ASSERT_EQ(found, c.found ? 1 : 0) << c.u << "," << c.v;
        if (found) {
            EXPECT_EQ(cv::Point(best.x, best.y), cv::Point(c.u, c.v));
            EXPECT_EQ(score, 149u);
        }
    }
}

// Dots of 150 on 50 (score 99) on a grid of 121, and two dots of 200 (score 149) on the same
// row beyond the 64th candidate: the first of the two wins.
TEST(RowKeypoints, StrongestCornerBeyondTheCandidateSlots) {
    struct Case {
        std::vector<cv::Point> strong;
        cv::Point want;
        uint32_t score;
    };
    // The grid has 11 dots per row, so (18, 48) is candidate 102 counting from 0 and (43, 48) is
    // 107, both past the 64 slots. The second case puts one strong dot early, at index 1, and its
    // equal at the very end, index 120, which must not replace it. Without strong dots the first
    // of the grid wins.
    const Case cases[] = {{{{43, 48}, {18, 48}}, {18, 48}, 149},
                          {{{8, 3}, {53, 53}}, {8, 3}, 149},
                          {{{48, 43}, {13, 48}}, {48, 43}, 149},
                          {{}, {3, 3}, 99}};
    for (const Case& c : cases) {
        cv::Mat m(59, 59, CV_8UC1, cv::Scalar(50));
        for (int y = 3; y < 56; y += 5)
            for (int x = 3; x < 56; x += 5) m.at<uint8_t>(y, x) = 150;
        for (const cv::Point& p : c.strong) m.at<uint8_t>(p) = 200;
        CornerCandidate cand[64], best{-1, -1};
        uint32_t scores[64], score = 0;
        unsigned n = 0;
        // Proves the setup: the candidates do overflow the slots, so the search below has to
        // continue beyond a full list.
        detectFast9(m.data, m.cols, m.rows, 0, 30, 0, cand, 64, &n);
        ASSERT_EQ(n, 64u);  // the slots fill up
        ASSERT_EQ(strongestWindowCorner(m.data, m.cols, m.rows, 0, 30, cand, scores, 64, &best, &score), 1);
        EXPECT_EQ(cv::Point(best.x, best.y), c.want);
        EXPECT_EQ(score, c.score);
    }
}

TEST(RowKeypoints, StrongestCornerOfNoiseMatchesExhaustiveSearch) {
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        cv::Mat m = randomPlane(26 + int(seed % 7), 24 + int(seed % 5), CV_8UC1, seed);
        if (seed % 3 == 0) cv::GaussianBlur(m, m, cv::Size(3, 3), 0.6);
        // The capacity may affect how the search proceeds but not its result. With one slot the
        // list is full after the first corner, and the strongest must still be found.
        for (unsigned capacity : {1u, 3u, 64u}) {
            CornerCandidate cand[64], best{-1, -1};
            uint32_t scores[64], score = 0;
            cv::Point want;
            int wantScore = 0;
            const bool any = refStrongest(m, cv::Rect(0, 0, m.cols, m.rows), 30, &want, &wantScore);
            const int found = strongestWindowCorner(m.data, m.cols, m.rows, int(m.step), 30, cand, scores, capacity, &best, &score);
            ASSERT_EQ(found, any ? 1 : 0) << seed;
            if (any) {
                EXPECT_EQ(cv::Point(best.x, best.y), want) << seed << " capacity " << capacity;
                EXPECT_EQ(int(score), wantScore);
            }
        }
    }
}

// On flat grey the prefilter rejects a whole block of 16, and the window search reports 0 and
// leaves the caller's best untouched. No score is requested here, so its pointer is null.
TEST(RowKeypoints, FlatWindowHasNoCorner) {
    const cv::Mat m(30, 30, CV_8UC1, cv::Scalar(128));
    uint8_t mask[16];
    fast9RowPrefilter(m.ptr(10) + 5, int(m.step), 30, mask, 1);
    for (uint8_t b : mask) EXPECT_EQ(b, 255);
    CornerCandidate cand[64], best{-1, -1};
    uint32_t scores[64];
    EXPECT_EQ(strongestWindowCorner(m.data, 30, 30, 30, 30, cand, scores, 64, &best, nullptr), 0);
    EXPECT_EQ(best.x, -1);
}

TEST(RowKeypoints, GridOfLevel) {
    struct Case {
        int rows, cols;
        KeypointGrid want;
    };
    // The expected values are the cell size, the cells across and down, and the last cell's width
    // and height. Six margin pixels come off each dimension first: 1000 columns leave 994, which
    // is 52 cells of 19 and a last one of 6, so 53. An exact fit keeps a full last cell, as with
    // 106, and a dimension of 6 or less has no cells.
    const Case cases[] = {
        {100, 100, {10, 10, 10, 4, 4}},   {106, 106, {10, 10, 10, 10, 10}},
        {750, 1000, {19, 53, 40, 6, 3}},  {3000, 4000, {77, 52, 39, 67, 68}},
        {7, 7, {10, 1, 1, 1, 1}},         {6, 100, {10, 10, 0, 4, 10}},
        {0, 0, {10, 0, 0, 10, 10}},       {16, 26, {10, 2, 1, 10, 10}},
    };
    for (const Case& c : cases) {
        const KeypointGrid g = computeKeypointGrid(c.rows, c.cols);
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
        EXPECT_EQ(g.cellSize, c.want.cellSize);
        EXPECT_EQ(g.cellsX, c.want.cellsX);
        EXPECT_EQ(g.cellsY, c.want.cellsY);
        EXPECT_EQ(g.lastCellWidth, c.want.lastCellWidth);
        EXPECT_EQ(g.lastCellHeight, c.want.lastCellHeight);
    }
}

// The three vectors are parallel, one entry per cell, row by row: cell (i, j) is at j * cellsX +
// i. A cell without a corner has matched 0 and both points at (0, 0).
struct CellResults {
    std::vector<cv::Point2f> flash, ambient;
    std::vector<uint8_t> matched;
};

// How the keypoint rows run: streamed behind the equalisation, after it has finished, or as
// a corner search streamed behind it and a later run that matches the corners found.
enum class KeypointRun { Streamed, AfterEqualisation, CornersFirst };

// Equalises `flash` through its own table in a pipeline with the keypoint operation. The
// equalised plane lives at the end of a page-bounded buffer, so a window that reads past the
// last pixel faults. Two rows of cells of look-ahead cover the windows of the level's own grid
// only: any other grid is run behind an equalisation that has finished.
CellResults runKeypointOp(const cv::Mat& flash, const cv::Mat& ambient, const cv::Mat& transform,
                          const KeypointGrid& g, cv::Mat* equalisedOut = nullptr,
                          KeypointRun how = KeypointRun::Streamed) {
    cv::Mat lut;
    {
        // The table gets a pipeline of its own, so it is complete before any row is equalised with
        // it.
        RowOpGenHistLUT hist(nullptr, flash, lut);
        RowPipeline p;
        p.append(hist);
        runPipeline(p);
    }
    // The additional byte sits in front of the plane, so the last pixel is still the last byte of
    // the buffer. eq merely borrows this memory, which is released when the function returns.
    PageEndBuffer buffer(flash.total() + 1);
    cv::Mat eq(flash.rows, flash.cols, CV_8UC1, buffer.data() + 1);
    CellResults r;
    r.flash.assign(3, cv::Point2f(5, 5));  // stale content is replaced
    if (how == KeypointRun::CornersFirst) {
        RowOpEqHist eqOp(flash, eq, lut);
        // Passing eqOp as the predecessor makes the corner rows wait for the equalised rows they
        // read; both operations then share one pipeline.
        RowOpCellCorners corners(&eqOp, eq, cv::Size(g.cellsX, g.cellsY),
                                 cv::Size(g.lastCellWidth, g.lastCellHeight), g.cellSize);
        EXPECT_EQ(corners.totalRows, unsigned(std::max(g.cellsY, 0)));
        EXPECT_EQ(corners.lookaheadRows, 2u);
        RowPipeline p;
        p.append(eqOp);
        p.append(corners);
        runPipeline(p);
        RowOpGenKptsPerRow kpts(nullptr, eq, flash, ambient, r.flash, r.ambient, r.matched, transform,
                                cv::Size(g.cellsX, g.cellsY), cv::Size(g.lastCellWidth, g.lastCellHeight),
                                g.cellSize);
        // The matcher borrows the corners instead of searching again. The first pipeline must have
        // finished by now, and the corner operation must outlive the second one, because only a
        // pointer is handed over.
        kpts.foundCorners = corners.corners.data();
        RowPipeline q;
        q.append(kpts);
        runPipeline(q);
    } else if (how == KeypointRun::AfterEqualisation) {
        RowOpEqHist eqOp(flash, eq, lut);
        RowPipeline p;
        p.append(eqOp);
        runPipeline(p);
        // Without a predecessor the operation waits for no other rows, which is correct only
        // because the equalisation pipeline has already returned. This is what permits grids that
        // do not belong to the level.
        RowOpGenKptsPerRow kpts(nullptr, eq, flash, ambient, r.flash, r.ambient, r.matched, transform,
                                cv::Size(g.cellsX, g.cellsY), cv::Size(g.lastCellWidth, g.lastCellHeight),
                                g.cellSize);
        RowPipeline q;
        q.append(kpts);
        runPipeline(q);
    } else {
        RowOpEqHist eqOp(flash, eq, lut);
        RowOpGenKptsPerRow kpts(&eqOp, eq, flash, ambient, r.flash, r.ambient, r.matched, transform,
                                cv::Size(g.cellsX, g.cellsY), cv::Size(g.lastCellWidth, g.lastCellHeight),
                                g.cellSize);
        EXPECT_EQ(kpts.totalRows, unsigned(std::max(g.cellsY, 0)));
        EXPECT_EQ(kpts.lookaheadRows, 2u);
        RowPipeline p;
        p.append(eqOp);
        p.append(kpts);
        runPipeline(p);
    }
    // A deep copy is needed, since a plain assignment would share the pixels of the buffer that is
    // about to go.
    if (equalisedOut) *equalisedOut = eq.clone();
    return r;
}

// Recomputes each cell with the reference search and a direct matcher call, and requires the same
// flags and bit-equal points from both the streamed run and the run that finds corners first.
TEST(RowKeypoints, StreamedCellsMatchPlainComputation) {
    struct Case {
        int cols, rows;
        double h[9];
    };
    const Case cases[] = {
        {203, 157, {1, 0, -2, 0, 1, 1, 0, 0, 1}},
        {321, 250, {1.01, 0.002, 2.3, -0.003, 0.99, -1.2, 1e-5, -2e-5, 1}},
        {106, 106, {1, 0, 0.5, 0, 1, 0.5, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        // The noise is 20 pixels larger each way, so both crops below lie fully inside it and hold
        // real content up to their edges.
        cv::Mat noise = randomPlane(c.rows + 20, c.cols + 20, CV_8UC1, uint64_t(c.cols));
        cv::Mat smooth;
        cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 1.2);
        const cv::Mat flash = smooth(cv::Rect(10, 10, c.cols, c.rows)).clone();
        // The crop origin differs by (+2, -1), so what the flash level shows at (x, y) appears in
        // the ambient level at (x - 2, y + 1).
        const cv::Mat ambient = smooth(cv::Rect(12, 9, c.cols, c.rows)).clone();
        // The matrix is only a header over the case's array; nothing is copied, and the cast is
        // there because the constructor takes a non-const pointer.
        const cv::Mat transform(3, 3, CV_64FC1, const_cast<double*>(c.h));
        const KeypointGrid g = computeKeypointGrid(c.rows, c.cols);
        for (const KeypointRun how : {KeypointRun::Streamed, KeypointRun::CornersFirst}) {
            SCOPED_TRACE(how == KeypointRun::Streamed ? "streamed" : "corners first");
            cv::Mat eq;
            const CellResults got = runKeypointOp(flash, ambient, transform, g, &eq, how);

            cv::Mat lut, wantEq;
            {
                RowOpGenHistLUT hist(nullptr, flash, lut);
                RowPipeline p;
                p.append(hist);
                runPipeline(p);
            }
            // The expected plane comes from OpenCV's own table lookup, so a fault in the
            // equalising operation is reported here and not as a wrong keypoint later.
            cv::LUT(flash, lut, wantEq);
            ASSERT_EQ(cv::countNonZero(eq != wantEq), 0);
            const size_t cells = size_t(g.cellsX * g.cellsY);
            ASSERT_EQ(got.flash.size(), cells);
            ASSERT_EQ(got.ambient.size(), cells);
            ASSERT_EQ(got.matched.size(), cells);
            int matched = 0;
            for (int j = 0; j < g.cellsY; ++j)
                for (int i = 0; i < g.cellsX; ++i) {
                    const int k = j * g.cellsX + i;
                    const int w = i == g.cellsX - 1 ? g.lastCellWidth : g.cellSize;
                    const int h = j == g.cellsY - 1 ? g.lastCellHeight : g.cellSize;
                    // Cell origins are multiples of the cell size, and the 6 additional pixels
                    // give the circle margin. The corner found is relative to this window and is
                    // shifted back by its origin below.
                    const cv::Rect win(i * g.cellSize, j * g.cellSize, w + 6, h + 6);
                    cv::Point best;
                    int score = 0;
                    cv::Point2f wantF(0, 0), wantA(0, 0);
                    int wantMatched = 0;
                    if (refStrongest(wantEq, win, 30, &best, &score)) {
                        const float x = float(win.x) + float(best.x), y = float(win.y) + float(best.y);
                        const float* hf = nullptr;
                        float hv[9];
                        // The transform is narrowed to float before the prediction is computed,
                        // not after. The points are compared for equality, so doing this
                        // arithmetic in double could change the last bits.
                        for (int e = 0; e < 9; ++e) hv[e] = float(c.h[e]);
                        hf = hv;
                        const float wd = hf[6] * x + hf[7] * y + hf[8];
                        const cv::Point2f pred((hf[0] * x + hf[1] * y + hf[2]) / wd, (hf[3] * x + hf[4] * y + hf[5]) / wd);
                        // Corners are searched on the equalised plane, but matching reads the
                        // original flash and ambient levels.
                        wantMatched = matchKeypoint(flash, ambient, {x, y}, pred, 0.5, &wantF, &wantA, 8, 18);
                    }
                    ASSERT_EQ(got.matched[k], wantMatched) << "cell " << i << "," << j;
                    EXPECT_EQ(got.flash[k], wantF) << "cell " << i << "," << j;
                    EXPECT_EQ(got.ambient[k], wantA) << "cell " << i << "," << j;
                    matched += wantMatched;
                    // The ambient level is the flash level moved by (-2, +1), which the first case
                    // predicts exactly: away from the borders every match finds it.
                    const bool interior = wantF.x >= 8 && wantF.y >= 8 && wantF.x < c.cols - 8 && wantF.y < c.rows - 8;
                    // The translation of -2 picks out the first case, the only one whose transform
                    // equals the true shift between the crops.
                    if (wantMatched && interior && c.h[2] == -2) {
                        EXPECT_EQ(got.ambient[k] - got.flash[k], cv::Point2f(-2, 1));
                    }
                }
            // Guards against agreement by failure: if nothing matched, the comparisons above would
            // hold trivially.
            EXPECT_GT(matched, int(cells) / 2);
        }
    }
}

// Runs tiny and lopsided levels, grids that overhang the plane and useless transforms. The page
// boundary behind the equalised plane turns a read past its end into a crash.
TEST(RowKeypoints, AnyLevelAndGridStaysInsideThePlanes) {
    // A 6 x 6 level has no cells at all, and a 7 x 7 level has a single cell of one pixel.
    const cv::Size sizes[] = {{6, 6}, {7, 7}, {8, 8}, {16, 22}, {22, 16}, {17, 23}, {30, 10},
                              {10, 30}, {26, 26}, {117, 61}};
    const cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
    for (const cv::Size& s : sizes)
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << s << " kind " << kind);
            cv::Mat flash = kind == 0 ? cv::Mat(s, CV_8UC1, cv::Scalar(90))
                                      : randomPlane(s.height, s.width, CV_8UC1, uint64_t(s.area() + kind));
            if (kind == 2) cv::GaussianBlur(flash, flash, cv::Size(3, 3), 0.7);
            const cv::Mat ambient = randomPlane(s.height, s.width, CV_8UC1, 9);
            const KeypointGrid g = computeKeypointGrid(s.height, s.width);
            const CellResults r = runKeypointOp(flash, ambient, identity, g);
            ASSERT_EQ(r.matched.size(), size_t(g.cellsX * g.cellsY));
            // Corners found first and matched later give the same cells.
            const CellResults rc =
                runKeypointOp(flash, ambient, identity, g, nullptr, KeypointRun::CornersFirst);
            EXPECT_EQ(rc.matched, r.matched);
            EXPECT_EQ(rc.flash, r.flash);
            EXPECT_EQ(rc.ambient, r.ambient);
            // Flat grey has no corner, so not one cell may be matched.
            if (kind == 0) {
                EXPECT_EQ(std::count(r.matched.begin(), r.matched.end(), 1), 0);
            }
            // A grid too big for the level only leaves its outer cells unmatched.
            KeypointGrid big = g;
            // For a 26 x 26 level, the 2 x 2 grid of 10-pixel cells becomes 4 x 3 with a last cell
            // of 15 x 17, so the outer windows reach beyond the plane. The equalisation has to be
            // finished first, as the look-ahead is not sized for such a grid.
            big.cellsX += 2, big.cellsY += 1, big.lastCellWidth += 5, big.lastCellHeight += 7;
            const CellResults rb = runKeypointOp(flash, ambient, identity, big, nullptr,
                                                 KeypointRun::AfterEqualisation);
            ASSERT_EQ(rb.matched.size(), size_t(big.cellsX * big.cellsY));
            // Transforms that send predictions anywhere, NaN included.
            const double wild[9] = {1, 0, 1e12, 0, 1, -1e12, 0, 0, 1};
            // With an all-zero matrix the prediction is 0 / 0, which is NaN and compares false
            // with every bound; the other transform puts predictions about 1e12 pixels away.
            // Neither may lead to a match or to a read outside the ambient level.
            const double degenerate[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
            for (const double* h : {wild, degenerate}) {
                const CellResults rw = runKeypointOp(flash, ambient, cv::Mat(3, 3, CV_64FC1, const_cast<double*>(h)), g);
                EXPECT_EQ(std::count(rw.matched.begin(), rw.matched.end(), 1), 0);
            }
        }
}

}  // namespace
}  // namespace duolux
