// The perspective warp: row kernels against a literal per-pixel form, and the streamed stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "registration/warp.h"
#include "registration/warp_rows.h"
#include "test_support.h"

namespace duolux {
namespace {

using Transform = std::array<float, 9>;

constexpr Transform kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Source position of output (x, y), each step in single precision as the warp defines it.
void sourcePosition(const Transform& h, int x, int y, float& X, float& Y) {
    const float fy = static_cast<float>(y), fx = static_cast<float>(x);
    const float cx = h[2] + fy * h[1], cy = h[5] + fy * h[4], cw = h[8] + fy * h[7];
    const float r = 1.0f / (cw + fx * h[6]);
    X = (cx + fx * h[0]) * r;
    Y = (cy + fx * h[3]) * r;
}

bool truncates(float v, long long& out) {
    if (!std::isfinite(v) || std::fabs(v) > 1e9f) return false;
    out = static_cast<long long>(std::trunc(v));
    return true;
}

unsigned frac256(float v) {
    const double scaled = static_cast<double>(v) * 256.0;
    return scaled < 0.0 ? 0u : static_cast<unsigned>(static_cast<long long>(scaled) % 256);
}

uint8_t referenceLuma(const cv::Mat& src, const Transform& h, int x, int y) {
    float X, Y;
    sourcePosition(h, x, y, X, Y);
    long long ix, iy;
    if (!truncates(X, ix) || !truncates(Y, iy)) return 0;
    if (ix < 0 || ix > src.cols - 2 || iy < 0 || iy > src.rows - 2) return 0;
    const int fx = static_cast<int>(frac256(X)), fy = static_cast<int>(frac256(Y));
    const int w00 = ((255 - fx) * (255 - fy)) / 256, w10 = (fx * (255 - fy)) / 256;
    const int w01 = ((255 - fx) * fy) / 256, w11 = (fx * fy) / 256;
    const int i = static_cast<int>(ix), j = static_cast<int>(iy);
    const int sum = src.at<uint8_t>(j, i) * w00 + src.at<uint8_t>(j, i + 1) * w10 +
                    src.at<uint8_t>(j + 1, i) * w01 + src.at<uint8_t>(j + 1, i + 1) * w11;
    return static_cast<uint8_t>(sum / 256);
}

cv::Vec2b referenceChroma(const cv::Mat& src, const Transform& h, int x, int y) {
    float X, Y;
    sourcePosition(h, x, y, X, Y);
    long long ix, iy;
    if (!truncates(X + 0.5f, ix) || !truncates(Y + 0.5f, iy)) return cv::Vec2b(0, 0);
    if (ix < 0 || ix >= src.cols || iy < 0 || iy >= src.rows) return cv::Vec2b(0, 0);
    return src.at<cv::Vec2b>(static_cast<int>(iy), static_cast<int>(ix));
}

cv::Mat referenceLumaPlane(const cv::Mat& src, const Transform& h, cv::Size size) {
    cv::Mat out(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) out.at<uint8_t>(y, x) = referenceLuma(src, h, x, y);
    return out;
}

cv::Mat referenceChromaPlane(const cv::Mat& src, const Transform& h, cv::Size size) {
    cv::Mat out(size, CV_8UC2);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) out.at<cv::Vec2b>(y, x) = referenceChroma(src, h, x, y);
    return out;
}

// One luma row written at the end of a page, so a write past `width` faults.
std::vector<uint8_t> lumaRow(const cv::Mat& src, const Transform& h, int width, int y) {
    test::PageEndBuffer buffer(static_cast<size_t>(width) + 1);
    uint8_t* out = buffer.data() + 1;
    warpLumaRow(src.data, src.cols, src.rows, src.step, h.data(), 0, width, y, out);
    return std::vector<uint8_t>(out, out + width);
}

std::vector<uint8_t> chromaRow(const cv::Mat& src, const Transform& h, int width, int y) {
    test::PageEndBuffer buffer(2 * static_cast<size_t>(width) + 1);
    uint8_t* out = buffer.data() + 1;
    warpChromaRow(src.data, src.cols, src.rows, src.step, h.data(), 0, width, y, out);
    return std::vector<uint8_t>(out, out + 2 * width);
}

// A source plane whose last row ends at a page boundary, so a read past it faults.
class PageEndPlane {
public:
    PageEndPlane(const cv::Mat& m)
        : buffer_(m.total() * m.elemSize()),
          plane_(m.rows, m.cols, m.type(), buffer_.data()) {
        m.copyTo(plane_);
    }
    const cv::Mat& plane() const { return plane_; }

private:
    test::PageEndBuffer buffer_;
    cv::Mat plane_;
};

TEST(WarpLumaRow, IdentityScalesByTwoFiftyFourAndZeroesLastRowAndColumn) {
    const cv::Mat src = test::randomPlane(9, 13);
    for (int y = 0; y < src.rows; ++y) {
        const std::vector<uint8_t> row = lumaRow(src, kIdentity, src.cols, y);
        for (int x = 0; x < src.cols; ++x) {
            const bool inside = x <= src.cols - 2 && y <= src.rows - 2;
            const int expected = inside ? src.at<uint8_t>(y, x) * 254 / 256 : 0;
            ASSERT_EQ(row[x], expected) << "x " << x << " y " << y;
        }
    }
}

TEST(WarpLumaRow, WhitePixelHitExactlyComesOutAs253) {
    const cv::Mat src(4, 4, CV_8UC1, cv::Scalar(255));
    EXPECT_EQ(lumaRow(src, kIdentity, 3, 0), std::vector<uint8_t>(3, 253));
}

TEST(WarpLumaRow, HalfPixelShiftUsesWeights126And127) {
    const cv::Mat src = test::randomPlane(6, 11, CV_8UC1, 7);
    const Transform h = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
    for (int y = 0; y < src.rows; ++y) {
        const std::vector<uint8_t> row = lumaRow(src, h, src.cols, y);
        for (int x = 0; x < src.cols; ++x) {
            const bool inside = x <= src.cols - 2 && y <= src.rows - 2;
            const int expected =
                inside ? (126 * src.at<uint8_t>(y, x) + 127 * src.at<uint8_t>(y, x + 1)) >> 8 : 0;
            ASSERT_EQ(row[x], expected) << "x " << x << " y " << y;
        }
    }
}

TEST(WarpLumaRow, PositionsJustLeftOfColumnZeroSampleIt) {
    const cv::Mat src = test::randomPlane(5, 6, CV_8UC1, 9);
    struct Case {
        float shift;
        uint8_t expected;  // output column 0, row 1
    };
    const Case cases[] = {
        {-0.5f, static_cast<uint8_t>(src.at<uint8_t>(1, 0) * 254 / 256)},
        {-0.999f, static_cast<uint8_t>(src.at<uint8_t>(1, 0) * 254 / 256)},
        {-1.0f, 0},
        {-1.5f, 0},
    };
    for (const Case& c : cases) {
        const Transform h = {1, 0, c.shift, 0, 1, 0, 0, 0, 1};
        EXPECT_EQ(lumaRow(src, h, 3, 1)[0], c.expected) << "shift " << c.shift;
    }
    // The same along y: row -0.5 reads row 0 with the fraction 0.
    const Transform up = {1, 0, 0, 0, 1, -0.5f, 0, 0, 1};
    EXPECT_EQ(lumaRow(src, up, 3, 0)[2], src.at<uint8_t>(0, 2) * 254 / 256);
}

// Zero or non-finite denominators and positions far outside the integer range give 0.
TEST(WarpLumaRow, UnusablePositionsGiveZero) {
    const cv::Mat src(8, 8, CV_8UC1, cv::Scalar(200));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Transform h;
        int column;  // the column of row 0 that must be 0
    };
    const Case cases[] = {
        {"D = 0 at column 5", {1, 0, 0, 0, 1, 0, -1, 0, 5}, 5},
        {"D = 0 with zero numerators", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"huge X", {1e30f, 0, 0, 0, 1, 0, 0, 0, 1}, 3},
        {"huge negative Y", {1, 0, 0, 0, 1, -3e9f, 0, 0, 1}, 3},
        {"NaN entry", {1, 0, nan, 0, 1, 0, 0, 0, 1}, 3},
        {"infinite entry", {1, 0, 0, 0, 1, inf, 0, 0, 1}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lumaRow(src, c.h, 8, 0)[c.column], 0) << c.name;
        EXPECT_EQ(chromaRow(src.reshape(2), c.h, 8, 0)[2 * c.column], 0) << c.name;
    }
}

