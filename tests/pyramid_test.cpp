// Gaussian pyramids (5 x 5 binomial pyramid-down, nearest-neighbour weight pyramids), the 2x
// expansion kernels and the Laplacian level operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/row_pipeline.h"
#include "fusion/laplacian_kernels.h"
#include "fusion/laplacian_ops.h"
#include "fusion/pyramid.h"
#include "fusion/pyramid_kernels.h"
#include "fusion/pyramid_ops.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::PageEndBuffer;
using test::randomPlane;
using test::sameBytes;

// ---------------------------------------------------------------------------------------------
// Plain references, written from the formulas.

// Mirror without repeating the edge, for extents of at least 3.
int mirror(int i, int n) {
    // Mirrors one index about the first or last element; the edge itself is not doubled. With n =
    // 3, index -2 becomes 2 and index 4 becomes 2 * 3 - 2 - 4 = 0. With n = 2, index 3 would
    // become -1, so callers with shorter extents need their own index rule.
    if (i < 0) i = -i;
    if (i >= n) i = 2 * n - 2 - i;
    return i;
}

// Full 5 x 5 binomial pyramid-down of a plane (any channel count), one 2-D sum per output.
cv::Mat refPyrDown(const cv::Mat& src) {
    // The weights sum to 16 in each direction, so the 2-D weights sum to 256 and the final shift
    // by 8 restores the input scale.
    static const int k[5] = {1, 4, 6, 4, 1};
    const int ch = src.channels();
    // Halving rounds up, so an odd extent keeps its last row or column as the centre of an output:
    // 7 rows give 4, centred on rows 0, 2, 4 and 6.
    cv::Mat dst((src.rows + 1) / 2, (src.cols + 1) / 2, src.type());
    for (int r = 0; r < dst.rows; ++r)
        for (int c = 0; c < dst.cols; ++c)
            for (int p = 0; p < ch; ++p) {
                int sum = 0;
                for (int i = -2; i <= 2; ++i)
                    for (int j = -2; j <= 2; ++j)
                        sum += k[i + 2] * k[j + 2] *
                               src.ptr<uint8_t>(mirror(2 * r + i, src.rows))[mirror(2 * c + j, src.cols) * ch + p];
                // The shift truncates and does not round. The largest sum is 255 * 256 = 65280,
                // which shifts to 255, so the cast never loses bits.
                dst.ptr<uint8_t>(r)[c * ch + p] = static_cast<uint8_t>(sum >> 8);
            }
    return dst;
}

// Full-plane 2x expansion of `coarse` to fineRows x fineCols with the written border rules:
// above row 1 for the first coarse row; below the last one, itself for an even fine extent and
// the row before it for an odd one. The same rule across columns.
cv::Mat refExpand(const cv::Mat& coarse, int fineRows, int fineCols) {
    // Works in two passes, columns first into unshifted sums and then rows with a single shift, so
    // there is only one truncation per sample. Truncating between the passes would give different
    // bytes.
    const int ch = coarse.channels();
    const int rc = coarse.rows, wc = coarse.cols;
    // The first coarse entry has no predecessor, so its successor stands in for it. This needs at
    // least two coarse entries, that is a fine extent of 3 or more; the single-entry case is
    // tested apart from this reference.
    auto prevOf = [](int k) { return k == 0 ? 1 : k - 1; };
    // For 5 fine rows there are 3 coarse ones and row 2 is followed by row 1; for 6 fine rows
    // there are also 3, but row 2 is followed by itself. The coarse count cannot tell the two
    // apart, so the fine extent is passed too.
    auto nextOf = [](int k, int coarseN, int fineN) {
        return k < coarseN - 1 ? k + 1 : (fineN % 2 == 0 ? k : k - 1);
    };
    // Both vertical formulas have weights that sum to 8 (1 + 6 + 1 and 4 + 4), so an entry is at
    // most 8 * 255 = 2040. The kernel tests draw their random sums from that same range.
    std::vector<int> vert(static_cast<size_t>(fineRows) * wc * ch);
    for (int y = 0; y < fineRows; ++y) {
        // Fine rows 2u and 2u + 1 both come from coarse row u: the even one is centred on it, the
        // odd one lies halfway to the next.
        const int u = y / 2;
        const uint8_t* a = coarse.ptr<uint8_t>(prevOf(u));
        const uint8_t* c = coarse.ptr<uint8_t>(u);
        const uint8_t* b = coarse.ptr<uint8_t>(nextOf(u, rc, fineRows));
        for (int x = 0; x < wc * ch; ++x)
            vert[(static_cast<size_t>(y) * wc) * ch + x] =
                y % 2 == 0 ? a[x] + 6 * c[x] + b[x] : 4 * (c[x] + b[x]);
    }
    cv::Mat out(fineRows, fineCols, CV_8UC(ch));
    for (int y = 0; y < fineRows; ++y) {
        const int* s = &vert[(static_cast<size_t>(y) * wc) * ch];
        for (int x = 0; x < fineCols; ++x)
            for (int p = 0; p < ch; ++p) {
                const int k = x / 2;
                const int centre = s[k * ch + p];
                const int next = s[nextOf(k, wc, fineCols) * ch + p];
                // Even columns weigh 8 on top of the vertical 8, hence the shift by 6; odd columns
                // weigh 2 on top of 8, hence the shift by 4. In the last column of an even width
                // next equals centre, so the value reduces to centre >> 3.
                const int v = x % 2 == 0 ? (s[prevOf(k) * ch + p] + 6 * centre + next) >> 6
                                         : (centre + next) >> 4;
                out.ptr<uint8_t>(y)[x * ch + p] = static_cast<uint8_t>(v);
            }
    }
    return out;
}

// Builds the expected detail level, the Gaussian level minus its expanded coarser level. Both
// sides are widened to 16-bit signed first, because the difference runs from -255 to 255 and an
// 8-bit subtraction would saturate negative values to 0.
cv::Mat refLaplacian(const cv::Mat& g, const cv::Mat& coarse) {
    const cv::Mat up = refExpand(coarse, g.rows, g.cols);
    cv::Mat g16, up16;
    g.convertTo(g16, CV_16S);
    up.convertTo(up16, CV_16S);
    return g16 - up16;
}

// A Mat over the end of a page-end buffer, so a read past its last byte faults.
struct PageEndPlane {
    PageEndPlane(int rows, int cols, int type)
        : buffer(static_cast<size_t>(rows) * cols * CV_ELEM_SIZE(type)),
          mat(rows, cols, type, buffer.data()) {}
    // Must stay declared before mat: members are initialised in declaration order, and mat takes
    // its data pointer from this buffer. The Mat does not own the memory, so a header copied from
    // it must not outlive the struct.
    PageEndBuffer buffer;
    cv::Mat mat;
};

