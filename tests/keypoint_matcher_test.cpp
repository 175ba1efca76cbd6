// Patch matching: the integer search, the clipped general search and the rounding of positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "registration/keypoint_matcher.h"
#include "test_support.h"

namespace duolux {
namespace {

using test::randomPlane;

// Tests an 8 x 8 patch matcher at two levels. The integer search is compared with a slow direct
// computation, and its cross sums with a scalar version; the keypoint call built on top is then
// checked for window clipping, the choice between integer and general search, rounding, bad input
// and concurrent use. Planes come from seeded noise, so a patch cut from one is its own best match
// at a known offset, and blurred copies give imperfect but strong matches. This point lies outside
// the frames and marks outputs that a rejected call must leave alone.
const cv::Point2f kUntouched(-77.0f, -77.0f);

// The integer search written out directly: every candidate's sums from the pixels (no
// integral images), 64-bit products, the same single-precision choice and score.
PatchSearchResult referenceSearch(const uint8_t* templ, const uint8_t* window, int n, int stride) {
    PatchSearchResult r;
    int64_t sumT = 0, sumT2 = 0;
    for (int i = 0; i < 64; ++i) sumT += templ[i], sumT2 += templ[i] * templ[i];
    int64_t bestN = 0, bestVS = 0;
    for (int oy = 0; oy + 8 <= n; ++oy) {
        for (int ox = 0; ox + 8 <= n; ++ox) {
            int64_t sumS = 0, sumS2 = 0, sumTS = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int64_t s = window[(oy + y) * stride + ox + x];
                    sumS += s, sumS2 += s * s, sumTS += s * templ[y * 8 + x];
                }
            // This is the covariance sum in integers. The division drops its fraction, so sums of
            // 100 and 101 subtract 157 rather than 157.8; an exact fractional form would not
            // reproduce the same choices.
            const int64_t num = sumTS - sumT * sumS / 64;
            // Drops uncorrelated and inverted candidates. A flat patch gives exactly 0 here, so a
            // stored best has a non-zero variance and the square root below does not divide by
            // zero.
            if (num <= 0) continue;
            const int64_t vS = sumS2 - sumS * sumS / 64;
            // Compares the two ratios by cross-multiplying instead of dividing. With a best of 100
            // and variance 400, a candidate of 90 with variance 200 gives 8100 * 400 = 3240000
            // against 200 * 10000 = 2000000 and wins despite its smaller numerator. The grouping
            // of the products matters, because single-precision rounding can decide close cases.
            const float lhs = (float(num) * float(num)) * float(bestVS);
            const float rhs = float(vS) * (float(bestN) * float(bestN));
            // The strict comparison keeps the earliest candidate in row order on a tie.
            if (!r.found || lhs > rhs) {
                r.found = 1, r.offsetX = ox, r.offsetY = oy, bestN = num, bestVS = vS;
            }
        }
    }
    // A best numerator of exactly 1 counts as no match, and a fresh result drops the offsets
    // already stored.
    if (!r.found || bestN == 1) return PatchSearchResult();
    const int64_t vT = sumT2 - sumT * sumT / 64;
    // Scales the correlation coefficient so that 1.0 becomes 128: a numerator of 50 with both
    // variances 100 gives 128 * 50 / 100 = 64. An acceptance threshold of 0.5 therefore
    // corresponds to a score of 64.
    const float q = 128.0f * float(bestN) / std::sqrt(float(bestVS) * float(vT));
    r.score = int16_t(std::round(q));
    return r;
}

// Packs the 8 x 8 patch whose top left pixel is (x, y) into 64 contiguous bytes, row by row
// because the plane's rows may be further apart. The caller must keep the patch inside the plane;
// nothing checks it here.
std::vector<uint8_t> templateAt(const cv::Mat& plane, int x, int y) {
    std::vector<uint8_t> t(64);
    for (int r = 0; r < 8; ++r) std::memcpy(&t[r * 8], plane.ptr(y + r) + x, 8);
    return t;
}

TEST(KeypointMatcherFastSearch, IdenticalWindowScores128AtItsOffset) {
    const cv::Mat window = randomPlane(18, 18, CV_8UC1, 7);
    // The two offsets differ so that swapped axes would be noticed.
    const std::vector<uint8_t> templ = templateAt(window, 6, 3);
    const PatchSearchResult r = fastPatchSearch(templ.data(), window.data, 18, uint16_t(window.step));
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.offsetX, 6);
    EXPECT_EQ(r.offsetY, 3);
    EXPECT_EQ(r.score, 128);
}