TEST(WarpChromaRow, IdentityCopiesPairs) {
    const cv::Mat src = test::randomPlane(7, 9, CV_8UC2, 3);
    for (int y = 0; y < src.rows; ++y) {
        const std::vector<uint8_t> row = chromaRow(src, kIdentity, src.cols, y);
        ASSERT_EQ(0, std::memcmp(row.data(), src.ptr(y), row.size())) << "row " << y;
    }
}

TEST(WarpChromaRow, NearestPairAtTheEdges) {
    const cv::Mat src = test::randomPlane(4, 5, CV_8UC2, 5);
    const cv::Vec2b first = src.at<cv::Vec2b>(2, 0), last = src.at<cv::Vec2b>(2, 4);
    struct Case {
        float shift;
        int column;
        cv::Vec2b expected;
    };
    const Case cases[] = {
        {-1.4f, 0, first},           // X + 0.5 = -0.9 truncates to column 0
        {-1.5f, 0, cv::Vec2b(0, 0)},  // X + 0.5 = -1
        {-0.6f, 1, first},           // X + 0.5 = 0.9
        {0.4f, 4, last},             // X + 0.5 = 4.9
        {0.5f, 4, cv::Vec2b(0, 0)},  // X + 0.5 = 5 = cols
    };
    for (const Case& c : cases) {
        const Transform h = {1, 0, c.shift, 0, 1, 0, 0, 0, 1};
        const std::vector<uint8_t> row = chromaRow(src, h, 5, 2);
        EXPECT_EQ(row[2 * c.column], c.expected[0]) << "shift " << c.shift;
        EXPECT_EQ(row[2 * c.column + 1], c.expected[1]) << "shift " << c.shift;
    }
}