// ---------------------------------------------------------------------------------------------
// Pyramid-down kernels.

TEST(PyramidKernels, DecimateRowEdgeColumns) {
    struct Case {
        std::vector<uint16_t> sums;
        std::vector<int> expected;  // written out from the edge formulas
    };
    // 4080 is 16 * 255, the largest column sum that five byte rows can give. For the first column
    // of the 5-wide case, 6 * 4080 + 8 * 17 + 2 * 2999 = 30614, and 30614 >> 8 = 119. The values
    // are unrelated, so taps that are swapped or mirrored to the wrong side change the sum.
    const uint16_t a = 4080, b = 17, c = 2999, d = 256, e = 1, f = 3333;
    const std::vector<Case> cases = {
        // 5 columns: (6a+8b+2c)>>8, (a+4b+6c+4d+e)>>8, (2c+8d+6e)>>8
        {{a, b, c, d, e},
         {(6 * a + 8 * b + 2 * c) >> 8, (a + 4 * b + 6 * c + 4 * d + e) >> 8,
          (2 * c + 8 * d + 6 * e) >> 8}},
        // 4 columns: (6a+8b+2c)>>8, (a+4b+7c+4d)>>8
        {{a, b, c, d}, {(6 * a + 8 * b + 2 * c) >> 8, (a + 4 * b + 7 * c + 4 * d) >> 8}},
        // 3 columns: both edges at once
        {{a, b, c}, {(6 * a + 8 * b + 2 * c) >> 8, (2 * a + 8 * b + 6 * c) >> 8}},
        // 6 columns: the even end centred on column 4
        {{a, b, c, d, e, f},
         {(6 * a + 8 * b + 2 * c) >> 8, (a + 4 * b + 6 * c + 4 * d + e) >> 8,
          (c + 4 * d + 7 * e + 4 * f) >> 8}},
        // Below the kernel's domain the same mirrored taps: 2 columns read s0 s1 s0 s1 s0,
        // a single column reads s0 five times.
        {{a, b}, {(8 * a + 8 * b) >> 8}},
        {{a}, {(16 * a) >> 8}},
    };
    for (const Case& k : cases) {
        const int width = static_cast<int>(k.sums.size());
        const int outCount = (width + 1) / 2;
        PageEndBuffer in(width * sizeof(uint16_t));
        PageEndBuffer out(static_cast<size_t>(outCount));
        // The row is copied so that its last sum ends at the page end; read from the vector, an
        // access past the row could go unnoticed.
        std::memcpy(in.data(), k.sums.data(), width * sizeof(uint16_t));
        decimateRowScalar(reinterpret_cast<const uint16_t*>(in.data()), width, out.data());
        for (int i = 0; i < outCount; ++i)
            EXPECT_EQ(out.data()[i], k.expected[i]) << "width " << width << " column " << i;
    }
}

// Checks the interleaved kernel against a per-channel sum in which a sample is only combined with
// samples two entries apart. A tap that slipped by one entry would mix the two channels.
TEST(PyramidKernels, DecimateRowVUKeepsChannelsApart) {
    for (int pairs : {1, 2, 3, 4, 5, 6, 9, 10, 33}) {
        cv::Mat sums(1, pairs, CV_16UC2);
        // The upper bound is exclusive, so 4080, the largest possible column sum, is also the
        // largest value drawn.
        cv::randu(sums, 0, 4081);
        PageEndBuffer in(static_cast<size_t>(pairs) * 4);
        PageEndBuffer out(static_cast<size_t>((pairs + 1) / 2) * 2);
        std::memcpy(in.data(), sums.data, static_cast<size_t>(pairs) * 4);
        decimateRowVUScalar(reinterpret_cast<const uint16_t*>(in.data()), pairs, out.data());
        const uint16_t* s = sums.ptr<uint16_t>(0);
        for (int c = 0; c < (pairs + 1) / 2; ++c)
            for (int p = 0; p < 2; ++p) {
                static const int k[5] = {1, 4, 6, 4, 1};
                int sum = 0;
                for (int j = -2; j <= 2; ++j) {
                    int idx = 2 * c + j;
                    // mirror needs an extent of 3, so shorter rows get their own index rule. In
                    // C++ a negative index has a negative remainder, so 2 is added before the
                    // second modulo: -1 % 2 is -1, which becomes 1. The indices -2 to 2 then read
                    // 0 1 0 1 0.
                    if (pairs >= 3) idx = mirror(idx, pairs);
                    else idx = pairs == 1 ? 0 : (idx % 2 + 2) % 2;  // 0 1 0 1 ... for 2 pairs
                    sum += k[j + 2] * s[idx * 2 + p];
                }
                EXPECT_EQ(out.data()[2 * c + p], sum >> 8) << pairs << " pairs, pair " << c;
            }
    }
}

TEST(PyramidKernels, VerticalPassIsTheBinomialColumnSum) {
    const cv::Mat data = randomPlane(5, 37, CV_8UC1, 7);
    const uint8_t* rowPtr[5];
    for (int r = 0; r < 5; ++r) rowPtr[r] = data.ptr(r);
    // 0xFFFF cannot be a real column sum, since those stop at 4080, so an entry that still holds
    // it was not written.
    std::vector<uint16_t> sums(37, 0xFFFF);
    pyrDownColumnsScalar(rowPtr, 3, 30, sums.data());
    for (int x = 0; x < 37; ++x) {
        const int expected = data.at<uint8_t>(0, x) + 4 * data.at<uint8_t>(1, x) +
                             6 * data.at<uint8_t>(2, x) + 4 * data.at<uint8_t>(3, x) +
                             data.at<uint8_t>(4, x);
        ASSERT_EQ(sums[x], x >= 3 && x < 30 ? expected : 0xFFFF) << x;  // only [from, to)
    }
}

// Every width up to 80 crosses the eight-output steps of the vectorised bodies (which start
// at 32 entries); the longer ones run them many times.
std::vector<int> decimationWidths() {
    std::vector<int> widths;
    // Width 0 is part of the list, so the kernels must also accept an empty row and leave the
    // buffers alone. The fused Laplacian test uses the same widths as its fine widths.
    for (int w = 0; w <= 80; ++w) widths.push_back(w);
    for (int w : {127, 128, 129, 255, 256, 257, 383, 384, 385, 511, 512, 513}) widths.push_back(w);
    return widths;
}

