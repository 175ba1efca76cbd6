#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "registration/homography_ls.h"
#include "test_support.h"

namespace duolux {
namespace {

// `n` random indices into the pairs of `src` / `dst`, held in `buffer` (which ends at an
// inaccessible page, so reading past the index list faults).
CorrespondenceSet randomIndexSet(const std::vector<float>& src, const std::vector<float>& dst,
                                 int n, test::PageEndBuffer& buffer, cv::RNG& rng) {
    const int points = static_cast<int>(src.size() / 2);
    uint16_t* idx = reinterpret_cast<uint16_t*>(buffer.data());
    for (int k = 0; k < n; ++k) idx[k] = static_cast<uint16_t>(rng.uniform(0, points));
    CorrespondenceSet s;
    s.srcPoints = src.data();
    s.dstPoints = dst.data();
    s.pointCount = points;
    s.indices = idx;
    s.indexCount = n;
    return s;
}

// Pairs stored as interleaved x, y floats, addressed through an index list.
struct Pairs {
    std::vector<float> src, dst;
    std::vector<uint16_t> idx;

    void add(float x, float y, float u, float v) {
        idx.push_back(static_cast<uint16_t>(src.size() / 2));
        src.insert(src.end(), {x, y});
        dst.insert(dst.end(), {u, v});
    }
    void addMapped(const double h[9], float x, float y) {
        const double w = h[6] * x + h[7] * y + h[8];
        add(x, y, float((h[0] * x + h[1] * y + h[2]) / w), float((h[3] * x + h[4] * y + h[5]) / w));
    }
    CorrespondenceSet set() const {
        CorrespondenceSet s;
        s.srcPoints = src.data();
        s.dstPoints = dst.data();
        s.pointCount = static_cast<int>(src.size() / 2);
        s.indices = idx.data();
        s.indexCount = static_cast<int>(idx.size());
        return s;
    }
};

TEST(HomographyLSSolve, FewerThanFourPairsGiveAllZeros) {
    Pairs p;
    p.add(0, 0, 1, 1);
    p.add(10, 0, 11, 1);
    p.add(0, 10, 1, 11);
    float H[9];
    for (float& h : H) h = 7.0f;
    solveHomographyLS(p.set(), H);
    for (float h : H) EXPECT_EQ(h, 0.0f);
}

TEST(HomographyLSSolve, NullPointersLeaveHUntouched) {
    Pairs p;
    for (int i = 0; i < 4; ++i) p.add(float(i), float(i * i), float(i), float(i));
    float H[9];
    for (float& h : H) h = 7.0f;
    CorrespondenceSet s = p.set();
    s.indices = nullptr;
    solveHomographyLS(s, H);
    for (float h : H) EXPECT_EQ(h, 7.0f);
    solveHomographyLS(p.set(), nullptr);  // must not crash
}

TEST(HomographyLSSolve, BreakdownInBothPrecisionsGivesOnlyH22) {
    Pairs p;
    for (int i = 0; i < 4; ++i) p.add(0, 0, 0, 0);
    float H[9];
    for (float& h : H) h = 7.0f;
    solveHomographyLS(p.set(), H);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(H[i], 0.0f) << i;
    EXPECT_EQ(H[8], 1.0f);
}

TEST(HomographyLSSolve, NonFiniteCoordinatesBreakDownSafely) {
    Pairs p;
    p.add(0, 0, 0, 0);
    p.add(INFINITY, 1, 2, 3);
    p.add(1, NAN, 2, 3);
    p.add(5, 5, 6, 6);
    float H[9];
    solveHomographyLS(p.set(), H);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(H[i], 0.0f) << i;
    EXPECT_EQ(H[8], 1.0f);
}

struct ExactCase {
    const char* name;
    double h[9];
    std::vector<std::pair<float, float>> points;
    double tolerance;  // on the reprojection, pixels
};

TEST(HomographyLSSolve, ExactHomographyIsRecovered) {
    const std::vector<ExactCase> cases = {
        // Small coordinates: the single-precision solve holds.
        {"small", {1.1, 0.05, 0.3, -0.04, 0.95, -0.2, 0.01, -0.02, 1.0},
         {{0, 0}, {4, 0.5f}, {3.5f, 5}, {0.5f, 4}},
         1e-4},
        // Frame-sized coordinates, over-determined.
        {"frame", {1.01, 0.02, 3.5, -0.015, 0.99, -2.25, 2e-5, -1e-5, 1.0},
         {{0, 0}, {640, 0}, {640, 480}, {0, 480}, {320, 240}, {100, 400}, {500, 60}, {33, 222}},
         2e-2},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pairs p;
        for (auto& pt : c.points) p.addMapped(c.h, pt.first, pt.second);
        float H[9];
        solveHomographyLS(p.set(), H);
        EXPECT_EQ(H[8], 1.0f);
        for (auto& pt : c.points) {
            const double x = pt.first, y = pt.second;
            const double w = H[6] * x + H[7] * y + H[8];
            const double tw = c.h[6] * x + c.h[7] * y + c.h[8];
            EXPECT_NEAR((H[0] * x + H[1] * y + H[2]) / w, (c.h[0] * x + c.h[1] * y + c.h[2]) / tw,
                        c.tolerance);
            EXPECT_NEAR((H[3] * x + H[4] * y + H[5]) / w, (c.h[3] * x + c.h[4] * y + c.h[5]) / tw,
                        c.tolerance);
        }
    }
}

TEST(HomographyLSSolve, IndexListSelectsThePairs) {
    // Pairs 1, 3, 4, 6 follow a translation; the others are far off and not indexed.
    Pairs p;
    const float pts[7][2] = {{0, 0}, {1, 1}, {2, 7}, {9, 2}, {5, 8}, {3, 3}, {8, 9}};
    for (int i = 0; i < 7; ++i) {
        const bool used = i == 1 || i == 3 || i == 4 || i == 6;
        p.add(pts[i][0], pts[i][1], pts[i][0] + (used ? 2.0f : 50.0f), pts[i][1] - (used ? 1.0f : 30.0f));
    }
    p.idx = {1, 3, 4, 6};
    float H[9];
    solveHomographyLS(p.set(), H);
    const float expect[9] = {1, 0, 2, 0, 1, -1, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(H[i], expect[i], 1e-4) << i;
}

TEST(HomographyLSSolve, FourAtATimeMatchesPairByPair) {
    // Noisy pairs of a mild homography at frame scale (the single-precision solve holds or
    // breaks down depending on the set), and small coordinates; index lists of every length
    // around the lane boundaries, ending at a page boundary. The results must agree bit for bit.
    cv::RNG rng(77);
    const int kPoints = 80;
    for (float extent : {8.0f, 640.0f}) {
        std::vector<float> src(2 * kPoints), dst(2 * kPoints);
        for (int i = 0; i < kPoints; ++i) {
            const float x = rng.uniform(0.0f, extent), y = rng.uniform(0.0f, extent * 0.75f);
            src[2 * i] = x;
            src[2 * i + 1] = y;
            dst[2 * i] = 1.01f * x + 0.02f * y + 3.0f + rng.uniform(-0.5f, 0.5f);
            dst[2 * i + 1] = -0.01f * x + 0.99f * y - 2.0f + rng.uniform(-0.5f, 0.5f);
        }
        for (int n = 0; n <= 41; ++n) {
            test::PageEndBuffer buffer(n * sizeof(uint16_t));
            const CorrespondenceSet s = randomIndexSet(src, dst, n, buffer, rng);
            float a[9], b[9];
            solveHomographyLS(s, a);
            solveHomographyLSScalar(s, b);
            EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0) << extent << " n=" << n;
        }
    }
}

TEST(HomographyLSInliers, ThresholdIsOnTheSquaredError) {
    // Identity model; one pair off by 0.7 px (0.49 < 0.5), one by 0.71 (0.5041).
    const float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        float error;
        int expectCount;
        int expectResult;
    };
    const Case cases[] = {{0.7f, 1, 0}, {0.71f, 0, -1}, {0.0f, 1, 0}};
    for (const Case& c : cases) {
        Pairs p;
        p.add(10, 20, 10 + c.error, 20);
        uint16_t out[1] = {999};
        int count = -5;
        EXPECT_EQ(collectInliers(p.set(), H, 0.5f, out, &count), c.expectResult) << c.error;
        EXPECT_EQ(count, c.expectCount) << c.error;
        if (c.expectCount == 1) {
            EXPECT_EQ(out[0], 0);
        }
    }
}

TEST(HomographyLSInliers, ErrorIsNotDividedByW) {
    // w = 2 everywhere: a true error of 0.5 px gives ex = 1, compared with 0.5 * 4 = 2.
    const float H[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    Pairs p;
    p.add(10, 20, 10.5f, 20);  // ex = 20 - 21 = -1: 1 < 2
    p.add(10, 20, 10.75f, 20); // ex = -1.5: 2.25 >= 2
    uint16_t out[2];
    int count = 0;
    EXPECT_EQ(collectInliers(p.set(), H, 0.5f, out, &count), -1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0], 0);
}

TEST(HomographyLSInliers, OneFailingPairStillTestsTheRest) {
    const float H[9] = {1, 0, 3, 0, 1, -2, 0, 0, 1};
    Pairs p;
    for (int i = 0; i < 9; ++i) {
        const float x = float(i * 7), y = float(i * 3 + 1);
        const float off = i == 2 ? 5.0f : 0.1f;
        p.add(x, y, x + 3 + off, y - 2);
    }
    p.idx = {8, 2, 0, 5, 1, 7, 3, 6, 4};  // any order: the output follows it
    uint16_t out[9];
    int count = 0;
    EXPECT_EQ(collectInliers(p.set(), H, 0.5f, out, &count), -1);
    const std::vector<uint16_t> expect = {8, 0, 5, 1, 7, 3, 6, 4};
    ASSERT_EQ(count, int(expect.size()));
    EXPECT_EQ(std::vector<uint16_t>(out, out + count), expect);
}

TEST(HomographyLSInliers, StridesAndEmptyList) {
    // Points with a stride of 3 floats (a third value that must be ignored).
    const float src[] = {1, 2, 99, 4, 5, 99};
    const float dst[] = {1, 2, -99, 9, 9, -99};
    const uint16_t idx[] = {0, 1};
    CorrespondenceSet s;
    s.srcPoints = src;
    s.dstPoints = dst;
    s.srcStride = s.dstStride = 3;
    s.pointCount = 2;
    s.indices = idx;
    s.indexCount = 2;
    const float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint16_t out[2];
    int count = 0;
    EXPECT_EQ(collectInliers(s, H, 0.5f, out, &count), -1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0], 0);
    s.indexCount = 0;
    count = 7;
    EXPECT_EQ(collectInliers(s, H, 0.5f, out, &count), 0);
    EXPECT_EQ(count, 0);
}