// Every width, including those below and around a group of four, writes exactly the per-pixel
// result in every column; sources and outputs end at a page boundary.
TEST(WarpRows, EveryWidthMatchesThePerPixelForm) {
    const PageEndPlane luma(test::randomPlane(21, 40, CV_8UC1, 11));
    const PageEndPlane chroma(test::randomPlane(21, 40, CV_8UC2, 12));
    const Transform h = {0.93f, 0.12f, 1.7f, -0.08f, 1.05f, 0.6f, 0.0009f, -0.0013f, 1.02f};
    for (int width = 0; width <= 45; ++width) {
        for (int y : {0, 7, 20}) {
            const std::vector<uint8_t> l = lumaRow(luma.plane(), h, width, y);
            const std::vector<uint8_t> c = chromaRow(chroma.plane(), h, width, y);
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(l[x], referenceLuma(luma.plane(), h, x, y)) << width << " " << x;
                const cv::Vec2b pair = referenceChroma(chroma.plane(), h, x, y);
                ASSERT_EQ(c[2 * x], pair[0]) << width << " " << x;
                ASSERT_EQ(c[2 * x + 1], pair[1]) << width << " " << x;
            }
        }
    }
}

// The grouped kernels against the one-by-one forms, byte for byte, at widths around every
// group boundary, for transforms that keep positions inside, cross D = 0 mid-row, leave the
// integer range, or carry subnormal coefficients.
TEST(WarpRows, GroupedColumnsMatchTheOneByOneForm) {
    const PageEndPlane luma(test::randomPlane(33, 29, CV_8UC1, 13));
    const PageEndPlane chroma(test::randomPlane(33, 29, CV_8UC2, 14));
    const PageEndPlane tinyChroma(test::randomPlane(1, 1, CV_8UC2, 15));
    const Transform transforms[] = {
        kIdentity,
        {0.93f, 0.12f, 1.7f, -0.08f, 1.05f, 0.6f, 0.0009f, -0.0013f, 1.02f},
        {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, -0.1f, 0.0f, 1.5f},  // D = 0 at x = 15
        {-1.0f, 0.2f, 28.9f, 0.3f, -1.0f, 31.0f, 0.0f, 0.0f, 1.0f},
        {3e9f, 0.0f, -1e10f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f},
        {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1e-39f, 0.0f, 1e-38f},
    };
    // A range may start anywhere (the warp writes only the columns of the valid rectangle):
    // columns before the start keep what they held, in both forms.
    constexpr uint8_t kKept = 0xA5;
    cv::RNG rng(16);
    for (const Transform& h : transforms) {
        for (int width = 0; width <= 41; ++width) {
            for (int from : {0, 1, 3, 8, 9, 17}) {
                if (from > width) continue;
                const int y = rng.uniform(0, 33);
                test::PageEndBuffer grouped(2 * width + 1), single(2 * width + 1);
                std::memset(grouped.data(), kKept, 2 * width + 1);
                std::memset(single.data(), kKept, 2 * width + 1);
                warpLumaRow(luma.plane().data, 29, 33, luma.plane().step, h.data(), from, width, y,
                            grouped.data());
                warpLumaRowScalar(luma.plane().data, 29, 33, luma.plane().step, h.data(), from,
                                  width, y, single.data());
                ASSERT_EQ(0, std::memcmp(grouped.data(), single.data(), width))
                    << "luma width " << width << " from " << from;
                for (int x = 0; x < from; ++x) ASSERT_EQ(grouped.data()[x], kKept) << x;
                for (const PageEndPlane* plane : {&chroma, &tinyChroma}) {
                    const cv::Mat& p = plane->plane();
                    std::memset(grouped.data(), kKept, 2 * width + 1);
                    std::memset(single.data(), kKept, 2 * width + 1);
                    warpChromaRow(p.data, p.cols, p.rows, p.step, h.data(), from, width, y,
                                  grouped.data());
                    warpChromaRowScalar(p.data, p.cols, p.rows, p.step, h.data(), from, width, y,
                                        single.data());
                    ASSERT_EQ(0, std::memcmp(grouped.data(), single.data(), 2 * width))
                        << "chroma width " << width << " from " << from << " source " << p.cols;
                    for (int x = 0; x < 2 * from; ++x) ASSERT_EQ(grouped.data()[x], kKept) << x;
                }
            }
        }
    }
}