TEST(PyramidKernels, FusedRowsMatchTheTwoPassesAtLaneBoundaries) {
    // Random rows, and rows of 255 that give the largest sums (4080, then 65280 before the
    // shift); each row ends at a page. The VU rows are the same bytes as width / 2 pairs.
    for (int width : decimationWidths()) {
        for (bool saturated : {false, true}) {
            // At least one column is made so that the Mat is not empty at width 0; the copy below
            // then takes nothing from it.
            const cv::Mat data = saturated ? cv::Mat(5, std::max(width, 1), CV_8UC1, cv::Scalar(255))
                                           : randomPlane(5, std::max(width, 1), CV_8UC1, 70 + width);
            // Holding the buffers through pointers keeps their addresses fixed while the vector
            // grows, so the raw row pointers collected below stay valid until the end of this
            // iteration.
            std::vector<std::unique_ptr<PageEndBuffer>> rows;
            const uint8_t* rowPtr[5];
            const uint8_t* rowVU[5];
            for (int r = 0; r < 5; ++r) {
                rows.push_back(std::make_unique<PageEndBuffer>(static_cast<size_t>(width)));
                if (width > 0) std::memcpy(rows.back()->data(), data.ptr(r), width);
                rowPtr[r] = rows.back()->data();
                // An odd width leaves one byte over, which is skipped at the front. For width 7
                // the three pairs take bytes 1 to 6, so the last pair still touches the page end.
                rowVU[r] = rowPtr[r] + (width & 1);  // the pairs end at the page too
            }
            const int outCount = (width + 1) / 2;
            PageEndBuffer sums(static_cast<size_t>(width) * 2), out(static_cast<size_t>(outCount));
            // The extra element keeps the reference vectors non-empty at width 0, so that data()
            // gives a usable pointer to the scalar kernels and to memcmp.
            std::vector<uint16_t> refSums(width + 1);
            std::vector<uint8_t> ref(outCount + 1);
            // The fused call does both passes and gets the sums buffer to work in. Only its output
            // row is compared, with the result of the two scalar passes run one after the other.
            pyrDownRow(rowPtr, width, reinterpret_cast<uint16_t*>(sums.data()), out.data());
            pyrDownColumnsScalar(rowPtr, 0, width, refSums.data());
            decimateRowScalar(refSums.data(), width, ref.data());
            ASSERT_EQ(std::memcmp(out.data(), ref.data(), outCount), 0)
                << "width " << width << (saturated ? " saturated" : "");

            // Widths 2n and 2n + 1 both test n pairs, but the rows then start at different bytes.
            // Width 1 gives no pair at all.
            const int pairs = width / 2, outPairs = (pairs + 1) / 2;
            PageEndBuffer sumsVU(static_cast<size_t>(pairs) * 4), outVU(static_cast<size_t>(outPairs) * 2);
            std::vector<uint8_t> refVU(2 * outPairs + 1);
            pyrDownRowVU(rowVU, pairs, reinterpret_cast<uint16_t*>(sumsVU.data()), outVU.data());
            // The vertical pass does not care about channels, so the same scalar kernel serves the
            // VU rows with two entries per pair. refSums holds width + 1 entries, which covers 2 *
            // pairs for odd widths as well.
            pyrDownColumnsScalar(rowVU, 0, 2 * pairs, refSums.data());
            decimateRowVUScalar(refSums.data(), pairs, refVU.data());
            ASSERT_EQ(std::memcmp(outVU.data(), refVU.data(), 2 * outPairs), 0)
                << "pairs " << pairs << (saturated ? " saturated" : "");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Pyramid builders.

struct FramePyramids {
    Pyramid ambY, ambVU, flashY, flashVU;
};

FramePyramids buildPyramids(const cv::Mat& ambY, const cv::Mat& ambVU, const cv::Mat& flashY,
                            const cv::Mat& flashVU, int n) {
    FramePyramids p;
    // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void. A
    // refusal is therefore recorded but does not stop the caller, so a test that indexes a level
    // should first assert the pyramid's size.
    EXPECT_TRUE(buildImagePyramids(ambY, ambVU, flashY, flashVU, p.ambY, p.ambVU, p.flashY,
                                   p.flashVU, n));
    return p;
}

// Every output of the 3 x 3 plane has the centre on both sides of it in each direction, once
// directly and once through the mirror, so its weight is (4 + 4) * (4 + 4) = 64. That gives 64 *
// 255 = 16320, and 16320 >> 8 = 63; rounding would give 64.
TEST(PyramidBuild, CentreImpulseGivesSixtyThree) {
    cv::Mat y = cv::Mat::zeros(3, 3, CV_8UC1);
    y.at<uint8_t>(1, 1) = 255;
    cv::Mat vu = cv::Mat::zeros(2, 2, CV_8UC2);
    FramePyramids p = buildPyramids(y, vu, y, vu, 2);
    ASSERT_EQ(p.ambY.size(), 2u);
    EXPECT_TRUE(sameBytes(p.ambY[1], cv::Mat(2, 2, CV_8UC1, cv::Scalar(63))));
    EXPECT_TRUE(sameBytes(p.flashY[1], cv::Mat(2, 2, CV_8UC1, cv::Scalar(63))));
}

TEST(PyramidBuild, WeightedSumTruncates) {
    // Around input (4, 4) the weighted sum is 256 * 100 + 7 * 36 + 3 = 256 * 100 + 255.
    cv::Mat y(9, 9, CV_8UC1, cv::Scalar(100));
    // Output (2, 2) is centred on input (4, 4), where the weight is 6 * 6 = 36. The points two
    // rows and two columns away weigh 1 each, so they move the sum in steps of one.
    y.at<uint8_t>(4, 4) = 107;
    y.at<uint8_t>(2, 2) = y.at<uint8_t>(2, 6) = y.at<uint8_t>(6, 2) = 101;
    cv::Mat vu(5, 5, CV_8UC2, cv::Scalar(128, 128));
    FramePyramids p = buildPyramids(y, vu, y, vu, 2);
    // The sum is 25855, one short of 101 * 256. A shift that rounds would already give 101 here,
    // so this value tells truncation from rounding.
    EXPECT_EQ(p.ambY[1].at<uint8_t>(2, 2), 100);
    y.at<uint8_t>(6, 6) = 101;  // one more: 256 * 101
    // Changing y alone is not enough: level 0 shares its memory, but level 1 holds computed
    // samples and has to be built again.
    p = buildPyramids(y, vu, y, vu, 2);
    EXPECT_EQ(p.ambY[1].at<uint8_t>(2, 2), 101);
}

TEST(PyramidBuild, ConstantPlanesStayConstantAtEveryLevel) {
    for (int v : {0, 1, 128, 254, 255}) {
        cv::Mat y(37, 23, CV_8UC1, cv::Scalar(v));
        // The two channels differ for every v in the list, so a builder that swaps or mixes them
        // fails. The chroma size is half the luma size rounded up: 37 x 23 gives 19 x 12.
        cv::Mat vu(19, 12, CV_8UC2, cv::Scalar(v, 255 - v));
        FramePyramids p = buildPyramids(y, vu, y, vu, 4);
        for (size_t k = 1; k < p.ambY.size(); ++k) {
            EXPECT_TRUE(sameBytes(p.ambY[k], cv::Mat(p.ambY[k].size(), CV_8UC1, cv::Scalar(v))));
            EXPECT_TRUE(sameBytes(p.flashY[k], cv::Mat(p.flashY[k].size(), CV_8UC1, cv::Scalar(v))));
        }
        for (size_t k = 1; k < p.ambVU.size(); ++k)
            EXPECT_TRUE(sameBytes(p.ambVU[k],
                                  cv::Mat(p.ambVU[k].size(), CV_8UC2, cv::Scalar(v, 255 - v))));
    }
}

TEST(PyramidBuild, MatchesFullPlaneReferenceOnOddSizes) {
    struct Case {
        int rows, cols, n;
    };
    // 7 x 9 walks 9 x 7 -> 5 x 4 -> 3 x 2 (columns x rows); the others are odd, even and taller
    // than the engine's rows in flight.
    for (const Case& c : {Case{7, 9, 3}, Case{151, 203, 5}, Case{96, 130, 6}, Case{65, 18, 3}}) {
        // Each plane has its own seed, so an output written from the wrong input cannot match by
        // chance of equal content.
        const cv::Mat ambY = randomPlane(c.rows, c.cols, CV_8UC1, 1);
        const cv::Mat flashY = randomPlane(c.rows, c.cols, CV_8UC1, 2);
        const cv::Mat ambVU = randomPlane((c.rows + 1) / 2, (c.cols + 1) / 2, CV_8UC2, 3);
        const cv::Mat flashVU = randomPlane((c.rows + 1) / 2, (c.cols + 1) / 2, CV_8UC2, 4);
        FramePyramids p = buildPyramids(ambY, ambVU, flashY, flashVU, c.n);
        ASSERT_EQ(p.ambY.size(), size_t(c.n));
        ASSERT_EQ(p.flashY.size(), size_t(c.n));
        // Chroma has one level fewer because it starts at half the luma size: chroma level k has
        // the size of luma level k + 1, as the loop at the end of this block checks.
        ASSERT_EQ(p.ambVU.size(), size_t(c.n - 1));
        ASSERT_EQ(p.flashVU.size(), size_t(c.n - 1));
        // Equal data pointers show that level 0 is a header on the caller's plane and not a copy,
        // so the caller's memory has to outlive the pyramid's use.
        EXPECT_EQ(p.ambY[0].data, ambY.data);
        EXPECT_EQ(p.flashVU[0].data, flashVU.data);
        cv::Mat refA = ambY, refF = flashY, refAVU = ambVU, refFVU = flashVU;
        for (int k = 1; k < c.n; ++k) {
            // The reference is built from its own previous level and not from the tested one, so
            // an error in one level is not carried into the expected values of the next. The
            // smallest plane read here is 4 rows by 5 columns, within the domain of mirror.
            refA = refPyrDown(refA);
            refF = refPyrDown(refF);
            EXPECT_TRUE(sameBytes(p.ambY[k], refA)) << c.rows << "x" << c.cols << " level " << k;
            EXPECT_TRUE(sameBytes(p.flashY[k], refF)) << c.rows << "x" << c.cols << " level " << k;
            if (k < c.n - 1) {
                refAVU = refPyrDown(refAVU);
                refFVU = refPyrDown(refFVU);
                EXPECT_TRUE(sameBytes(p.ambVU[k], refAVU)) << "VU level " << k;
                EXPECT_TRUE(sameBytes(p.flashVU[k], refFVU)) << "VU level " << k;
            }
        }
        for (int k = 0; k + 1 < c.n; ++k) EXPECT_EQ(p.ambVU[k].size(), p.ambY[k + 1].size());
    }
    FramePyramids p = buildPyramids(cv::Mat(7, 9, CV_8UC1, cv::Scalar(1)),
                                    cv::Mat(4, 5, CV_8UC2, cv::Scalar(1, 1)),
                                    cv::Mat(7, 9, CV_8UC1, cv::Scalar(1)),
                                    cv::Mat(4, 5, CV_8UC2, cv::Scalar(1, 1)), 3);
    // cv::Size takes the width first, so this is 4 rows by 5 columns.
    EXPECT_EQ(p.ambY[1].size(), cv::Size(5, 4));
    EXPECT_EQ(p.ambY[2].size(), cv::Size(3, 2));
    EXPECT_EQ(p.ambVU[1].size(), cv::Size(3, 2));
}

TEST(PyramidBuild, TwoLevelsMakeOnlyLevelOne) {
    const cv::Mat y = randomPlane(16, 12, CV_8UC1, 5);
    const cv::Mat vu = randomPlane(8, 6, CV_8UC2, 6);
    // Two of the pyramids start with stale levels, which the builder has to drop; appending to
    // them would give the wrong counts below. The helper cannot test this, as it starts from empty
    // pyramids.
    Pyramid ambY{cv::Mat(3, 3, CV_8UC1)}, ambVU, flashY, flashVU{cv::Mat(), cv::Mat()};
    buildImagePyramids(y, vu, y, vu, ambY, ambVU, flashY, flashVU, 2);
    ASSERT_EQ(ambY.size(), 2u);  // cleared first
    ASSERT_EQ(ambVU.size(), 1u);
    ASSERT_EQ(flashVU.size(), 1u);
    EXPECT_TRUE(sameBytes(ambY[1], refPyrDown(y)));
    EXPECT_EQ(ambVU[0].data, vu.data);
}

TEST(PyramidBuild, LevelZeroAliasesTheCallersPlane) {
    cv::Mat y = randomPlane(20, 30, CV_8UC1, 8);
    const cv::Mat vu = randomPlane(10, 15, CV_8UC2, 9);
    FramePyramids p = buildPyramids(y, vu, y, vu, 3);
    // A deep copy is needed: a plain Mat copy would share the level's memory and would change
    // along with it if level 1 wrongly depended on y.
    const cv::Mat level1 = p.ambY[1].clone();
    y.setTo(cv::Scalar(0));
    EXPECT_EQ(p.ambY[0].at<uint8_t>(3, 3), 0);
    EXPECT_TRUE(sameBytes(p.ambY[1], level1));
}

TEST(PyramidBuild, OutputSharingAnInputIsReallocated) {
    cv::Mat a = randomPlane(20, 30, CV_8UC1, 10);
    cv::Mat b = randomPlane(20, 30, CV_8UC1, 11);
    const cv::Mat aCopy = a.clone(), bCopy = b.clone();
    // The view is 10 rows by 15 columns, exactly the output size for a 20 x 30 input, and has the
    // right type. Mat::create would therefore keep it and the operation would write into its own
    // input.
    cv::Mat dstA = a(cv::Rect(0, 0, 15, 10));  // a view of the input: must not be written
    cv::Mat dstB = b;
    {
        RowOp2Img1ChPyrDownU8 op(nullptr, a, b, dstA, dstB);
        // datastart is the start of the whole allocation and is the same for every view into it,
        // so comparing it finds shared memory even where the data pointers differ. The check comes
        // before the run, so the constructor must already have replaced the output.
        EXPECT_NE(dstA.datastart, a.datastart);
        EXPECT_NE(dstB.datastart, b.datastart);
        RowPipeline pipeline;
        pipeline.append(op);
        runPipeline(pipeline);
    }
    EXPECT_TRUE(sameBytes(a, aCopy));
    EXPECT_TRUE(sameBytes(b, bCopy));
    EXPECT_TRUE(sameBytes(dstA, refPyrDown(aCopy)));
    EXPECT_TRUE(sameBytes(dstB, refPyrDown(bCopy)));
}

// Apart from the valid first row, each case breaks one rule: chroma height, equal luma sizes,
// chroma channel count, and non-empty planes.
TEST(PyramidBuild, InconsistentPlanesAreRefused) {
    const cv::Mat y = randomPlane(7, 9, CV_8UC1, 14);
    const cv::Mat vu = randomPlane(4, 5, CV_8UC2, 15);
    struct Case {
        cv::Mat ambY, ambVU, flashY, flashVU;
        bool valid;
    };
    const Case cases[] = {
        {y, vu, y, vu, true},
        {y, vu(cv::Rect(0, 0, 5, 3)), y, vu, false},  // 7 / 2 rows instead of (7 + 1) / 2
        {y, vu, y.colRange(0, 8), vu, false},
        {y, vu, y, cv::Mat(4, 5, CV_8UC1), false},
        {cv::Mat(), cv::Mat(), cv::Mat(), cv::Mat(), false},
    };
    for (const Case& c : cases) {
        // The first pyramid goes in with one level, so a size of 0 after a refusal shows that the
        // builder cleared it and left no old data behind.
        Pyramid a{y}, b, f, g;
        EXPECT_EQ(buildImagePyramids(c.ambY, c.ambVU, c.flashY, c.flashVU, a, b, f, g, 3), c.valid);
        EXPECT_EQ(a.size(), c.valid ? 3u : 0u);
        EXPECT_EQ(g.size(), c.valid ? 2u : 0u);
    }
}

TEST(PyramidBuild, TinyPlanesStayInsideTheirBuffers) {
    // Planes below the kernel's domain, each ending at a page: every tap mirrors inside.
    struct Case {
        int rows, cols;
    };
    // Halving with rounding up keeps an extent of 1 at 1, so even the 1 x 1 plane has all four
    // levels.
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{1, 5}, Case{5, 1}, Case{2, 7}, Case{4, 2}}) {
        const int vuRows = (c.rows + 1) / 2, vuCols = (c.cols + 1) / 2;
        PageEndPlane y(c.rows, c.cols, CV_8UC1), vu(vuRows, vuCols, CV_8UC2);
        // Constant planes are used because mirror cannot serve these extents. Whatever taps are
        // folded inside, the weights still sum to 256, so the value must come back unchanged.
        y.mat.setTo(cv::Scalar(77));
        vu.mat.setTo(cv::Scalar(90, 160));
        FramePyramids p = buildPyramids(y.mat, vu.mat, y.mat, vu.mat, 4);
        ASSERT_EQ(p.ambY.size(), 4u);
        for (size_t k = 1; k < 4; ++k) {
            EXPECT_TRUE(sameBytes(p.ambY[k], cv::Mat(p.ambY[k].size(), CV_8UC1, cv::Scalar(77))));
            EXPECT_EQ(p.ambY[k].rows, (p.ambY[k - 1].rows + 1) / 2);
        }
        for (size_t k = 1; k < 3; ++k)
            EXPECT_TRUE(sameBytes(p.flashVU[k],
                                  cv::Mat(p.flashVU[k].size(), CV_8UC2, cv::Scalar(90, 160))));
    }
}

// Level k + 1 of a nearest-neighbour pyramid from level k: the even rows and columns.
cv::Mat evenRowsAndColumns(const cv::Mat& level) {
    // Rounding up keeps 2 * r inside the level: 7 rows give 4, read from rows 0, 2, 4 and 6.
    cv::Mat next((level.rows + 1) / 2, (level.cols + 1) / 2, CV_8UC1);
    for (int r = 0; r < next.rows; ++r)
        for (int c = 0; c < next.cols; ++c)
            next.at<uint8_t>(r, c) = level.at<uint8_t>(2 * r, 2 * c);
    return next;
}

// The samples of a weight level as a plane of the level's size.
cv::Mat levelSamples(const WeightLevel& level) {
    // Reads through the level's own accessor, since a level may share the full-size map and its
    // samples then do not lie next to each other in memory.
    cv::Mat out(level.size, CV_8UC1);
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c) out.at<uint8_t>(r, c) = level.at(r, c);
    return out;
}