TEST(KeypointMatcherFastSearch, ConstantTemplateFindsNothing) {
    const cv::Mat window = randomPlane(18, 18, CV_8UC1, 8);
    // With every template pixel at 90 the numerator is 90 * S - 5760 * S / 64 = 0 at each
    // position, whatever the window holds.
    const std::vector<uint8_t> templ(64, 90);
    EXPECT_EQ(fastPatchSearch(templ.data(), window.data, 18, uint16_t(window.step)).found, 0);
}

TEST(KeypointMatcherFastSearch, FlatWindowFindsNothing) {
    // The mirror case: a constant window of 128 gives 128 * T - T * 8192 / 64 = 0 for any template
    // sum T.
    const cv::Mat window(16, 16, CV_8UC1, cv::Scalar(128));
    const cv::Mat t = randomPlane(8, 8, CV_8UC1, 9);
    EXPECT_EQ(fastPatchSearch(t.data, window.data, 16, uint16_t(window.step)).found, 0);
}

TEST(KeypointMatcherFastSearch, MatchesDirectSumsOnEverySide) {
    for (unsigned side = 8; side <= 18; side += 2) {
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            // Smooth windows make several candidates correlate, so the choice is exercised.
            cv::Mat window = randomPlane(int(side), int(side) + 3, CV_8UC1, seed * 31 + side);
            if (seed % 2 == 0) cv::GaussianBlur(window, window, cv::Size(5, 5), 1.5);
            const cv::Mat other = randomPlane(8, 8, CV_8UC1, seed);
            const uint8_t* templ = other.data;
            // Declared outside the branch because `templ` may point into it until both searches
            // have run.
            std::vector<uint8_t> planted;
            if (seed % 3 == 0) {
                // A side has side - 7 positions per axis, and the remainders stay within them:
                // side 18 and seed 3 plant the patch at column 3, row 1, while side 8 always gives
                // (0, 0).
                planted = templateAt(window, int(seed % (side - 7)), int((seed / 3) % (side - 7)));
                templ = planted.data();
            }
            const PatchSearchResult got = fastPatchSearch(templ, window.data, side, uint16_t(window.step));
            const PatchSearchResult want = referenceSearch(templ, window.data, int(side), int(window.step));
            SCOPED_TRACE(testing::Message() << "side " << side << " seed " << seed);
            ASSERT_EQ(got.found, want.found);
            EXPECT_EQ(got.offsetX, want.offsetX);
            EXPECT_EQ(got.offsetY, want.offsetY);
            EXPECT_EQ(got.score, want.score);
            if (!planted.empty()) {
                EXPECT_EQ(got.score, 128);
            }
        }
    }
}

// The 18 x 18 window ends at an inaccessible page, so a read past its last pixel faults.
TEST(KeypointMatcherFastSearch, VectorCrossSumsEqualScalar) {
    for (unsigned side = 8; side <= 18; side += 2)
        for (int stride : {int(side), int(side) + 13}) {
            // The last row holds only `side` bytes, without the rest of its stride: side 8 with
            // stride 21 needs 21 * 7 + 8 = 155 bytes.
            test::PageEndBuffer buffer(size_t(stride) * (side - 1) + side);
            const cv::Mat noise = randomPlane(int(side), stride, CV_8UC1, side * 100 + unsigned(stride));
            std::memcpy(buffer.data(), noise.data, buffer.size());
            const cv::Mat t = randomPlane(8, 8, CV_8UC1, side);
            // Side 18 yields 11 * 11 = 121 sums, and one more entry serves as a guard. The
            // different fill values keep an entry that neither function writes from comparing
            // equal.
            std::vector<uint32_t> vec(122, 1), ref(122, 2);
            patchCrossSums(t.data, buffer.data(), side, stride, vec.data());
            patchCrossSumsScalar(t.data, buffer.data(), side, stride, ref.data());
            const size_t used = size_t((side - 7) * (side - 7));
            EXPECT_TRUE(std::equal(vec.begin(), vec.begin() + long(used), ref.begin())) << side;
            EXPECT_EQ(vec[used], 1u);  // nothing written past the last sum
        }
}