// Translations that put runs of eight columns along one source row against the right-hand edge
// and on the last rows a neighbourhood or a pair can use, where a run reads the last bytes of
// the source (which ends at a guard page): the grouped kernels still match the one-by-one forms.
TEST(WarpRows, RunsAlongTheLastSourceBytesMatchTheOneByOneForm) {
    const PageEndPlane luma(test::randomPlane(12, 24, CV_8UC1, 17));
    const PageEndPlane chroma(test::randomPlane(12, 24, CV_8UC2, 18));
    for (float tx : {-2.0f, -1.5f, -1.0f, -0.25f, 0.0f, 0.5f, 1.0f}) {
        for (float ty : {-0.5f, 0.0f, 0.75f}) {
            const Transform h = {1, 0, tx, 0, 1, ty, 0, 0, 1};
            for (int width : {8, 16, 24}) {
                for (int y : {9, 10, 11}) {
                    test::PageEndBuffer grouped(2 * width), single(2 * width);
                    const cv::Mat& l = luma.plane();
                    warpLumaRow(l.data, l.cols, l.rows, l.step, h.data(), 0, width, y, grouped.data());
                    warpLumaRowScalar(l.data, l.cols, l.rows, l.step, h.data(), 0, width, y, single.data());
                    ASSERT_EQ(0, std::memcmp(grouped.data(), single.data(), width))
                        << "luma " << tx << " " << ty << " width " << width << " y " << y;
                    const cv::Mat& c = chroma.plane();
                    warpChromaRow(c.data, c.cols, c.rows, c.step, h.data(), 0, width, y, grouped.data());
                    warpChromaRowScalar(c.data, c.cols, c.rows, c.step, h.data(), 0, width, y, single.data());
                    ASSERT_EQ(0, std::memcmp(grouped.data(), single.data(), 2 * width))
                        << "chroma " << tx << " " << ty << " width " << width << " y " << y;
                }
            }
        }
    }
}

// A plane seen inside a wider random buffer: the bytes after each row are other pixels and the
// last row ends at a page boundary, so a read past a row's end gives a wrong byte and a read
// past the plane faults.
class PaddedPageEndPlane {
public:
    PaddedPageEndPlane(int rows, int cols, int type, int pad, uint64_t seed)
        : buffer_(static_cast<size_t>(rows) * (cols + pad) * CV_ELEM_SIZE(type)) {
        cv::Mat whole(rows, cols + pad, type, buffer_.data());
        test::randomPlane(rows, cols + pad, type, seed).copyTo(whole);
        plane_ = whole(cv::Rect(pad, 0, cols, rows));
    }
    const cv::Mat& plane() const { return plane_; }

private:
    test::PageEndBuffer buffer_;
    cv::Mat plane_;
};