TEST(PyramidWeights, LevelsSampleLevelZeroAsTheHalvingsWould) {
    // Odd and even sides, sides of 1 and 2, and levels beyond the 1 x 1 one: every level must
    // hold what halving the previous level gives, sizes rounded up, and read only its map.
    struct Case {
        int rows, cols, levels;
    };
    // Halving k times samples the map at multiples of 2^k. Level 8 of the 750 x 1000 map is 3 x 4,
    // and its last sample is row 2 * 256 = 512, column 3 * 256 = 768.
    const Case kCases[] = {{37, 23, 4}, {64, 48, 5}, {33, 65, 7},    {1, 1, 3},
                           {2, 9, 5},   {17, 2, 6},  {750, 1000, 9}, {541, 961, 8}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
        // The map ends at a page: a sample read past it faults.
        PageEndBuffer buffer(static_cast<size_t>(c.rows) * c.cols);
        cv::Mat map(c.rows, c.cols, CV_8UC1, buffer.data());
        // copyTo writes into the existing memory because size and type already match. With another
        // size or type it would reallocate, and the map would no longer end at the page.
        randomPlane(c.rows, c.cols, CV_8UC1, uint64_t(c.rows * 1000 + c.cols)).copyTo(map);
        // Starts with two entries, so the builder has to set the level count itself, both upwards
        // and downwards; the cases ask for 3 to 9 levels.
        WeightPyramid pyr(2);
        buildWeightPyramid(map, pyr, c.levels);
        ASSERT_EQ(pyr.size(), size_t(c.levels));
        EXPECT_EQ(pyr[0].plane.data, map.data);
        EXPECT_EQ(pyr[0].step, 1);
        cv::Mat ref = map;
        for (int k = 0; k < c.levels; ++k) {
            EXPECT_EQ(pyr[k].size, ref.size()) << "level " << k;
            EXPECT_TRUE(pyr[k].fits()) << "level " << k;
            EXPECT_EQ(pyr[k].plane.data, map.data) << "level " << k;  // no buffer of its own
            EXPECT_TRUE(sameBytes(levelSamples(pyr[k]), ref)) << "level " << k;
            ref = evenRowsAndColumns(ref);
        }
    }
    const cv::Mat map = randomPlane(9, 7, CV_8UC1, 3);
    WeightPyramid pyr;
    // Asking for no levels still gives level 0 on the map, so back() is valid after a build.
    buildWeightPyramid(map, pyr, 0);
    ASSERT_EQ(pyr.size(), 1u);
    EXPECT_EQ(pyr[0].plane.data, map.data);
}