TEST(KeypointMatcherFastSearch, RejectsSidesItCannotTake) {
    const cv::Mat window = randomPlane(20, 20, CV_8UC1, 3);
    const std::vector<uint8_t> templ = templateAt(window, 2, 2);
    // Covers sides too small for a patch, odd sides and an even side above 18. For 17, 19 and 20
    // the window does contain the exact patch, so only the side can explain the empty result.
    for (unsigned side : {0u, 6u, 7u, 9u, 17u, 19u, 20u})
        EXPECT_EQ(fastPatchSearch(templ.data(), window.data, side, uint16_t(window.step)).found, 0)
            << side;
}

// Identical frames: a keypoint is found at its own position whenever the clipped window
// contains it. Each case also names where the window lands, through the planted position.
TEST(KeypointMatcher, FrameBordersClipOrReject) {
    const cv::Mat plane = randomPlane(60, 80, CV_8UC1, 11);
    struct Case {
        cv::Point2f flash, predicted;
        int accepted;
        cv::Point2f ambient;
    };
    // A window starts 9 pixels before the prediction, is 18 long and is then cut to the 80 x 60
    // frame. A prediction of 7 covers -2 to 15 and keeps 16 pixels; a prediction of 8 covers -1 to
    // 16 and keeps 17, an odd side the integer search does not take.
    const Case cases[] = {
        {{3, 20}, {30, 20}, 0, {}},        // patch starts at column -1
        {{4, 20}, {30, 20}, 0, {}},        // whole patch inside, but 26 columns away
        {{4, 20}, {9, 20}, 1, {4, 20}},    // first column of the frame
        {{76, 56}, {76, 56}, 1, {76, 56}}, // patch ends at the last column and row
        {{77, 20}, {77, 20}, 0, {}},       // patch ends one column beyond
        {{40, 9}, {40, 4}, 1, {40, 9}},    // window 18 x 13, best at its last row position
        {{12, 12}, {7, 7}, 1, {12, 12}},   // window (0, 0, 16, 16), last of 81 candidates
        {{4, 4}, {7, 7}, 1, {4, 4}},       // the same window, first candidate
        {{12, 12}, {8, 8}, 1, {12, 12}},   // window 17 x 17: general search
        {{40, 30}, {-4, 30}, 0, {}},       // window 6 columns wide
        {{40, 30}, {40, 64}, 0, {}},       // window 5 rows high
    };
    for (const Case& c : cases) {
        cv::Point2f f = kUntouched, a = kUntouched;
        const int got = matchKeypoint(plane, plane, c.flash, c.predicted, 0.5, &f, &a, 8, 18);
        SCOPED_TRACE(testing::Message() << "flash " << c.flash << " predicted " << c.predicted);
        ASSERT_EQ(got, c.accepted);
        if (got) {
            EXPECT_EQ(f, c.flash);
            EXPECT_EQ(a, c.ambient);
        } else {
            // A rejected call must leave both output points as they were.
            EXPECT_EQ(f, kUntouched);
            EXPECT_EQ(a, kUntouched);
        }
    }
}