// The grouped and the one-by-one kernels on columns `from` ... `width` - 1 of row `y`, into
// page-end rows prefilled with a marker: every byte the same, the columns before `from` kept.
::testing::AssertionResult groupedRowsAgree(const cv::Mat& luma, const cv::Mat& chroma,
                                            const Transform& h, int from, int width, int y) {
    constexpr uint8_t kKept = 0xA5;
    const size_t bytes = 2 * static_cast<size_t>(width);
    test::PageEndBuffer grouped(bytes), single(bytes);
    std::memset(grouped.data(), kKept, bytes);
    std::memset(single.data(), kKept, bytes);
    warpLumaRow(luma.data, luma.cols, luma.rows, luma.step, h.data(), from, width, y, grouped.data());
    warpLumaRowScalar(luma.data, luma.cols, luma.rows, luma.step, h.data(), from, width, y,
                      single.data());
    for (int x = 0; x < width; ++x)
        if (grouped.data()[x] != single.data()[x] || (x < from && grouped.data()[x] != kKept))
            return ::testing::AssertionFailure() << "luma column " << x << ": " << int(grouped.data()[x])
                                                 << " vs " << int(single.data()[x]);
    std::memset(grouped.data(), kKept, bytes);
    std::memset(single.data(), kKept, bytes);
    warpChromaRow(chroma.data, chroma.cols, chroma.rows, chroma.step, h.data(), from, width, y,
                  grouped.data());
    warpChromaRowScalar(chroma.data, chroma.cols, chroma.rows, chroma.step, h.data(), from, width,
                        y, single.data());
    for (size_t i = 0; i < bytes; ++i)
        if (grouped.data()[i] != single.data()[i] || (i < 2 * size_t(from) && grouped.data()[i] != kKept))
            return ::testing::AssertionFailure() << "chroma byte " << i << ": " << int(grouped.data()[i])
                                                 << " vs " << int(single.data()[i]);
    return ::testing::AssertionSuccess();
}

// Random transforms near the identity (rotations both ways, scales, shears, perspective,
// shifts that leave the source) and a few far from it, on sources whose rows are followed by
// other bytes: groups of sixteen along one or two source rows, groups that step off them, and
// every width around the lane boundaries, the same bytes as the one-by-one forms.
TEST(WarpRows, RandomTransformsMatchTheOneByOneFormAtEveryLaneWidth) {
    const PaddedPageEndPlane luma(67, 150, CV_8UC1, 13, 71);
    const PaddedPageEndPlane chroma(67, 150, CV_8UC2, 5, 72);
    std::vector<Transform> transforms = {
        {1, 0, 0.375f, 0, 1, 0.625f, 0, 0, 1},
        {1, 0, -3.0f, 0, 1, -2.0f, 0, 0, 1},          // integer shift, every fraction 0
        {0.87758f, -0.47943f, 40, 0.47943f, 0.87758f, -20, 0, 0, 1},  // half a radian
        {0.5f, 0, 3.3f, 0, 0.5f, 1.7f, 0, 0, 1},      // every other source column
        {2.0f, 0, -5.1f, 0, 2.0f, 0.2f, 0, 0, 1},     // columns twice over
        {1, 0, 130.5f, 0, 1, 0.5f, 0, 0, 1},          // mostly right of the source
        {1, 0, 0, 0, 1, 0, -0.0125f, 0, 1.5f},        // D = 0 at column 120
        {1, 0, -15, 0, 1, 0, -0.125f, 0, 1.875f},     // 0 / 0 at column 15 of row 0
    };
    cv::RNG rng(73);
    for (int i = 0; i < 24; ++i) {
        const float a = static_cast<float>(rng.uniform(-0.06, 0.06));
        const float sx = static_cast<float>(rng.uniform(0.97, 1.03));
        const float sy = static_cast<float>(rng.uniform(0.97, 1.03));
        const float shear = static_cast<float>(rng.uniform(-0.01, 0.01));
        transforms.push_back({sx * std::cos(a), -std::sin(a) + shear,
                              static_cast<float>(rng.uniform(-25.0, 25.0)), std::sin(a),
                              sy * std::cos(a), static_cast<float>(rng.uniform(-12.0, 12.0)),
                              static_cast<float>(rng.uniform(-3e-4, 3e-4)),
                              static_cast<float>(rng.uniform(-3e-4, 3e-4)), 1.0f});
    }
    for (size_t t = 0; t < transforms.size(); ++t) {
        const Transform& h = transforms[t];
        for (int y : {0, 1, 33, 64, 65, 66, rng.uniform(0, 67)}) {
            for (int width : test::laneWidths()) {
                for (int from : {0, 1, 17}) {
                    if (from > width) continue;
                    ASSERT_TRUE(groupedRowsAgree(luma.plane(), chroma.plane(), h, from, width, y))
                        << "transform " << t << " row " << y << " width " << width << " from " << from;
                }
            }
        }
    }
}