TEST(PyramidWeights, FilledLevelHasItsOwnPlane) {
    const cv::Mat map = randomPlane(21, 13, CV_8UC1, 4);
    const cv::Mat before = map.clone();
    WeightPyramid pyr;
    buildWeightPyramid(map, pyr, 3);
    // All levels start out on the map's memory, so filling this one in place would overwrite
    // samples that the finer levels also read. Filling has to give the level its own plane first.
    // The sizes go 21 x 13, 11 x 7, 6 x 4.
    fillWeightLevel(pyr.back(), 255);
    EXPECT_EQ(pyr.back().size, cv::Size(4, 6));
    EXPECT_TRUE(pyr.back().fits());
    EXPECT_TRUE(sameBytes(levelSamples(pyr.back()), cv::Mat(6, 4, CV_8UC1, cv::Scalar(255))));
    EXPECT_TRUE(sameBytes(map, before));  // the map and the other levels keep their values
    EXPECT_TRUE(sameBytes(levelSamples(pyr[1]), evenRowsAndColumns(map)));
}

// ---------------------------------------------------------------------------------------------
// Expansion kernels.

TEST(PyramidExpansion, FirstAndLastColumnsForOddAndEvenWidths) {
    for (int fine : {1, 2, 3, 4, 5, 6, 7, 8, 17, 18}) {
        const int coarse = (fine + 1) / 2;
        cv::Mat sums(1, coarse, CV_16UC1);
        // The values stop at 2040 = 8 * 255, the largest vertical sum the expansion can pass to
        // this kernel.
        cv::randu(sums, 0, 2041);
        PageEndBuffer in(static_cast<size_t>(coarse) * 2), out(static_cast<size_t>(fine));
        std::memcpy(in.data(), sums.data, static_cast<size_t>(coarse) * 2);
        upsampleRowH(reinterpret_cast<const uint16_t*>(in.data()), fine, out.data());
        const uint16_t* s = sums.ptr<uint16_t>(0);
        const int w = coarse;
        if (fine >= 3) {
            // The missing left neighbour is entry 1, so the even formula becomes (2 * s[1] + 6 *
            // s[0]) >> 6, which is the same as halving both the sum and the divisor.
            EXPECT_EQ(out.data()[0], (3 * s[0] + s[1]) >> 5) << "fine " << fine;
            if (fine % 2 == 1) {
                EXPECT_EQ(out.data()[fine - 1], (s[w - 2] + 3 * s[w - 1]) >> 5) << "fine " << fine;
            } else {
                // An even width ends with an even and an odd column on the last coarse entry. That
                // entry also stands for its right neighbour, which gives 6 + 1 = 7 in the first
                // and 2 * s >> 4 = s >> 3 in the second.
                EXPECT_EQ(out.data()[fine - 2], (s[w - 2] + 7 * s[w - 1]) >> 6) << "fine " << fine;
                EXPECT_EQ(out.data()[fine - 1], s[w - 1] >> 3) << "fine " << fine;
            }
        } else {
            // One coarse entry: it stands on both sides of itself.
            EXPECT_EQ(out.data()[0], (8 * s[0]) >> 6);
            if (fine == 2) {
                EXPECT_EQ(out.data()[1], s[0] >> 3);
            }
        }
        if (fine >= 3) {
            // The loop stops before fine - 2, because for an even width that column already uses
            // the edge formula checked above.
            for (int x = 1; x < fine - 2; ++x) {
                const int k = x / 2;
                const int expected = x % 2 == 0 ? (s[k - 1] + 6 * s[k] + s[k + 1]) >> 6
                                                : (s[k] + s[k + 1]) >> 4;
                EXPECT_EQ(out.data()[x], expected) << "fine " << fine << " x " << x;
            }
        }
    }
}