TEST(HomographyLSInliers, FourAtATimeMatchesPairByPair) {
    // Random pairs around a mild homography, a third of them off by up to 1.5 px, some with
    // non-finite values; the index list (shuffled, with repeats) ends at a page boundary.
    cv::RNG rng(5);
    const int kPoints = 64;
    std::vector<float> src(2 * kPoints), dst(2 * kPoints);
    const float H[9] = {1.01f, 0.02f, 3.0f, -0.01f, 0.99f, -2.0f, 2e-5f, -1e-5f, 1.0f};
    for (int i = 0; i < kPoints; ++i) {
        const float x = rng.uniform(0.0f, 640.0f), y = rng.uniform(0.0f, 480.0f);
        const float w = H[6] * x + H[7] * y + H[8];
        src[2 * i] = x;
        src[2 * i + 1] = y;
        dst[2 * i] = (H[0] * x + H[1] * y + H[2]) / w + (i % 3 == 0 ? rng.uniform(-1.5f, 1.5f) : 0.0f);
        dst[2 * i + 1] = (H[3] * x + H[4] * y + H[5]) / w + (i % 3 == 0 ? rng.uniform(-1.5f, 1.5f) : 0.0f);
    }
    dst[2 * 7] = NAN;
    src[2 * 11 + 1] = INFINITY;
    for (int n = 0; n <= 41; ++n) {
        test::PageEndBuffer buffer(n * sizeof(uint16_t));
        const CorrespondenceSet s = randomIndexSet(src, dst, n, buffer, rng);
        std::vector<uint16_t> a(n + 1, 0xFFFF), b(n + 1, 0xFFFF);
        int ca = -1, cb = -1;
        const int ra = collectInliers(s, H, 0.5f, a.data(), &ca);
        const int rb = collectInliersScalar(s, H, 0.5f, b.data(), &cb);
        EXPECT_EQ(ra, rb) << n;
        ASSERT_EQ(ca, cb) << n;
        EXPECT_EQ(a, b) << n;
        EXPECT_EQ(a[n], 0xFFFF) << n;  // nothing written past the collected entries
    }
}