// Shifts and small rotations that put groups of sixteen against every edge a run may reach:
// starting at source column 0 or 1, ending at the last pixel a neighbourhood (or a pair) can
// use, on the last two rows, and along two rows where the lower one has no row below it. The
// source ends at a guard page.
TEST(WarpRows, RunsAtTheSourceEdgesMatchTheOneByOneForm) {
    const PageEndPlane luma(test::randomPlane(14, 37, CV_8UC1, 81));
    const PageEndPlane chroma(test::randomPlane(14, 37, CV_8UC2, 82));
    std::vector<Transform> transforms;
    for (float tx : {-1.75f, -1.0f, -0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 1.5f})
        for (float ty : {-0.75f, -0.25f, 0.0f, 0.5f}) transforms.push_back({1, 0, tx, 0, 1, ty, 0, 0, 1});
    for (float a : {-0.03f, 0.03f})
        for (float ty : {-0.5f, 0.25f}) transforms.push_back({1, -a, 0.5f, a, 1, ty, 0, 0, 1});
    for (const Transform& h : transforms) {
        for (int y = 0; y < 14; ++y) {
            for (int from = 0; from <= 16; ++from) {
                for (int width : {37, 40}) {
                    ASSERT_TRUE(groupedRowsAgree(luma.plane(), chroma.plane(), h, from, width, y))
                        << "shift " << h[2] << " " << h[5] << " rotation " << h[3] << " row " << y
                        << " from " << from << " width " << width;
                }
            }
        }
    }
}

TEST(WarpRows, SourcesTooSmallForANeighbourhoodGiveZero) {
    const cv::Mat column = test::randomPlane(6, 1, CV_8UC1, 2);
    const cv::Mat row = test::randomPlane(1, 6, CV_8UC1, 2);
    const Transform left = {1, 0, -0.5f, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(lumaRow(column, left, 4, 1), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(lumaRow(row, kIdentity, 4, 0), std::vector<uint8_t>(4, 0));
}

// A V/U source without a pair: positions in (-1, 0) truncate to pair 0, which does not exist,
// so every output pair is (0, 0) and nothing is read. The source pointer sits at an
// inaccessible page.
TEST(WarpRows, EmptyChromaSourceGivesZeroWithoutReading) {
    test::PageEndBuffer nothing(0);
    const Transform left = {1, 0, -0.7f, 0, 1, -0.7f, 0, 0, 1};  // sx = sy = -0.2 at x = y = 0
    struct Case {
        int cols, rows;
    };
    for (const Case& c : {Case{0, 3}, Case{3, 0}, Case{0, 0}}) {
        for (int width : {1, 3, 4, 9}) {
            test::PageEndBuffer out(2 * static_cast<size_t>(width));
            std::memset(out.data(), 0x5A, out.size());
            warpChromaRow(nothing.data(), c.cols, c.rows, 2 * static_cast<size_t>(c.cols), left.data(),
                          0, width, 0, out.data());
            EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()),
                      std::vector<uint8_t>(out.size(), 0))
                << c.cols << "x" << c.rows << " width " << width;
        }
    }
}

Transform chromaOf(const Transform& h) {
    Transform c = h;
    c[2] *= 0.5f;
    c[5] *= 0.5f;
    c[6] *= 2.0f;
    c[7] *= 2.0f;
    return c;
}

cv::Mat asMat(const Transform& h) { return cv::Mat(3, 3, CV_32FC1, const_cast<float*>(h.data())).clone(); }

// Full planes through the pool, compared with the per-pixel form over the whole plane; 103
// row units keep more than 32 in flight at once.
TEST(WarpPlanes, StreamedPlanesMatchThePerPixelForm) {
    struct Case {
        int cols, rows;
        Transform h;
    };
    const Case cases[] = {
        {142, 206, {0.98f, 0.05f, 3.3f, -0.04f, 1.01f, -2.1f, 0.00012f, -0.0002f, 1.0f}},
        {38, 14, {1.0f, 0.0f, -0.5f, 0.0f, 1.0f, 0.25f, 0.0f, 0.0f, 1.0f}},
        {6, 2, kIdentity},
    };
    for (const Case& c : cases) {
        const cv::Mat srcY = test::randomPlane(c.rows, c.cols, CV_8UC1, 21);
        const cv::Mat srcVU = test::randomPlane(c.rows / 2, c.cols / 2, CV_8UC2, 22);
        cv::Mat dstY, dstVU;
        warpPlanes(srcY, srcVU, dstY, dstVU, asMat(c.h));
        ASSERT_EQ(dstY.type(), CV_8UC1);
        ASSERT_EQ(dstVU.type(), CV_8UC2);
        EXPECT_EQ(cv::norm(dstY, referenceLumaPlane(srcY, c.h, srcY.size()), cv::NORM_INF), 0)
            << c.cols << "x" << c.rows;
        EXPECT_EQ(cv::norm(dstVU, referenceChromaPlane(srcVU, chromaOf(c.h), srcVU.size()),
                           cv::NORM_INF),
                  0)
            << c.cols << "x" << c.rows;
    }
}