TEST(PyramidExpansion, VURowsExpandPerChannel) {
    for (int fine : {1, 2, 5, 6, 17, 18}) {
        const int coarse = (fine + 1) / 2;
        cv::Mat sums(1, coarse, CV_16UC2);
        cv::randu(sums, 0, 2041);
        PageEndBuffer in(static_cast<size_t>(coarse) * 4), out(static_cast<size_t>(fine) * 2);
        std::memcpy(in.data(), sums.data, static_cast<size_t>(coarse) * 4);
        upsampleRowVU(reinterpret_cast<const uint16_t*>(in.data()), fine, out.data());
        for (int p = 0; p < 2; ++p) {
            cv::Mat channel(1, coarse, CV_16UC1);
            // Splits off one channel so that the single-channel kernel can serve as the reference;
            // the interleaved result must be the same as expanding each channel alone.
            for (int k = 0; k < coarse; ++k) channel.at<uint16_t>(0, k) = sums.at<cv::Vec2w>(0, k)[p];
            std::vector<uint8_t> single(static_cast<size_t>(fine));
            upsampleRowH(channel.ptr<uint16_t>(0), fine, single.data());
            for (int x = 0; x < fine; ++x)
                EXPECT_EQ(out.data()[2 * x + p], single[x]) << "fine " << fine << " ch " << p;
        }
    }
}

TEST(PyramidExpansion, LastCoarseRowForOddAndEvenRows) {
    struct Case {
        int fineRows, unit, above, below;
    };
    const Case cases[] = {
        {5, 0, 1, 1}, {5, 1, 0, 2}, {5, 2, 1, 1},  // R odd: the last unit mirrors to row u - 1
        {6, 0, 1, 1}, {6, 2, 1, 2},                // R even: the last unit repeats itself
        {2, 0, 0, 0}, {1, 0, 0, 0},                // one coarse row reads only itself
    };
    for (const Case& c : cases) {
        // The coarse count decides whether row 0 has a row 1 to mirror to. With 1 or 2 fine rows
        // it has none, and both neighbours fall back to row 0.
        const int coarse = (c.fineRows + 1) / 2;
        EXPECT_EQ(expansionPrev(c.unit, coarse), c.above) << c.fineRows << " rows, unit " << c.unit;
        EXPECT_EQ(expansionNext(c.unit, c.fineRows, coarse), c.below)
            << c.fineRows << " rows, unit " << c.unit;
    }
}