TEST(KeypointMatcher, ClippedWindowUsesNormalisedCoefficientOverItsPositions) {
    // The window at y = 4 is 18 x 13; the best of its 11 x 6 positions is the coefficient's
    // maximum, computed here over the same rectangle.
    const cv::Mat flash = randomPlane(60, 80, CV_8UC1, 12);
    cv::Mat ambient;
    cv::GaussianBlur(flash, ambient, cv::Size(3, 3), 0.8);
    const cv::Rect window(31, 0, 18, 13);
    cv::Mat response;
    cv::matchTemplate(ambient(window), flash(cv::Rect(36, 5, 8, 8)), response, cv::TM_CCOEFF_NORMED);
    ASSERT_EQ(response.size(), cv::Size(11, 6));
    double maxVal = 0;
    cv::Point maxLoc;
    cv::minMaxLoc(response, nullptr, &maxVal, nullptr, &maxLoc);
    // Makes sure the threshold of 0.5 used next can be met, so the match below is accepted for the
    // right reason.
    ASSERT_GE(maxVal, 0.5);
    cv::Point2f f, a;
    ASSERT_EQ(matchKeypoint(flash, ambient, {40, 9}, {40, 4}, 0.5, &f, &a, 8, 18), 1);
    // Converts a position in the response to a patch centre: window origin (31, 0), plus the
    // offset, plus half the patch side of 4.
    EXPECT_EQ(a, cv::Point2f(float(31 + 4 + maxLoc.x), float(4 + maxLoc.y)));
    // Above the best coefficient the same match is rejected.
    EXPECT_EQ(matchKeypoint(flash, ambient, {40, 9}, {40, 4}, maxVal + 1e-6, &f, &a, 8, 18), 0);
}

TEST(KeypointMatcher, SquareClippedWindowGoesToIntegerSearch) {
    // The prediction (7, 7) clips the window to (0, 0, 16, 16): the integer search over its
    // 9 x 9 positions decides, and its score must reach 64.
    const cv::Mat flash = randomPlane(60, 80, CV_8UC1, 20);
    cv::Mat ambient;
    cv::GaussianBlur(flash, ambient, cv::Size(3, 3), 0.9);
    int accepted = 0;
    for (int y = 4; y <= 12; ++y)
        for (int x = 4; x <= 12; ++x) {
            const std::vector<uint8_t> templ = templateAt(flash, x - 4, y - 4);
            // The clipped window starts at the frame's first pixel, so the plane's own data
            // pointer and step describe it.
            const PatchSearchResult r = fastPatchSearch(templ.data(), ambient.data, 16, uint16_t(ambient.step));
            cv::Point2f f = kUntouched, a = kUntouched;
            const int got = matchKeypoint(flash, ambient, cv::Point2f(float(x), float(y)), {7, 7}, 0.5, &f, &a, 8, 18);
            ASSERT_EQ(got, r.found && r.score >= 64 && r.score <= 128 ? 1 : 0) << x << "," << y;
            if (got) {
                EXPECT_EQ(a, cv::Point2f(float(4 + r.offsetX), float(4 + r.offsetY)));
                ++accepted;
            }
        }
    // Over half of the 81 keypoints must match; otherwise the loop could pass on rejections alone.
    EXPECT_GT(accepted, 40);
}

TEST(KeypointMatcher, ConstantTemplateIsRejectedByBothSearches) {
    cv::Mat flash = randomPlane(60, 80, CV_8UC1, 13);
    // The two flattened squares are exactly the patches around (40, 9) and (40, 30), the keypoints
    // used below.
    flash(cv::Rect(36, 5, 8, 8)).setTo(77);
    flash(cv::Rect(36, 26, 8, 8)).setTo(77);
    const cv::Mat ambient = randomPlane(60, 80, CV_8UC1, 14);
    cv::Point2f f = kUntouched, a = kUntouched;
    EXPECT_EQ(matchKeypoint(flash, ambient, {40, 30}, {40, 30}, 0.5, &f, &a, 8, 18), 0);  // square
    EXPECT_EQ(matchKeypoint(flash, ambient, {40, 9}, {40, 4}, 0.5, &f, &a, 8, 18), 0);    // clipped
    EXPECT_EQ(f, kUntouched);
    EXPECT_EQ(a, kUntouched);
}