// Only an area and its chroma half are warped, in place into outputs that already have the
// plane sizes: the area holds the whole plane's bytes, everything else keeps its fill. Areas
// at the corners, in the middle with vector groups starting off their boundary, and reaching
// past the plane (clipped).
TEST(WarpPlanes, AnAreaIsWarpedAndNothingElseIsWritten) {
    const cv::Mat srcY = test::randomPlane(206, 142, CV_8UC1, 23);
    const cv::Mat srcVU = test::randomPlane(103, 71, CV_8UC2, 24);
    const Transform h = {0.98f, 0.05f, 3.3f, -0.04f, 1.01f, -2.1f, 0.00012f, -0.0002f, 1.0f};
    cv::Mat wholeY, wholeVU;
    warpPlanes(srcY, srcVU, wholeY, wholeVU, asMat(h));
    const cv::Rect areas[] = {{0, 0, 142, 206}, {10, 20, 100, 150}, {6, 2, 18, 18},
                              {120, 190, 40, 40}, {0, 0, 0, 0}};
    for (const cv::Rect& area : areas) {
        const cv::Rect luma = area & cv::Rect(0, 0, 142, 206);
        const cv::Rect chroma(luma.x / 2, luma.y / 2, luma.width / 2, luma.height / 2);
        cv::Mat dstY(206, 142, CV_8UC1, cv::Scalar(0x5A)), dstVU(103, 71, CV_8UC2, cv::Scalar(7, 9));
        const uint8_t* bufferY = dstY.data;
        const uint8_t* bufferVU = dstVU.data;
        warpPlanes(srcY, srcVU, dstY, dstVU, asMat(h), area);
        ASSERT_EQ(dstY.data, bufferY);
        ASSERT_EQ(dstVU.data, bufferVU);
        cv::Mat expectedY(206, 142, CV_8UC1, cv::Scalar(0x5A)), expectedVU(103, 71, CV_8UC2, cv::Scalar(7, 9));
        if (!luma.empty()) {
            cv::Mat intoY = expectedY(luma), intoVU = expectedVU(chroma);
            wholeY(luma).copyTo(intoY);
            wholeVU(chroma).copyTo(intoVU);
        }
        EXPECT_EQ(cv::norm(dstY, expectedY, cv::NORM_INF), 0) << area;
        EXPECT_EQ(cv::norm(dstVU, expectedVU, cv::NORM_INF), 0) << area;
    }
}

// A chroma sample sits on luma pixel (2i, 2j): a luma shift of (4, 2) moves chroma by (2, 1).
TEST(WarpPlanes, ChromaFollowsTheLumaTransformAtHalfResolution) {
    const cv::Mat srcY = test::randomPlane(16, 20, CV_8UC1, 1);
    const cv::Mat srcVU = test::randomPlane(8, 10, CV_8UC2, 2);
    const Transform h = {1, 0, 4, 0, 1, 2, 0, 0, 1};
    cv::Mat dstY, dstVU;
    warpPlanes(srcY, srcVU, dstY, dstVU, asMat(h));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x + 2 < 10 && y + 1 < 8;
            const cv::Vec2b expected = inside ? srcVU.at<cv::Vec2b>(y + 1, x + 2) : cv::Vec2b(0, 0);
            ASSERT_EQ(dstVU.at<cv::Vec2b>(y, x), expected) << x << " " << y;
        }
}