TEST(PyramidExpansion, VerticalPassMatchesScalarAtLaneBoundaries) {
    for (int width : test::laneWidths()) {
        cv::Mat rows = randomPlane(3, std::max(width, 1), CV_8UC1, 20 + width);
        PageEndBuffer a(width), c(width), b(width);
        if (width > 0) {
            std::memcpy(a.data(), rows.ptr(0), width);
            std::memcpy(c.data(), rows.ptr(1), width);
            std::memcpy(b.data(), rows.ptr(2), width);
        }
        PageEndBuffer even(width * 2), odd(width * 2);
        std::vector<uint16_t> evenRef(width + 1), oddRef(width + 1);
        auto* e = reinterpret_cast<uint16_t*>(even.data());
        auto* o = reinterpret_cast<uint16_t*>(odd.data());
        // One call makes both fine rows of a coarse row: the even one from all three inputs, the
        // odd one from the centre and the row below.
        upsampleRows(a.data(), c.data(), b.data(), width, e, o);
        upsampleRowsScalar(a.data(), c.data(), b.data(), 0, width, evenRef.data(), oddRef.data());
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(e[x], evenRef[x]) << "width " << width;
            ASSERT_EQ(o[x], oddRef[x]) << "width " << width;
            // The formula is checked as well as the scalar kernel, so a mistake shared by the
            // scalar and the vectorised body is still found.
            ASSERT_EQ(e[x], rows.at<uint8_t>(0, x) + 6 * rows.at<uint8_t>(1, x) + rows.at<uint8_t>(2, x));
            ASSERT_EQ(o[x], 4 * (rows.at<uint8_t>(1, x) + rows.at<uint8_t>(2, x)));
        }
    }
}

TEST(PyramidExpansion, HorizontalPassMatchesScalarAtLaneBoundaries) {
    // Fine widths up to 80 cross the 16-byte steps of the luma and the VU bodies.
    for (int fine = 0; fine <= 80; ++fine) {
        const int coarse = (fine + 1) / 2;
        cv::Mat sums(1, std::max(coarse, 1), CV_16UC2);
        cv::randu(sums, 0, 2041);
        PageEndBuffer one(static_cast<size_t>(coarse) * 2), vu(static_cast<size_t>(coarse) * 4);
        if (coarse > 0) {
            // The same random values serve twice: the first coarse entries as a luma row, and all
            // of them as a row of VU pairs.
            std::memcpy(one.data(), sums.data, static_cast<size_t>(coarse) * 2);
            std::memcpy(vu.data(), sums.data, static_cast<size_t>(coarse) * 4);
        }
        PageEndBuffer out(static_cast<size_t>(fine)), outVU(static_cast<size_t>(fine) * 2);
        std::vector<uint8_t> ref(fine + 1), refVU(2 * fine + 1);
        upsampleRowH(reinterpret_cast<const uint16_t*>(one.data()), fine, out.data());
        upsampleRowHScalar(reinterpret_cast<const uint16_t*>(one.data()), fine, ref.data());
        upsampleRowVU(reinterpret_cast<const uint16_t*>(vu.data()), fine, outVU.data());
        upsampleRowVUScalar(reinterpret_cast<const uint16_t*>(vu.data()), fine, refVU.data());
        ASSERT_EQ(std::memcmp(out.data(), ref.data(), fine), 0) << "fine " << fine;
        ASSERT_EQ(std::memcmp(outVU.data(), refVU.data(), 2 * fine), 0) << "fine " << fine;
    }
}

TEST(PyramidExpansion, LaplacianRowIsTheSignedDifference) {
    const cv::Mat rows = randomPlane(2, 37, CV_8UC1, 50);
    // 0x7FFF lies outside the range of a difference of two bytes, so entries outside the requested
    // range show whether they were touched.
    std::vector<int16_t> lap(37, 0x7FFF);
    laplacianRowScalar(rows.ptr(0), rows.ptr(1), 2, 33, lap.data());
    for (int x = 0; x < 37; ++x)
        ASSERT_EQ(lap[x], x >= 2 && x < 33 ? rows.at<uint8_t>(0, x) - rows.at<uint8_t>(1, x)
                                           : 0x7FFF)
            << x;  // only [from, to)
}

TEST(PyramidExpansion, FusedLaplacianRowsMatchTheExpansionAtLaneBoundaries) {
    // Sums up to 2040 (the vertical sums of 255) and Gaussian rows of 0 and 255 among the random
    // ones, so the details reach both -255 and 255; every row ends at a page.
    for (int fine : decimationWidths()) {
        const int coarse = (fine + 1) / 2;
        cv::Mat sums(1, std::max(coarse, 1), CV_16UC2);
        cv::randu(sums, 0, 2041);
        const cv::Mat gRows = randomPlane(1, std::max(2 * fine, 1), CV_8UC1, 90 + fine);
        PageEndBuffer one(static_cast<size_t>(coarse) * 2), vu(static_cast<size_t>(coarse) * 4);
        PageEndBuffer g(static_cast<size_t>(fine)), gVU(static_cast<size_t>(fine) * 2);
        if (coarse > 0) {
            std::memcpy(one.data(), sums.data, static_cast<size_t>(coarse) * 2);
            std::memcpy(vu.data(), sums.data, static_cast<size_t>(coarse) * 4);
            std::memcpy(g.data(), gRows.data, static_cast<size_t>(fine));
            std::memcpy(gVU.data(), gRows.data, static_cast<size_t>(fine) * 2);
            // Every seventh sample is forced to an extreme, 255 at even columns and 0 at odd ones:
            // columns 0, 14 and 28 get 255, columns 7, 21 and 35 get 0.
            for (int x = 0; x < fine; x += 7) g.data()[x] = x % 2 ? 0 : 255;
        }
        // Sized for the VU row, which has two samples per fine column and two bytes per detail
        // value. The luma check reads only the first half of the details.
        PageEndBuffer up(static_cast<size_t>(fine) * 2), lap(static_cast<size_t>(fine) * 4);
        std::vector<uint8_t> refUp(2 * fine + 1);
        std::vector<int16_t> ref(2 * fine + 1);
        auto* lapOut = reinterpret_cast<int16_t*>(lap.data());
        const auto* s1 = reinterpret_cast<const uint16_t*>(one.data());
        const auto* s2 = reinterpret_cast<const uint16_t*>(vu.data());
        laplacianRowH(s1, g.data(), fine, up.data(), lapOut);
        // The reference takes the two steps apart, expansion to bytes and then subtraction. The
        // fused row must truncate the expansion before subtracting, or its details would differ.
        upsampleRowHScalar(s1, fine, refUp.data());
        laplacianRowScalar(g.data(), refUp.data(), 0, fine, ref.data());
        ASSERT_EQ(std::memcmp(lapOut, ref.data(), fine * 2), 0) << "fine " << fine;
        laplacianRowVU(s2, gVU.data(), fine, up.data(), lapOut);
        upsampleRowVUScalar(s2, fine, refUp.data());
        laplacianRowScalar(gVU.data(), refUp.data(), 0, 2 * fine, ref.data());
        ASSERT_EQ(std::memcmp(lapOut, ref.data(), fine * 4), 0) << "VU fine " << fine;
    }
}