TEST(KeypointMatcher, HalfwayPositionsRoundToEven) {
    const cv::Mat plane = randomPlane(40, 60, CV_8UC1, 15);
    struct Case {
        float flashX, predictedX;
        float wantFlashX;
    };
    // The window starts at lrint(px - 9): 10.5 and 11.5 both start at column 2, so a keypoint
    // whose window ends at column 19 (centre 16) is still found 5.5 pixels from 10.5; it would
    // be out of reach of a window starting at lrint(10.5) - 9 = 1.
    const Case cases[] = {{16.0f, 10.5f, 16.0f}, {16.0f, 11.5f, 16.0f}, {12.5f, 14.0f, 12.0f},
                          {13.5f, 14.0f, 14.0f}};
    for (const Case& c : cases) {
        cv::Point2f f = kUntouched, a = kUntouched;
        ASSERT_EQ(matchKeypoint(plane, plane, {c.flashX, 20}, {c.predictedX, 20}, 0.5, &f, &a, 8, 18), 1)
            << c.flashX << " " << c.predictedX;
        EXPECT_EQ(f, cv::Point2f(c.wantFlashX, 20));
        EXPECT_EQ(a, cv::Point2f(c.wantFlashX, 20));
    }
    cv::Point2f f, a;
    // The patch around 17 covers columns 13 to 20, one past the window's last column 19, so the
    // exact match is out of reach.
    EXPECT_EQ(matchKeypoint(plane, plane, {17.0f, 20}, {10.5f, 20}, 0.5, &f, &a, 8, 18), 0);
}

TEST(KeypointMatcher, WideStrideUsesGeneralSearch) {
    // An ambient row stride the 16-bit search cannot take: the match is still found.
    const cv::Mat wide = randomPlane(30, 70000, CV_8UC1, 16);
    // The view keeps its parent's step of 70000 bytes, above the 65535 that 16 bits hold. The
    // window around (23, 13) is a full 18 x 18 square, so the stride alone rules out the integer
    // search.
    const cv::Mat ambient = wide(cv::Rect(100, 0, 60, 30));
    cv::Mat flash = ambient.clone();
    cv::Point2f f, a;
    ASSERT_EQ(matchKeypoint(flash, ambient, {20, 15}, {23, 13}, 0.5, &f, &a, 8, 18), 1);
    EXPECT_EQ(a, cv::Point2f(20, 15));
}

TEST(KeypointMatcher, ShiftedFrameRecoversTheShift) {
    const cv::Mat big = randomPlane(120, 140, CV_8UC1, 17);
    cv::Mat smooth;
    cv::GaussianBlur(big, smooth, cv::Size(3, 3), 0.7);
    const cv::Mat flash = smooth(cv::Rect(10, 10, 100, 90));
    // Content at (x, y) in the flash frame appears at (x - 3, y + 2) here. Patch centres can lie
    // up to 5 pixels from the prediction on each axis, so predicting no motion still reaches the
    // true position.
    const cv::Mat ambient = smooth(cv::Rect(13, 8, 100, 90));  // ambient(x, y) = flash(x + 3, y - 2)
    int matched = 0;
    for (int y = 10; y < 80; y += 7)
        for (int x = 10; x < 90; x += 7) {
            cv::Point2f f, a;
            if (!matchKeypoint(flash, ambient, cv::Point2f(float(x), float(y)),
                               cv::Point2f(float(x), float(y)), 0.5, &f, &a, 8, 18))
                continue;
            ++matched;
            EXPECT_EQ(a - f, cv::Point2f(-3, 2)) << x << "," << y;
        }
    // The grid has 10 rows of 12 keypoints, so more than 80 of 120 must be accepted.
    EXPECT_GT(matched, 80);
}