TEST(WarpPlanes, OutputsSharingTheSourcesGetFreshBuffers) {
    const cv::Mat originalY = test::randomPlane(24, 30, CV_8UC1, 31);
    const cv::Mat originalVU = test::randomPlane(12, 15, CV_8UC2, 32);
    const Transform h = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};

    cv::Mat srcY = originalY.clone(), srcVU = originalVU.clone();
    cv::Mat dstY = srcY;  // the same buffer through a second header
    warpPlanes(srcY, srcVU, dstY, srcVU, asMat(h));  // the VU output is the source object itself
    EXPECT_NE(dstY.data, srcY.data);
    EXPECT_EQ(cv::norm(srcY, originalY, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(dstY, referenceLumaPlane(originalY, h, originalY.size()), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(srcVU, referenceChromaPlane(originalVU, chromaOf(h), originalVU.size()),
                       cv::NORM_INF),
              0);

    // An output that is an overlapping view of the source's buffer is not written in place.
    cv::Mat wide(24, 31, CV_8UC1);
    originalY.copyTo(wide(cv::Rect(0, 0, 30, 24)));
    const cv::Mat wideCopy = wide.clone();
    cv::Mat view = wide(cv::Rect(1, 0, 30, 24));
    cv::Mat vu;
    warpPlanes(wide(cv::Rect(0, 0, 30, 24)), originalVU, view, vu, asMat(h));
    EXPECT_EQ(cv::norm(wide, wideCopy, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(view, referenceLumaPlane(originalY, h, originalY.size()), cv::NORM_INF), 0);

    // A V/U output laid over the luma source's bytes is not written there either.
    cv::Mat lumaSource = originalY.clone();
    cv::Mat vuOverLuma = lumaSource.reshape(2)(cv::Rect(0, 0, 15, 12));
    cv::Mat lumaOut;
    warpPlanes(lumaSource, originalVU, lumaOut, vuOverLuma, asMat(h));
    EXPECT_EQ(cv::norm(lumaSource, originalY, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(vuOverLuma, referenceChromaPlane(originalVU, chromaOf(h), originalVU.size()),
                       cv::NORM_INF),
              0);
}

TEST(WarpPlanes, OutputsTakeTheSourceSizesAndTypes) {
    const cv::Mat srcY = test::randomPlane(10, 14, CV_8UC1, 41);
    const cv::Mat srcVU = test::randomPlane(5, 7, CV_8UC2, 42);
    cv::Mat dstY(3, 3, CV_32FC3), dstVU(50, 2, CV_16SC1);
    warpPlanes(srcY, srcVU, dstY, dstVU, asMat(kIdentity));
    EXPECT_EQ(dstY.size(), srcY.size());
    EXPECT_EQ(dstY.type(), CV_8UC1);
    EXPECT_EQ(dstVU.size(), srcVU.size());
    EXPECT_EQ(dstVU.type(), CV_8UC2);
    EXPECT_EQ(cv::norm(dstVU, srcVU, cv::NORM_INF), 0);
}

// A double-precision transform is converted; one that is not nine values fills with 0.
TEST(WarpPlanes, TransformLayouts) {
    const cv::Mat srcY = test::randomPlane(10, 14, CV_8UC1, 51);
    const cv::Mat srcVU = test::randomPlane(5, 7, CV_8UC2, 52);
    cv::Mat dstY, dstVU;
    warpPlanes(srcY, srcVU, dstY, dstVU, cv::Mat::eye(3, 3, CV_64F));
    EXPECT_EQ(cv::norm(dstVU, srcVU, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(dstY, referenceLumaPlane(srcY, kIdentity, srcY.size()), cv::NORM_INF), 0);

    warpPlanes(srcY, srcVU, dstY, dstVU, cv::Mat::eye(2, 3, CV_32F));
    EXPECT_EQ(cv::countNonZero(dstY), 0);
    EXPECT_EQ(cv::countNonZero(dstVU.reshape(1)), 0);
    warpPlanes(srcY, srcVU, dstY, dstVU, cv::Mat());
    EXPECT_EQ(cv::countNonZero(dstY), 0);
}

// Luma rows that are not twice the chroma rows: every row of both outputs is still written
// and nothing is written past either plane.
TEST(WarpPlanes, UnpairedRowCountsWriteEveryRowOfBothPlanes) {
    struct Case {
        int lumaRows, chromaRows;
    };
    for (const Case& c : {Case{11, 5}, Case{10, 8}, Case{0, 3}, Case{4, 0}}) {
        cv::Mat srcY(c.lumaRows, 12, CV_8UC1, cv::Scalar(90));
        cv::Mat srcVU(c.chromaRows, 6, CV_8UC2, cv::Scalar(91, 92));
        if (c.lumaRows > 0) srcY = test::randomPlane(c.lumaRows, 12, CV_8UC1, 61);
        cv::Mat dstY(c.lumaRows, 12, CV_8UC1, cv::Scalar(77));
        cv::Mat dstVU(c.chromaRows, 6, CV_8UC2, cv::Scalar(77, 77));
        warpPlanes(srcY, srcVU, dstY, dstVU, asMat(kIdentity));
        EXPECT_EQ(cv::norm(dstY, referenceLumaPlane(srcY, kIdentity, srcY.size()), cv::NORM_INF), 0)
            << c.lumaRows << " " << c.chromaRows;
        EXPECT_EQ(cv::norm(dstVU, srcVU, cv::NORM_INF), 0) << c.lumaRows << " " << c.chromaRows;
    }
}

}  // namespace
}  // namespace duolux
