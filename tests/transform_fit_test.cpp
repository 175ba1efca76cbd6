/*
 * Tests the fitting of a translation, similarity or homography to matched flash and ambient
 * points, from single steps up to a whole image level. The point tests build pairs from a known
 * transform with makePairs, fit them, and compare the result by how far it moves the frame
 * corners. The sampler is compared bit for bit with a plain reference that draws the same random
 * sequence. The level tests cut two shifted windows from one random picture, so the true motion is
 * known. Throughout, the tests pin what a failed fit may and may not write to its outputs.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "registration/homography_ls.h"
#include "registration/mwc_random.h"
#include "registration/ransac.h"
#include "registration/transform_fit.h"
#include "registration/transform_models.h"
#include "registration/transform_utils.h"
#include "test_support.h"

namespace duolux {
namespace {

// The plausibility limit used below follows from this size: a tenth of the larger side is 64
// pixels.
const cv::Size kFrame(640, 480);

// Applies `h` in homogeneous coordinates: the third row gives w, and dividing by it makes the
// result independent of the matrix's overall scale. The arithmetic is in double and only the
// result is rounded to float.
cv::Point2f mapPoint(const cv::Matx33d& h, cv::Point2f p) {
    const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
    return cv::Point2f(float((h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2)) / w),
                       float((h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2)) / w));
}

// Largest distance between the images of the frame corners under two transforms.
double cornerError(const cv::Mat& a, const cv::Matx33d& b, cv::Size frame) {
    // The conversion accepts a 3 x 3 matrix only, so a test has to know that the fit succeeded
    // before it measures `a`.
    const cv::Matx33d ha(a);
    double worst = 0;
    for (cv::Point2f c : {cv::Point2f(0, 0), cv::Point2f(float(frame.width), 0),
                          cv::Point2f(float(frame.width), float(frame.height)),
                          cv::Point2f(0, float(frame.height))}) {
        const cv::Point2f d = mapPoint(ha, c) - mapPoint(b, c);
        worst = std::max(worst, std::sqrt(double(d.x) * d.x + double(d.y) * d.y));
    }
    return worst;
}

// `inliers` pairs spread over the frame that follow `h` exactly, then `outliers` pairs with
// large random offsets, interleaved.
struct PairList {
    // Parallel lists: entry i of one matches entry i of the other.
    std::vector<cv::Point2f> flash, ambient;
};
// The fixed seed makes a list repeatable from run to run. The inliers take the indices below
// `inliers` and the outliers follow them, an order that FifteenInliersNeeded relies on when it
// checks the mask entry by entry.
PairList makePairs(const cv::Matx33d& h, int inliers, int outliers, uint64_t seed = 7) {
    PairList p;
    cv::RNG rng(seed);
    for (int i = 0; i < inliers + outliers; ++i) {
        const cv::Point2f f(rng.uniform(10.0f, 630.0f), rng.uniform(10.0f, 470.0f));
        cv::Point2f a = mapPoint(h, f);
        // At least 8 pixels off on each axis, so an outlier lies more than 11 pixels from its true
        // place, far beyond the 0.5 pixel inlier distance used by the reference sampler.
        if (i >= inliers) a += cv::Point2f(rng.uniform(8.0f, 40.0f), rng.uniform(-40.0f, -8.0f));
        p.flash.push_back(f);
        p.ambient.push_back(a);
    }
    return p;
}

// Close to the identity but with a real perspective part. It sends the corner (640, 480) to about
// (654.7, 464.2), a move well under the 64 pixels at which a transform on kFrame is rejected.
const cv::Matx33d kMildHomography(1.01, 0.015, 4.25, -0.012, 0.995, -3.5, 1.5e-5, -1e-5, 1.0);

// The sampler's results depend on each number drawn, so MwcRandom with its default state has to
// give the sequence of cv::RNG seeded with all ones.
TEST(TransformFitRandom, MatchesTheImageLibraryGenerator) {
    MwcRandom ours;
    cv::RNG theirs(0xFFFFFFFFu);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ours.next(), static_cast<unsigned>(theirs)) << i;
    // Both generators go on from where the first loop left them, so they must also advance in
    // step. Even m = 1, whose result can only be 0, has to use up one draw, or the values for m =
    // 2 would differ.
    for (uint32_t m : {1u, 2u, 5u, 37u, 1000u, 65535u})
        for (int i = 0; i < 50; ++i) ASSERT_EQ(int(ours.below(m)), theirs.uniform(0, int(m))) << m;
}

// Displacements are cut to whole-pixel bins counted from the truncated minimum, and the answer is
// the first bin at which the running count reaches m = n / 2, in integer division. In the first
// row the y bins sorted are 0, 0, 2, 3, 6 and m = 2, so bin 0 is chosen and ty = -4. The second
// row shows truncation toward zero: -0.5 gives 0, not -1.
TEST(TransformFitTranslation, MedianOfBinnedDisplacements) {
    // dy is -dx in every case, so each row also checks the y median.
    struct Case {
        std::vector<float> dx;
        double tx, ty;
    };
    const Case cases[] = {
        // minX = -2: bins 0, 3, 3, 5, 6, m = 2 -> tx = 1; minY = -4: bins 6, 3, 2, 0, 0 -> -4.
        {{-2.5f, 1.0f, 1.2f, 3.7f, 4.0f}, 1.0, -4.0},
        {{-0.5f, -0.5f, -0.5f, -0.5f, -0.5f}, 0.0, 0.0},
        // minX = -7: the -6.x land in bin 0 with the -7.x; m = 3. minY = -2: bins 9, 9, 8, 8, 5, 0.
        {{-7.9f, -7.2f, -6.5f, -6.4f, -3.0f, 2.0f}, -7.0, 6.0},
        // minX = 5 from 5.0; minY = -12: bins 6, 7, 3, 6, 0 -> -12 + 3.
        {{5.5f, 5.0f, 9.0f, 5.9f, 12.0f}, 5.0, -9.0},
    };
    for (const Case& c : cases) {
        std::vector<cv::Point2f> flash, ambient;
        for (size_t i = 0; i < c.dx.size(); ++i) {
            // The points are spread out so that only the differences agree with the table, not the
            // positions.
            flash.emplace_back(100.0f + 10 * i, 50.0f + 7 * i);
            ambient.emplace_back(flash.back().x + c.dx[i], flash.back().y - c.dx[i]);
        }
        cv::Mat H, mask;
        ASSERT_EQ(fitMatchedPairs(flash, ambient, kFrame, H, mask, Translation), 1);
        const cv::Mat expect = (cv::Mat_<double>(3, 3) << 1, 0, c.tx, 0, 1, c.ty, 0, 0, 1);
        // The result is a whole number of pixels, so it is compared without tolerance.
        EXPECT_EQ(cv::norm(H, expect, cv::NORM_INF), 0.0) << c.dx[0] << "\n" << H;
        EXPECT_TRUE(mask.empty());
    }
}

// A shift of 70 pixels exceeds the 64 allowed on a 640 wide frame, but not the 128 allowed on one
// 1280 wide. Nine equal pairs leave no doubt about the fit itself, so only the plausibility check
// can refuse it, and then H must stay unwritten.
TEST(TransformFitTranslation, ImplausibleShiftFails) {
    std::vector<cv::Point2f> flash, ambient;
    for (int i = 0; i < 9; ++i) {
        flash.emplace_back(100.0f + 10 * i, 50.0f);
        ambient.emplace_back(flash.back().x + 70.0f, 50.0f);
    }
    cv::Mat H, mask;
    EXPECT_EQ(fitMatchedPairs(flash, ambient, kFrame, H, mask, Translation), 0);
    EXPECT_TRUE(H.empty());
    // The same shift is plausible on a frame twice as large.
    EXPECT_EQ(fitMatchedPairs(flash, ambient, cv::Size(1280, 960), H, mask, Translation), 1);
    EXPECT_EQ(H.at<double>(0, 2), 70.0);
}

// Five pairs are the least that any model is tried with. The four-pair lists are cut from the
// five-pair ones, so the count is the only difference between the two calls.
TEST(TransformFitPairs, FourMatchesFailFiveAreTried) {
    const cv::Matx33d shift(1, 0, 3, 0, 1, -2, 0, 0, 1);
    for (FitModel model : {Translation, Similarity, Homography}) {
        SCOPED_TRACE(int(model));
        PairList p = makePairs(shift, 5, 0);
        // A matrix of fives cannot be mistaken for a fit or for an identity written on failure, so
        // equality with `before` proves that H was left alone.
        cv::Mat H = cv::Mat::ones(3, 3, CV_64F) * 5.0, mask;
        const cv::Mat before = H.clone();
        std::vector<cv::Point2f> f4(p.flash.begin(), p.flash.begin() + 4);
        std::vector<cv::Point2f> a4(p.ambient.begin(), p.ambient.begin() + 4);
        EXPECT_EQ(fitMatchedPairs(f4, a4, kFrame, H, mask, model), 0);
        EXPECT_EQ(cv::norm(H, before, cv::NORM_INF), 0.0);
        // The count is checked before the sampler runs, so even the homography has not written a
        // mask yet. With five pairs it does write one, although the fit still fails.
        EXPECT_TRUE(mask.empty());

        const int ok = fitMatchedPairs(p.flash, p.ambient, kFrame, H, mask, model);
        if (model == Homography) {
            // Tried: every pair is an inlier, but 5 are fewer than 15.
            EXPECT_EQ(ok, 0);
            ASSERT_EQ(mask.rows, 5);
            EXPECT_EQ(cv::countNonZero(mask), 5);
            EXPECT_EQ(cv::norm(H, before, cv::NORM_INF), 0.0);
        } else {
            EXPECT_EQ(ok, 1);
            EXPECT_LT(cornerError(H, shift, kFrame), 1e-3);
        }
    }
}

// Thirty exact pairs are enough for each of the three models, so only the model value can cause
// the failure.
TEST(TransformFitPairs, UnknownModelFails) {
    PairList p = makePairs(cv::Matx33d::eye(), 30, 0);
    cv::Mat H, mask;
    EXPECT_EQ(fitMatchedPairs(p.flash, p.ambient, kFrame, H, mask, static_cast<FitModel>(3)), 0);
    EXPECT_TRUE(H.empty());
}

// Five outliers among 45 pairs would pull a plain least-squares fit far from the truth, so the
// 0.05 pixel bound also shows that they were rejected. The largest corner move, about 25 pixels,
// stays below the plausibility limit.
TEST(TransformFitSimilarity, RotationAndScaleRecovered) {
    const double a = 0.03, s = 1.02;
    const cv::Matx33d sim(s * std::cos(a), -s * std::sin(a), 6.0, s * std::sin(a), s * std::cos(a),
                          -4.0, 0, 0, 1);
    PairList p = makePairs(sim, 40, 5);
    cv::Mat H, mask;
    ASSERT_EQ(fitMatchedPairs(p.flash, p.ambient, kFrame, H, mask, Similarity), 1);
    EXPECT_LT(cornerError(H, sim, kFrame), 0.05);
    // These entries must be exact: a similarity has no perspective part and is returned with h22 =
    // 1.
    EXPECT_EQ(H.at<double>(2, 0), 0.0);
    EXPECT_EQ(H.at<double>(2, 2), 1.0);
    EXPECT_TRUE(mask.empty());
}

// Puts the limit between 14 and 15 inliers. The mask is written in all three cases and marks the
// right pairs even when there are too few of them, while H keeps its starting identity unless the
// fit succeeds.
TEST(TransformFitHomography, FifteenInliersNeeded) {
    struct Case {
        int inliers, outliers, ok;
    };
    const Case cases[] = {{14, 6, 0}, {15, 6, 1}, {200, 60, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inliers);
        PairList p = makePairs(kMildHomography, c.inliers, c.outliers);
        cv::Mat H = cv::Mat::eye(3, 3, CV_64F), mask;
        ASSERT_EQ(fitMatchedPairs(p.flash, p.ambient, kFrame, H, mask, Homography), c.ok);
        ASSERT_EQ(mask.rows, c.inliers + c.outliers);
        // makePairs puts the outliers last, so the first c.inliers entries must be 1 and the rest
        // 0.
        for (int i = 0; i < mask.rows; ++i) EXPECT_EQ(mask.at<uint8_t>(i), i < c.inliers ? 1 : 0) << i;
        if (c.ok) {
            EXPECT_LT(cornerError(H, kMildHomography, kFrame), 0.05);
        } else {
            EXPECT_EQ(cv::norm(H, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
        }
    }
}

// The 80 pixel shift is over the limit of 64. All 40 mask entries are still set, because the
// inliers are found before the plausibility of the result is judged.
TEST(TransformFitHomography, ImplausibleHomographyFails) {
    // A clean fit that moves a corner by more than 10 % of the frame.
    const cv::Matx33d far(1.0, 0.0, 80.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
    PairList p = makePairs(far, 40, 0);
    cv::Mat H, mask;
    EXPECT_EQ(fitMatchedPairs(p.flash, p.ambient, kFrame, H, mask, Homography), 0);
    EXPECT_TRUE(H.empty());
    EXPECT_EQ(cv::countNonZero(mask), 40);
}

// Input that determines no homography may still yield one by chance, so the return value is not
// fixed here. What must hold is the contract: success comes with a plausible transform, failure
// leaves H empty, and either way the mask has one entry per pair.
TEST(TransformFitHomography, DegenerateInputGivesNoTransform) {
    struct Case {
        const char* name;
        PairList pairs;
    };
    std::vector<Case> cases;
    {
        PairList same;  // every pair the same point: every sample breaks down
        for (int i = 0; i < 30; ++i) {
            same.flash.emplace_back(100.0f, 100.0f);
            same.ambient.emplace_back(100.0f, 100.0f);
        }
        cases.push_back({"coincident", same});
        PairList line;  // all on one line
        for (int i = 0; i < 30; ++i) {
            line.flash.emplace_back(10.0f * i, 5.0f * i);
            line.ambient.emplace_back(10.0f * i + 1, 5.0f * i);
        }
        cases.push_back({"collinear", line});
        // Flash and ambient points are drawn independently, so a sample of four can have a model
        // of its own but should find little support.
        PairList noise;  // unrelated points
        cv::RNG rng(3);
        for (int i = 0; i < 300; ++i) {
            noise.flash.emplace_back(rng.uniform(0.f, 640.f), rng.uniform(0.f, 480.f));
            noise.ambient.emplace_back(rng.uniform(0.f, 640.f), rng.uniform(0.f, 480.f));
        }
        cases.push_back({"noise", noise});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat H, mask;
        const int ok = fitMatchedPairs(c.pairs.flash, c.pairs.ambient, kFrame, H, mask, Homography);
        if (ok) {
            EXPECT_EQ(isTransformPlausible(H, kFrame), 1);
        } else {
            EXPECT_TRUE(H.empty());
        }
        EXPECT_EQ(mask.rows, int(c.pairs.flash.size()));
    }
}

// Guards against state that outlives a call: if the generator or the shuffled order carried over
// from the first call, the second would draw other samples and could end with another mask or
// refit.
TEST(TransformFitHomography, TwoRunsAreIdentical) {
    PairList p = makePairs(kMildHomography, 120, 80, 11);
    for (auto& a : p.ambient) a += cv::Point2f(0.2f, -0.15f);  // not exact: the refit matters
    cv::Mat h1, h2, m1, m2;
    ASSERT_EQ(fitMatchedPairs(p.flash, p.ambient, kFrame, h1, m1, Homography), 1);
    ASSERT_EQ(fitMatchedPairs(p.flash, p.ambient, kFrame, h2, m2, Homography), 1);
    EXPECT_EQ(cv::norm(h1, h2, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(m1, m2, cv::NORM_INF), 0.0);
}

// The limit is the usual count for a 99 % chance of drawing at least one sample of four inliers:
// ln(0.01) / ln(1 - ratio^4), cut to an integer. Below a ratio of 0.2 it is held at 2875; for 4 of
// 25 the formula alone would ask for about 7000. With 25 of 25 the denominator is minus infinity,
// which gives 0, so no further sample is needed.
TEST(TransformFitRansac, IterationLimit) {
    struct Case {
        int inliers, n, limit;
    };
    const Case cases[] = {
        {5, 25, 2875},  // exactly 0.2: the formula, (int)2875.93
        {4, 25, 2875},  // below 0.2
        {1, 2000, 2875},
        {25, 25, 0},
        {20, 25, int(std::log(0.01) / std::log(1.0 - std::pow(0.8, 4.0)))},
        {50, 100, 71},  // (int)(-4.60517 / ln(0.9375)) = (int)71.36
    };
    for (const Case& c : cases) EXPECT_EQ(ransacIterationLimit(c.inliers, c.n), c.limit) << c.inliers;
}


// The sampler written out plainly: the shuffle continues from the previous order, a sample is
// skipped when one of its own pairs misses its model, and only a strictly larger support
// replaces the best one.
struct ReferenceRansac {
    std::vector<uint8_t> mask;
    std::vector<float> refit;
    int iterations = 0;
};
// Needs at least four pairs, since the last of the four draws takes a remainder by n - 3.
ReferenceRansac referenceRansac(const PairList& p) {
    const int n = int(p.flash.size());
    // `idx` is a permutation of all pairs whose first four entries are the current sample. `cur`
    // collects the inliers of the current model, and `best` those of the best model so far, of
    // which only the first bestCount entries are valid.
    std::vector<uint16_t> idx(n), cur(n), best(n);
    for (int i = 0; i < n; ++i) idx[i] = uint16_t(i);
    cv::RNG rng(0xFFFFFFFFu);
    // The starting value is one above the largest limit that the loop can set later, so 2876
    // samples are tried if none is ever accepted.
    int limit = 2876, bestCount = 0;
    ReferenceRansac r;
    CorrespondenceSet set;
    // The solver reads coordinates as plain floats; cv::Point2f holds x and y next to each other,
    // so the address of the first x serves as the start of the array. `p` has to outlive `set`.
    set.srcPoints = &p.flash[0].x;
    set.dstPoints = &p.ambient[0].x;
    set.pointCount = n;
    for (int it = 0; it < limit; ++it) {
        ++r.iterations;
        // One partial shuffle: position k is swapped with one chosen among k to n - 1, so the four
        // are distinct. `idx` is not reset between rounds, so each sample depends on all the draws
        // before it, and one draw more or less changes everything that follows.
        for (int k = 0; k < 4; ++k) std::swap(idx[k], idx[k + int(unsigned(rng) % unsigned(n - k))]);
        float h[9];
        set.indices = idx.data();
        set.indexCount = 4;
        solveHomographyLS(set, h);
        int c = 0;
        // The sample is tested against its own model first. When it passes, its four indices
        // already fill cur[0] to cur[3], and the second call writes the other inliers behind them.
        if (collectInliersScalar(set, h, 0.5f, cur.data(), &c) != 0) continue;
        set.indices = idx.data() + 4;
        set.indexCount = n - 4;
        collectInliersScalar(set, h, 0.5f, cur.data() + 4, &c);
        // `c` now counts only the pairs outside the sample, so the support is c + 4. The
        // comparison is strict, so of two models with equal support the earlier one stays.
        if (c + 4 > bestCount) {
            bestCount = c + 4;
            best = cur;
            const double ratio = double(bestCount) / n;
            // bestCount only grows, so the limit can only fall. For example, a best support of 50
            // among 100 pairs gives 71, and the loop ends at once if more rounds than that have
            // already run.
            limit = ratio < 0.2 ? 2875 : int(std::log(0.01) / std::log(1 - std::pow(ratio, 4)));
        }
    }
    r.mask.assign(n, 0);
    // The mask describes the support of the winning sample's model. It is not recomputed after the
    // refit below, which uses all of those inliers.
    for (int i = 0; i < bestCount; ++i) r.mask[best[i]] = 1;
    r.refit.assign(9, 0.0f);
    set.indices = best.data();
    set.indexCount = bestCount;
    solveHomographyLS(set, r.refit.data());
    return r;
}

// Runs ransacHomography and the reference on the same pairs and expects equal bits. Float sums can
// depend on the order of their terms, so this also ties down the order in which the inliers are
// handed to the refit.
TEST(TransformFitRansac, SamplerFollowsTheFixedSequence) {
    struct Case {
        int inliers, outliers;
        float jitter;
    };
    // A jitter of 0.3 on each axis moves a pair by at most 0.42, within the inlier distance of
    // 0.5. With 0.4 it can reach 0.57, so the third list may lose inliers although it has no
    // outliers.
    const Case cases[] = {{60, 40, 0.3f}, {30, 90, 0.25f}, {100, 0, 0.4f}, {20, 20, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outliers);
        PairList p = makePairs(kMildHomography, c.inliers, c.outliers, 21);
        cv::RNG jitter(8);
        for (auto& a : p.ambient) a += cv::Point2f(jitter.uniform(-c.jitter, c.jitter), jitter.uniform(-c.jitter, c.jitter));
        if (c.jitter == 0.0f) {
            // Two equal groups under different shifts: a later sample of the other group has
            // the same support and must not replace the first.
            PairList q = makePairs(cv::Matx33d(1, 0, -9, 0, 1, 6, 0, 0, 1), c.inliers, 0, 22);
            p.flash.insert(p.flash.end(), q.flash.begin(), q.flash.end());
            p.ambient.insert(p.ambient.end(), q.ambient.begin(), q.ambient.end());
        }
        const ReferenceRansac ref = referenceRansac(p);
        cv::Mat mask;
        const cv::Mat H = ransacHomography(p.flash, p.ambient, mask);
        ASSERT_EQ(H.type(), CV_64F);
        ASSERT_EQ(mask.rows, int(p.flash.size()));
        EXPECT_EQ(std::vector<uint8_t>(mask.begin<uint8_t>(), mask.end<uint8_t>()), ref.mask);
        // The refit is computed in float and only widened to double, so the reference value is
        // widened in the same way before the exact comparison.
        for (int i = 0; i < 9; ++i) EXPECT_EQ(H.at<double>(i / 3, i % 3), double(ref.refit[i])) << i;
    }
}

// The bound is strict: a tenth of 640 is 64, so a move of 63.9 passes and 64 does not. The negated
// identity passes because its factor of -1 cancels in the division by w. "only h22" sends each
// corner to (0, 0), which moves (640, 0) by 640 pixels.
TEST(TransformFitPlausible, CornerBoundIsTenPercentOfTheLargerSide) {
    struct Case {
        const char* name;
        cv::Matx33d h;
        cv::Size frame;
        int plausible;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"63.9 right", {1, 0, 63.9, 0, 1, 0, 0, 0, 1}, kFrame, 1},
        {"64 right", {1, 0, 64, 0, 1, 0, 0, 0, 1}, kFrame, 0},
        {"63.9 down", {1, 0, 0, 0, 1, -63.9, 0, 0, 1}, kFrame, 1},
        {"64 down", {1, 0, 0, 0, 1, 64, 0, 0, 1}, kFrame, 0},
        {"64 on portrait", {1, 0, 64, 0, 1, 0, 0, 0, 1}, cv::Size(480, 640), 0},
        {"identity", cv::Matx33d::eye(), kFrame, 1},
        {"negated identity", -cv::Matx33d::eye(), kFrame, 1},
        {"zoom 1.1", {1.1, 0, 0, 0, 1.1, 0, 0, 0, 1}, kFrame, 0},
        {"zero", cv::Matx33d::zeros(), kFrame, 0},
        {"only h22", {0, 0, 0, 0, 0, 0, 0, 0, 1}, kFrame, 0},
        {"nan", {1, 0, nan, 0, 1, 0, 0, 0, 1}, kFrame, 0},
        {"inf", {1, 0, 0, 0, 1, 0, 0, HUGE_VAL, 1}, kFrame, 0},
        // w = 0 at (0, 0): that corner goes to infinity although the others stay in place.
        {"corner at infinity", {1, 0, 0, 0, 1, 0, 1.0 / 640, 1.0 / 480, 0}, kFrame, 0},
        {"empty frame", cv::Matx33d::eye(), cv::Size(0, 0), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(isTransformPlausible(cv::Mat(c.h), c.frame), c.plausible) << c.name;
    // A missing or wrongly shaped matrix counts as implausible and raises no error, whereas a
    // float matrix is accepted like a double one.
    EXPECT_EQ(isTransformPlausible(cv::Mat(), kFrame), 0);
    EXPECT_EQ(isTransformPlausible(cv::Mat::eye(2, 3, CV_64F), kFrame), 0);
    EXPECT_EQ(isTransformPlausible(cv::Mat::eye(3, 3, CV_32F), kFrame), 1);
}

// Moving a transform to an image `s` times as large multiplies the translation by s and divides
// the perspective terms by s, while the upper left 2 x 2 block stays. With s = 2, the shift 3
// becomes 6 and 0.004 becomes 0.002. Powers of two lose no bits, so the comparison can be exact.
TEST(TransformFitScale, TranslationAndPerspectiveTermsScale) {
    const cv::Mat H = (cv::Mat_<double>(3, 3) << 1.1, 0.2, 3.0, -0.1, 0.9, -5.0, 0.004, -0.002, 1.0);
    const cv::Mat S = scaleTransform(H, 2.0);
    const cv::Mat expect =
        (cv::Mat_<double>(3, 3) << 1.1, 0.2, 6.0, -0.1, 0.9, -10.0, 0.002, -0.001, 1.0);
    ASSERT_EQ(S.type(), CV_64F);
    EXPECT_EQ(cv::norm(S, expect, cv::NORM_INF), 0.0);
    EXPECT_EQ(H.at<double>(0, 2), 3.0);  // the input is not modified
    // Scaling by 2 maps twice the point to twice its image.
    const cv::Point2f p(37.0f, 81.0f);
    const cv::Point2f q = mapPoint(cv::Matx33d(H), p), q2 = mapPoint(cv::Matx33d(S), p * 2);
    // mapPoint rounds to float, hence the tolerance here in contrast to the exact matrix
    // comparison above.
    EXPECT_NEAR(q2.x, 2 * q.x, 1e-3);
    EXPECT_NEAR(q2.y, 2 * q.y, 1e-3);
    EXPECT_TRUE(scaleTransform(cv::Mat(), 2.0).empty());
    EXPECT_TRUE(scaleTransform(cv::Mat::eye(2, 3, CV_64F), 2.0).empty());
}

// Index lists and inlier buffers are 16-bit: pairs beyond 32768 are still addressed and tested
// (no 16-bit index x stride product), and more pairs than the lists can name give no fit.
TEST(TransformFitRansac, LargePairCountsAreAddressedWithoutWrap) {
    PairList p = makePairs(kMildHomography, 40000, 0, 5);
    // The last pair alone is far off: its mask entry must be the one left at 0.
    p.ambient.back() += cv::Point2f(30.0f, -25.0f);
    cv::Mat mask;
    const cv::Mat H = ransacHomography(p.flash, p.ambient, mask);
    ASSERT_FALSE(H.empty());
    ASSERT_EQ(mask.rows, 40000);
    EXPECT_EQ(cv::countNonZero(mask), 39999);
    EXPECT_EQ(mask.at<uint8_t>(39999), 0);
    EXPECT_LT(cornerError(H, kMildHomography, kFrame), 0.05);

    // One pair more than the index lists can name. The mask still holds the 40000 rows of the
    // previous call, so this also shows that a refused call clears it.
    const std::vector<cv::Point2f> many(size_t(kMaxIndexedPairs) + 1, cv::Point2f(1, 1));
    EXPECT_TRUE(ransacHomography(many, many, mask).empty());
    EXPECT_TRUE(mask.empty());
}

// One level: the flash level through its table, a keypoint per cell matched around the
// prediction, then the model. The ambient level is the flash level moved by (3, -2).
struct LevelPair {
    cv::Mat flash, ambient, lut;
};
// The source picture is 20 pixels larger each way, which leaves a margin of 10 around the flash
// window, so dx and dy must stay within -10 to 10. With (3, -2) the ambient window starts at (7,
// 12), and ambient(x + 3, y - 2) reads the same source pixel as flash(x, y).
LevelPair shiftedLevels(int cols, int rows, int dx, int dy) {
    cv::Mat big;
    // The blur joins neighbouring random pixels into smooth texture, which windows can still match
    // after the shift.
    cv::GaussianBlur(test::randomPlane(rows + 20, cols + 20, CV_8UC1, 31), big, cv::Size(0, 0), 1.2);
    LevelPair l;
    l.flash = big(cv::Rect(10, 10, cols, rows)).clone();
    l.ambient = big(cv::Rect(10 - dx, 10 - dy, cols, rows)).clone();  // ambient(p + d) = flash(p)
    l.lut.create(1, 256, CV_8UC1);
    // An identity table: the flash level goes through the lookup unchanged, so both levels keep
    // the same brightness.
    for (int v = 0; v < 256; ++v) l.lut.at<uint8_t>(v) = uint8_t(v);
    return l;
}

TEST(TransformFitLevel, EveryModelFindsTheShiftOfTheLevel) {
    const LevelPair l = shiftedLevels(160, 120, 3, -2);
    const cv::Matx33d shift(1, 0, 3, 0, 1, -2, 0, 0, 1);
    for (FitModel model : {Translation, Similarity, Homography}) {
        SCOPED_TRACE(int(model));
        // The coarse stage passes one matrix as prediction and result.
        cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
        // A one-pixel mask as a marker. Comparing data pointers afterwards shows whether the call
        // replaced the matrix at all, which comparing the contents could miss.
        const cv::Mat sentinel = cv::Mat::ones(1, 1, CV_8UC1);
        cv::Mat mask = sentinel;
        // Starts with points outside the level. If the call appended to the list instead of
        // replacing it, these would fail the border checks below.
        std::vector<cv::Point2f> points(3, cv::Point2f(-1, -1));
        ASSERT_EQ(fitTransformAtLevel(l.flash, l.ambient, l.lut, H, H, points, mask, model), 1);
        // The similarity is the image library's own robust fit, a little looser.
        EXPECT_LT(cornerError(H, shift, l.flash.size()), model == Similarity ? 0.5 : 0.05) << H;
        ASSERT_GE(points.size(), 15u);
        for (const cv::Point2f& q : points) {
            // The points keep 3 pixels away from the border of the 160 x 120 level on all sides.
            EXPECT_GE(std::min(q.x, q.y), 3.0f);
            EXPECT_LE(q.x, 160 - 3.0f);
            EXPECT_LE(q.y, 120 - 3.0f);
        }
        if (model == Homography) {
            ASSERT_EQ(mask.rows, int(points.size()));
            EXPECT_GE(cv::countNonZero(mask), 15);
        } else {
            EXPECT_EQ(mask.data, sentinel.data);  // only the homography writes the mask
        }
        if (model == Translation) {
            EXPECT_EQ(cv::norm(H, cv::Mat(shift), cv::NORM_INF), 0.0);
        }
    }
}

// A level without corners and one without any match must fail in the same way for all three
// models. The transform and the mask keep their earlier contents, but the point list is emptied,
// so a caller must not take it for the points of the last successful fit.
TEST(TransformFitLevel, FailureLeavesHoutAndTheMaskButNotThePoints) {
    const LevelPair l = shiftedLevels(160, 120, 3, -2);
    const cv::Mat flat(120, 160, CV_8UC1, cv::Scalar(90));
    struct Case {
        const char* name;
        cv::Mat flash, ambient;
        cv::Matx33d predict;
    };
    const Case cases[] = {
        {"flat flash level", flat, l.ambient, cv::Matx33d::eye()},   // no corners
        {"flat ambient level", l.flash, flat, cv::Matx33d::eye()},   // no window correlates
    };
    for (const Case& c : cases)
        for (FitModel model : {Translation, Similarity, Homography}) {
            SCOPED_TRACE(testing::Message() << c.name << " model " << int(model));
            // A successful call first, so that the points and the mask hold something.
            cv::Mat H = cv::Mat::eye(3, 3, CV_64F), mask;
            std::vector<cv::Point2f> points;
            // The homography is used whatever the model under test, because it alone fills the
            // mask.
            ASSERT_EQ(fitTransformAtLevel(l.flash, l.ambient, l.lut, H, H, points, mask, Homography), 1);
            ASSERT_FALSE(points.empty());
            // A clone is needed, as a plain copy would share its pixels with `mask` and change
            // along with it.
            const cv::Mat maskBefore = mask.clone();
            cv::Mat Hout = cv::Mat::ones(3, 3, CV_64F) * 7.0;
            const cv::Mat HoutBefore = Hout.clone();
            const int ok = fitTransformAtLevel(c.flash, c.ambient, l.lut, cv::Mat(c.predict), Hout,
                                               points, mask, model);
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(cv::norm(Hout, HoutBefore, cv::NORM_INF), 0.0);
            // The points are those of the last call, which matched nothing.
            EXPECT_TRUE(points.empty());
            ASSERT_EQ(mask.size(), maskBefore.size());
            EXPECT_EQ(cv::norm(mask, maskBefore, cv::NORM_INF), 0.0);
        }
}

// A level fitted with the next level's corners found beside its fit, and the next level fitted
// on those corners, give what the two levels give fitted one after the other: the same
// transforms to the bit, points, masks and reports. A next level that cannot be used leaves
// no corners, and the next fit then searches them itself.
TEST(TransformFitLevel, CornersFoundBesideTheFitGiveTheSameLevels) {
    // The two levels are separate pictures with different shifts, not a real pyramid. That is
    // enough, since the test compares two ways of calling and not the quality of the fit.
    const LevelPair coarse = shiftedLevels(80, 60, 2, -1);
    const LevelPair fine = shiftedLevels(160, 120, 3, -2);
    struct Case {
        const char* name;
        cv::Mat nextFlash;
        bool cornersFound;
    };
    const Case cases[] = {
        {"usable next level", fine.flash, true},
        {"next level too small", fine.flash(cv::Rect(0, 0, 6, 6)), false},
    };
    for (const Case& c : cases)
        for (FitModel model : {Translation, Similarity, Homography}) {
            SCOPED_TRACE(testing::Message() << c.name << " model " << int(model));
            cv::Mat wantH = cv::Mat::eye(3, 3, CV_64F), wantMask;
            std::vector<cv::Point2f> wantPoints;
            LevelFitReport wantReport;
            ASSERT_EQ(fitTransformAtLevel(coarse.flash, coarse.ambient, coarse.lut, wantH, wantH,
                                          wantPoints, wantMask, model, &wantReport),
                      1);
            cv::Mat H = cv::Mat::eye(3, 3, CV_64F), mask;
            std::vector<cv::Point2f> points;
            LevelFitReport report;
            LevelCorners next;
            ASSERT_EQ(fitTransformFindingNext(coarse.flash, coarse.ambient, coarse.lut, H, H,
                                              points, mask, model, c.nextFlash, fine.lut, next,
                                              &report),
                      1);
            EXPECT_EQ(cv::norm(H, wantH, cv::NORM_INF), 0.0);
            EXPECT_EQ(points, wantPoints);
            // Sizes only: the translation and the similarity leave both masks empty.
            EXPECT_EQ(mask.size(), wantMask.size());
            EXPECT_EQ(report.flashPoints, wantReport.flashPoints);
            EXPECT_EQ(report.ambientPoints, wantReport.ambientPoints);
            EXPECT_EQ(report.inliers, wantReport.inliers);
            EXPECT_EQ(report.fitted, wantReport.fitted);
            EXPECT_EQ(next.corners.empty(), !c.cornersFound);
            if (!c.cornersFound) continue;

            // Multiplying all nine entries leaves the mapping as it was, so the prediction is
            // still the coarse shift of (2, -1), one pixel off the fine level's (3, -2) on each
            // axis.
            const cv::Mat predict = wantH * 2.0;  // any prediction, the same for both
            // Both fits write their result into the matrix that holds the prediction, so each
            // needs its own clone; otherwise the second would start from the first one's answer.
            cv::Mat wantFine = predict.clone(), wantFineMask;
            ASSERT_EQ(fitTransformAtLevel(fine.flash, fine.ambient, fine.lut, wantFine, wantFine,
                                          wantPoints, wantFineMask, Homography, &wantReport),
                      1);
            cv::Mat fineH = predict.clone(), fineMask;
            // `points` still holds the coarse level's list and `next` the corners found beside
            // that fit. The list has to be replaced and the corners used in place of a new search,
            // with the same outcome as the direct call.
            ASSERT_EQ(fitTransformFromCorners(fine.flash, fine.ambient, fine.lut, fineH, fineH,
                                              points, fineMask, Homography, next, &report),
                      1);
            EXPECT_EQ(cv::norm(fineH, wantFine, cv::NORM_INF), 0.0);
            EXPECT_EQ(points, wantPoints);
            ASSERT_EQ(fineMask.size(), wantFineMask.size());
            EXPECT_EQ(cv::norm(fineMask, wantFineMask, cv::NORM_INF), 0.0);
            EXPECT_EQ(report.inliers, wantReport.inliers);
        }
}

}  // namespace
}  // namespace duolux