TEST(KeypointMatcher, UnusableInputsAreRejectedWithoutFault) {
    const cv::Mat plane = randomPlane(30, 30, CV_8UC1, 18);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Besides non-finite values, these include numbers beyond the range of a 32-bit int, and
    // 2147483520, the largest float below 2^31, which converts to an int but lies far outside the
    // frame.
    const cv::Point2f bad[] = {{nan, 10}, {10, nan}, {inf, 10}, {-inf, 10}, {3e9f, 10},
                               {10, -3e9f}, {2147483520.0f, 10}, {-1e30f, -1e30f}};
    for (const cv::Point2f& p : bad) {
        cv::Point2f f = kUntouched, a = kUntouched;
        EXPECT_EQ(matchKeypoint(plane, plane, p, {15, 15}, 0.5, &f, &a, 8, 18), 0);
        EXPECT_EQ(matchKeypoint(plane, plane, {15, 15}, p, 0.5, &f, &a, 8, 18), 0);
        EXPECT_EQ(f, kUntouched);
    }
    cv::Point2f f, a;
    EXPECT_EQ(matchKeypoint(cv::Mat(), plane, {15, 15}, {15, 15}, 0.5, &f, &a, 8, 18), 0);
    EXPECT_EQ(matchKeypoint(plane, cv::Mat(), {15, 15}, {15, 15}, 0.5, &f, &a, 8, 18), 0);
    // A zero patch side, and then a window smaller than the patch, leave no position to search.
    EXPECT_EQ(matchKeypoint(plane, plane, {15, 15}, {15, 15}, 0.5, &f, &a, 0, 18), 0);
    EXPECT_EQ(matchKeypoint(plane, plane, {15, 15}, {15, 15}, 0.5, &f, &a, 8, 4), 0);
    const cv::Mat color(30, 30, CV_8UC3, cv::Scalar::all(1));
    EXPECT_EQ(matchKeypoint(color, plane, {15, 15}, {15, 15}, 0.5, &f, &a, 8, 18), 0);
    // Noise and flat planes at random positions, in and around the frame.
    const cv::Mat flat(30, 30, CV_8UC1, cv::Scalar(9));
    cv::RNG rng(5);
    for (int i = 0; i < 2000; ++i) {
        const cv::Point2f p(rng.uniform(-20.f, 50.f), rng.uniform(-20.f, 50.f));
        const cv::Point2f q(rng.uniform(-20.f, 50.f), rng.uniform(-20.f, 50.f));
        const cv::Mat& A = (i & 1) ? plane : flat;
        if (matchKeypoint(plane, A, p, q, 0.5, &f, &a, 8, 18)) {
            // An 8-pixel patch inside 30 columns can only have its centre between 4 and 26.
            EXPECT_GE(a.x, 4.f);
            EXPECT_LE(a.x, 26.f);
        }
    }
}

TEST(KeypointMatcher, ConcurrentCallsAgreeWithSerialOnes) {
    const cv::Mat flash = randomPlane(80, 80, CV_8UC1, 19);
    cv::Mat ambient;
    cv::GaussianBlur(flash, ambient, cv::Size(5, 5), 1.0);
    struct Result {
        int ok;
        cv::Point2f f, a;
    };
    auto runAll = [&](std::vector<Result>& out) {
        // Each run seeds its own generator, so all runs see the same sequence of points and
        // results can be compared index by index.
        cv::RNG rng(3);
        out.resize(3000);
        for (Result& r : out) {
            const cv::Point2f p(rng.uniform(0.f, 80.f), rng.uniform(0.f, 80.f));
            // Displacements reach 6 pixels while the search reaches about 5, so the sequence
            // includes predictions that miss as well as ones that hit.
            const cv::Point2f q(p.x + rng.uniform(-6.f, 6.f), p.y + rng.uniform(-6.f, 6.f));
            r.ok = matchKeypoint(flash, ambient, p, q, 0.5, &r.f, &r.a, 8, 18);
        }
    };
    std::vector<Result> serial;
    runAll(serial);
    std::vector<std::vector<Result>> parallel(4);
    std::vector<std::thread> threads;
    // Each thread fills its own vector. The outer vector is sized beforehand, so these references
    // stay valid, and std::ref is needed because std::thread would otherwise copy its argument.
    for (auto& p : parallel) threads.emplace_back(runAll, std::ref(p));
    for (auto& t : threads) t.join();
    for (const auto& p : parallel)
        for (size_t i = 0; i < serial.size(); ++i) {
            ASSERT_EQ(p[i].ok, serial[i].ok) << i;
            // The points are compared only for accepted calls, since a rejected call leaves them
            // unwritten.
            if (serial[i].ok) {
                EXPECT_EQ(p[i].f, serial[i].f);
                EXPECT_EQ(p[i].a, serial[i].a);
            }
        }
}

}  // namespace
}  // namespace duolux