TEST(PyramidExpansion, ConstantRowsExpandExactly) {
    for (int v = 0; v < 256; ++v)
        for (int fine = 1; fine <= 9; ++fine) {
            const int coarse = (fine + 1) / 2;
            std::vector<uint8_t> row(coarse, static_cast<uint8_t>(v));
            std::vector<uint16_t> even(coarse), odd(coarse);
            // With three equal rows both outputs are 8 * v: v + 6 * v + v for the even row and 4 *
            // (v + v) for the odd one. The horizontal pass then gives 64 * v >> 6 or 16 * v >> 4,
            // so v comes back without loss, edge columns included.
            upsampleRows(row.data(), row.data(), row.data(), coarse, even.data(), odd.data());
            std::vector<uint8_t> outEven(fine), outOdd(fine);
            upsampleRowH(even.data(), fine, outEven.data());
            upsampleRowH(odd.data(), fine, outOdd.data());
            for (int x = 0; x < fine; ++x) {
                ASSERT_EQ(outEven[x], v) << "fine " << fine;
                ASSERT_EQ(outOdd[x], v) << "fine " << fine;
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Laplacian level operations, run on their own (no producer) on levels that fit one ring.

TEST(PyramidLaplacian, LevelsMatchFullPlaneReference) {
    struct Case {
        int rows, cols;
    };
    for (const Case& c : {Case{5, 7}, Case{6, 8}, Case{37, 45}, Case{64, 33}}) {
        const cv::Mat gA = randomPlane(c.rows, c.cols, CV_8UC1, 30);
        const cv::Mat gF = randomPlane(c.rows, c.cols, CV_8UC1, 31);
        // The VU planes have the full size of the luma planes here, as chroma level k pairs with
        // luma level k + 1 in the pyramids.
        const cv::Mat gAVU = randomPlane(c.rows, c.cols, CV_8UC2, 32);
        const cv::Mat gFVU = randomPlane(c.rows, c.cols, CV_8UC2, 33);
        const cv::Mat cA = refPyrDown(gA), cF = refPyrDown(gF);
        const cv::Mat cAVU = refPyrDown(gAVU), cFVU = refPyrDown(gFVU);
        cv::Mat lapA, lapAVU, lapF, lapFVU, lap0A, lap0F;
        {
            RowOp2ImgYUVLapPyrU8S16 yuv(nullptr, gA, gAVU, cA, cAVU, gF, gFVU, cF, cFVU, lapA,
                                        lapAVU, lapF, lapFVU);
            RowOp2Img1ChLapPyrU8S16 luma(nullptr, gA, cA, gF, cF, lap0A, lap0F);
            // The work is counted in coarse rows, because each one yields two fine rows, or a
            // single one at the end of an odd height.
            EXPECT_EQ(yuv.totalRows, unsigned(cA.rows));
            // Declared after the operations, so it is destroyed before them. The results are
            // compared once the block has closed, when only the output Mats remain.
            RowPipeline pipeline;
            pipeline.append(yuv);
            pipeline.append(luma);
            runPipeline(pipeline);
        }
        EXPECT_TRUE(sameBytes(lapA, refLaplacian(gA, cA))) << c.rows << "x" << c.cols;
        EXPECT_TRUE(sameBytes(lapF, refLaplacian(gF, cF)));
        EXPECT_TRUE(sameBytes(lapAVU, refLaplacian(gAVU, cAVU)));
        EXPECT_TRUE(sameBytes(lapFVU, refLaplacian(gFVU, cFVU)));
        EXPECT_TRUE(sameBytes(lap0A, refLaplacian(gA, cA)));
        EXPECT_TRUE(sameBytes(lap0F, refLaplacian(gF, cF)));
    }
}

TEST(PyramidLaplacian, ConstantPyramidHasZeroDetail) {
    const cv::Mat g(50, 41, CV_8UC1, cv::Scalar(201));
    // The reduction keeps 201 and so does the expansion, so each detail value must be exactly 0;
    // any bias from rounding would show as a non-zero sample.
    const cv::Mat c = refPyrDown(g);
    cv::Mat lapA, lapF;
    {
        RowOp2Img1ChLapPyrU8S16 op(nullptr, g, c, g, c, lapA, lapF);
        RowPipeline pipeline;
        pipeline.append(op);
        runPipeline(pipeline);
    }
    EXPECT_EQ(cv::countNonZero(lapA), 0);
    EXPECT_EQ(cv::countNonZero(lapF), 0);
}

TEST(PyramidLaplacian, CoarsestLevelIsWidenedGaussian) {
    const cv::Mat gA = randomPlane(9, 11, CV_8UC1, 40), gF = randomPlane(9, 11, CV_8UC1, 41);
    const cv::Mat vA = randomPlane(9, 11, CV_8UC2, 42), vF = randomPlane(9, 11, CV_8UC2, 43);
    cv::Mat lapA, lapAVU, lapF, lapFVU, zeroY, zeroVU;
    {
        RowOp2ImgLapPyrInit op(nullptr, gA, vA, gF, vF, lapA, lapAVU, lapF, lapFVU, zeroY, zeroVU);
        // Nine rows make (9 + 1) / 2 = 5 units, the height of the next coarser level. The zeroed
        // planes checked below have that size too: 5 rows by (11 + 1) / 2 = 6 columns.
        EXPECT_EQ(op.totalRows, 5u);
        RowPipeline pipeline;
        pipeline.append(op);
        runPipeline(pipeline);
    }
    cv::Mat expected;
    gA.convertTo(expected, CV_16S);
    EXPECT_TRUE(sameBytes(lapA, expected));
    // CV_16S gives only the depth, so convertTo keeps the two channels and reallocates expected as
    // a two-channel plane.
    vF.convertTo(expected, CV_16S);
    EXPECT_TRUE(sameBytes(lapFVU, expected));
    EXPECT_EQ(zeroY.size(), cv::Size(6, 5));
    EXPECT_EQ(zeroVU.type(), CV_8UC2);
    EXPECT_EQ(cv::countNonZero(zeroY), 0);
    // countNonZero takes single-channel input only, so the VU plane is viewed as one channel of
    // twice the width.
    EXPECT_EQ(cv::countNonZero(zeroVU.reshape(1)), 0);
}

}  // namespace
}  // namespace duolux