// Every pair counted, four at a time and pair by pair, against the list collectInliers gives
// for all pairs in order: counts from 0 to 41 pairs whose points end at a page boundary, with a
// third of them off the model and some not finite.
TEST(HomographyLSInliers, CountOfAllPairsMatchesTheCollectedList) {
    cv::RNG rng(17);
    const float H[9] = {0.99f, -0.015f, 4.0f, 0.012f, 1.01f, -3.0f, -1e-5f, 2e-5f, 1.0f};
    for (int n = 0; n <= 41; ++n) {
        test::PageEndBuffer srcBuffer(size_t(2 * n) * sizeof(float) + 1), dstBuffer(size_t(2 * n) * sizeof(float) + 1);
        // One byte of slack keeps the float arrays aligned while they still end at the page.
        float* src = reinterpret_cast<float*>(srcBuffer.data() + 1);
        float* dst = reinterpret_cast<float*>(dstBuffer.data() + 1);
        std::vector<uint16_t> all;
        for (int i = 0; i < n; ++i) {
            const float x = rng.uniform(0.0f, 640.0f), y = rng.uniform(0.0f, 480.0f);
            const float w = H[6] * x + H[7] * y + H[8];
            const float off = i % 3 == 1 ? rng.uniform(-1.2f, 1.2f) : rng.uniform(-0.3f, 0.3f);
            src[2 * i] = x, src[2 * i + 1] = y;
            dst[2 * i] = (H[0] * x + H[1] * y + H[2]) / w + off;
            dst[2 * i + 1] = (H[3] * x + H[4] * y + H[5]) / w - off;
            all.push_back(uint16_t(i));
        }
        if (n > 9) dst[2 * 9] = NAN, src[2 * 5 + 1] = INFINITY;
        CorrespondenceSet s;
        s.srcPoints = src;
        s.dstPoints = dst;
        s.pointCount = n;
        s.indices = all.data();
        s.indexCount = n;
        std::vector<uint16_t> out(size_t(n) + 1);
        int collected = -1;
        collectInliersScalar(s, H, 0.5f, out.data(), &collected);
        EXPECT_EQ(countInliersScalar(s, H, 0.5f), collected) << n;
        EXPECT_EQ(countInliers(s, H, 0.5f), collected) << n;
        s.indices = nullptr;  // the count reads no index list
        EXPECT_EQ(countInliers(s, H, 0.5f), collected) << n;
    }
}

}  // namespace
}  // namespace duolux
